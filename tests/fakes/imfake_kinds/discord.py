"""Discord: the gateway address, a gateway socket that says hello, and the message API.

config: {"heartbeat_interval": value sent in the hello (45000)}
event(): {"kind": "discord", "d": {...}} pushes a MESSAGE_CREATE dispatch with the next sequence
to the newest gateway socket.
"""

import re

GATEWAY = "/discord-gateway"


def setup(fake, config):
    fake.state["discord"] = {"config": config, "seq": 0}


def http(fake, req):
    if req["method"] == "GET" and req["path"] == "/api/v10/gateway":
        return {"json": {"url": fake.ws_url + GATEWAY}}
    if req["method"] == "POST" and re.fullmatch(r"/api/v10/channels/[^/]+/messages", req["target"].split("?")[0]):
        return {"json": {"id": "9001"}}
    return None


def ws_open(fake, conn):
    if conn.path.rstrip("/") != GATEWAY:
        return
    interval = fake.state["discord"]["config"].get("heartbeat_interval", 45000)
    conn.kind_state["discord"] = True
    conn.send_json({"op": 10, "s": None, "t": None, "d": {"heartbeat_interval": interval}})


def event(fake, body):
    state = fake.state["discord"]
    with fake.changed:
        state["seq"] += 1
        seq = state["seq"]
    conns = [c for c in fake.connections() if c.kind_state.get("discord")]
    if not conns:
        return {"sent": False}
    conns[-1].send_json({"op": 0, "s": seq, "t": "MESSAGE_CREATE", "d": body.get("d", {})})
    return {"sent": True, "s": seq}
