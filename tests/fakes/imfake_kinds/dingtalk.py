"""DingTalk: the stream gateway (connections/open gives the fake's socket and ticket "t1"; frames
are pushed by the tests through /__im/push) and the session-webhook and robot-webhook receivers
(every post accepted)."""


def http(fake, req):
    path = req["path"]
    if path == "/v1.0/gateway/connections/open":
        return {"json": {"endpoint": fake.ws_url + "/connect", "ticket": "t1"}}
    if path.startswith("/robot/"):
        return {"json": {"errcode": 0}}
    return None
