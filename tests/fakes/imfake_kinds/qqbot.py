"""The QQ bot platform: app access tokens, the gateway address, a gateway socket that says hello,
and the proactive message API.

config: {"token": the access token handed out ("qq-access"), "heartbeat_interval": (41250)}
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
