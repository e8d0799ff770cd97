"""Weibo: the chat socket (/chat?access_token=...) and POST /2/direct_messages/new.json.

config: {"token": "..."}: a socket or send with another access token is refused (401). Frames to
the application are pushed through /__im/push; the sends are recorded with their form fields
under "form".
"""

import urllib.parse


def setup(fake, config):
    fake.state["weibo"].update(token=config.get("token"))


def ws_accept(fake, req):
    token = fake.state["weibo"].get("token")
    if req["path"] != "/chat":
        return {"status": 404, "body": "no such socket\n"}
    if token and req["query"].get("access_token") != token:
        return {"status": 401, "body": "bad token\n"}
    return None


def http(fake, req):
    if req["path"] != "/2/direct_messages/new.json":
        return None
    form = {k: v[-1] for k, v in urllib.parse.parse_qs(req["text"] or "", keep_blank_values=True).items()}
    req["record"]["form"] = form
    token = fake.state["weibo"].get("token")
    if token and form.get("access_token") != token:
        return {"status": 401, "json": {"error": "invalid_access_token", "error_code": 21332}}
    return {"json": {"id": 1, "text": form.get("text")}}
