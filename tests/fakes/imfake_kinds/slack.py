"""Slack: Socket Mode's connection opening, a socket that says hello, the token test and
chat.postMessage.

config: {"open": the apps.connections.open answer (default ok with the fake's socket URL)}
event(): {"kind": "slack", "event": {...}, "envelope_id": id} pushes an events_api envelope to
the newest Slack socket.
"""

SOCKET = "/slack-socket"


def setup(fake, config):
    fake.state["slack"] = {"config": config}


def http(fake, req):
    path = req["path"]
    if path == "/api/apps.connections.open":
        answer = fake.state["slack"]["config"].get("open")
        return {"json": answer if answer is not None else {"ok": True, "url": fake.ws_url + SOCKET}}
    if path == "/api/auth.test":
        return {"json": {"ok": True, "user_id": "UBOT"}}
    if path == "/api/chat.postMessage":
        return {"json": {"ok": True, "ts": "1.1"}}
    return None


def ws_open(fake, conn):
    if conn.path.rstrip("/") != SOCKET:
        return
    conn.kind_state["slack"] = True
    conn.send_json({"type": "hello", "num_connections": 1})


def event(fake, body):
    conns = [c for c in fake.connections() if c.kind_state.get("slack")]
    if not conns:
        return {"sent": False}
    envelope = {"type": "events_api", "payload": {"type": "event_callback", "event": body.get("event", {})}}
    if "envelope_id" in body:
        envelope["envelope_id"] = body["envelope_id"]
    conns[-1].send_json(envelope)
    return {"sent": True}
