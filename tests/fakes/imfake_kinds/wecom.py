"""WeCom API: gettoken (token "wt") and message send; the group robot webhook."""


def http(fake, req):
    path = req["path"]
    if path == "/cgi-bin/gettoken":
        return {"json": {"errcode": 0, "access_token": "wt"}}
    if path in ("/cgi-bin/message/send", "/cgi-bin/webhook/send"):
        return {"json": {"errcode": 0}}
    return None
