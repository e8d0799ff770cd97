"""The QQ bot platform: app access tokens, the gateway address, a gateway socket that says hello,
and the proactive message API.

config: {"token": the access token handed out ("qq-access"), "heartbeat_interval": (41250)}
A message naming a "msg_id" is a passive reply; a second one with the same "msg_id" and "msg_seq"
is refused as a duplicate (400, code 40054005), as the platform does.
event(): {"kind": "qqbot", "t": type, "d": {...}} pushes a dispatch to the newest gateway socket.
"""

import re

GATEWAY = "/qqbot-gateway"


def setup(fake, config):
    fake.state["qqbot"] = {"config": config}


def http(fake, req):
    config = fake.state["qqbot"]["config"]
    path = req["path"]
    if req["method"] == "POST" and path == "/app/getAppAccessToken":
        return {"json": {"access_token": config.get("token", "qq-access"), "expires_in": "7200"}}
    if req["method"] == "GET" and path == "/gateway":
        return {"json": {"url": fake.ws_url + GATEWAY}}
    if req["method"] == "POST" and re.fullmatch(r"/v2/(users|groups)/[^/]+/messages", req["target"].split("?")[0]):
        body = req["json"] if isinstance(req["json"], dict) else {}
        if "msg_id" in body:
            key = (body["msg_id"], body.get("msg_seq", 1))
            with fake.changed:
                replied = fake.state["qqbot"].setdefault("replied", set())
                duplicate = key in replied
                replied.add(key)
            if duplicate:
                return {"status": 400, "json": {"code": 40054005, "message": "duplicate msg_seq"}}
        return {"json": {"id": "m1"}}
    return None


def ws_open(fake, conn):
    if conn.path.rstrip("/") != GATEWAY:
        return
    conn.kind_state["qqbot"] = True
    interval = fake.state["qqbot"]["config"].get("heartbeat_interval", 41250)
    conn.send_json({"op": 10, "d": {"heartbeat_interval": interval}})


def event(fake, body):
    conns = [c for c in fake.connections() if c.kind_state.get("qqbot")]
    if not conns:
        return {"sent": False}
    conns[-1].send_json({"op": 0, "s": 1, "t": body.get("t", "C2C_MESSAGE_CREATE"), "d": body.get("d", {})})
    return {"sent": True}
