"""DingTalk: the session-webhook and robot-webhook receivers (every post accepted)."""


def http(fake, req):
    if req["path"].startswith("/robot/"):
        return {"json": {"errcode": 0}}
    return None
