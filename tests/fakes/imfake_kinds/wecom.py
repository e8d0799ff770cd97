"""WeCom API: gettoken (token "wt") and message send; the group robot webhook.

A text message whose content is longer than 2048 bytes (UTF-8) is refused with errcode 45002, as
the platform does.
"""

MAX_TEXT_BYTES = 2048


def _too_long(req):
    body = req.get("json")
    if not isinstance(body, dict) or body.get("msgtype") != "text":
        return False
    text = body.get("text")
    content = text.get("content") if isinstance(text, dict) else None
    return isinstance(content, str) and len(content.encode("utf-8")) > MAX_TEXT_BYTES


def http(fake, req):
    path = req["path"]
    if path == "/cgi-bin/gettoken":
        return {"json": {"errcode": 0, "access_token": "wt"}}
    if path in ("/cgi-bin/message/send", "/cgi-bin/webhook/send"):
        if _too_long(req):
            return {"json": {"errcode": 45002, "errmsg": "content size out of limit"}}
        return {"json": {"errcode": 0}}
    return None
