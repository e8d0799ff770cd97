"""QQ through OneBot v11: the forward WebSocket (a lifecycle meta event on open) and the HTTP API
actions send_group_msg and send_private_msg under any base path.

config: {"refuse": list of actions answered 404,
         "fail": list of actions that fail as OneBot reports it: HTTP 200 with "status" "failed"}
event(): {"kind": "qq", "event": {...}} pushes a OneBot event to the newest OneBot socket.
"""

SOCKET = "/onebot"


def setup(fake, config):
    fake.state["qq"] = {"config": config}


def http(fake, req):
    action = req["path"].rsplit("/", 1)[-1]
    if req["method"] != "POST" or action not in ("send_group_msg", "send_private_msg"):
        return None
    if action in fake.state["qq"]["config"].get("refuse", []):
        return {"status": 404, "json": {"status": "failed", "retcode": 1404}}
    if action in fake.state["qq"]["config"].get("fail", []):
        return {"json": {"status": "failed", "retcode": 100, "data": None, "msg": "GROUP_NOT_FOUND", "wording": "group not found"}}
    return {"json": {"status": "ok", "retcode": 0, "data": {"message_id": 1}}}


def ws_open(fake, conn):
    if conn.path.rstrip("/") != SOCKET:
        return
    conn.kind_state["qq"] = True
    conn.send_json({"post_type": "meta_event", "meta_event_type": "lifecycle", "sub_type": "connect"})


def event(fake, body):
    conns = [c for c in fake.connections() if c.kind_state.get("qq")]
    if not conns:
        return {"sent": False}
    conns[-1].send_json(body.get("event", {}))
    return {"sent": True}
