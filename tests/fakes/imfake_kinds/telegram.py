"""The Telegram Bot API: POST/GET /bot<token>/<method>.

config: {"token": "123:abc"} (requests for another token get 401 Unauthorized; absent: any).
getUpdates answers the queued updates with update_id >= offset, holding the request up to its
"timeout" (capped at 25 s) while none is queued. Other methods answer ok; sendMessage and
editMessageText give a result with a new message_id.
event: {"kind": "telegram", "update": {...}} queues that update (update_id added when missing);
{"kind": "telegram", "message": {"chat": 42, "from": 42, "text": "hello", "type": "private",
"entities": [...], "thread": 7}} queues a message update built from those fields;
{"kind": "telegram", "press": {"chat": 42, "from": 42, "data": "a:7", "message_id": 5}} a button
press. The answer holds the update_id.
"""

import re
import time

PATH = re.compile(r"^/bot([^/]+)/([A-Za-z]+)$")


def setup(fake, config):
    state = fake.state["telegram"]
    state.update(token=config.get("token"), updates=[], next_update=int(config.get("firstUpdate", 1)),
                 next_message=100)


def _queue(fake, update):
    state = fake.state["telegram"]
    with fake.changed:
        if "update_id" not in update:
            update["update_id"] = state["next_update"]
        state["next_update"] = max(state["next_update"], int(update["update_id"]) + 1)
        state["updates"].append(update)
        fake.changed.notify_all()
    return update["update_id"]


def event(fake, body):
    if "update" in body:
        return {"ok": True, "update_id": _queue(fake, dict(body["update"]))}
    if "message" in body:
        m = body["message"]
        chat = {"id": m.get("chat", 42), "type": m.get("type", "private")}
        message = {"message_id": m.get("message_id", int(time.time() * 1000) % 1000000), "chat": chat,
                   "from": {"id": m.get("from", m.get("chat", 42))}, "text": m.get("text", "")}
        if "entities" in m:
            message["entities"] = m["entities"]
        if "thread" in m:
            message["message_thread_id"] = m["thread"]
        return {"ok": True, "update_id": _queue(fake, {"message": message})}
    if "press" in body:
        p = body["press"]
        query = {"id": p.get("id", "cb-1"), "from": {"id": p.get("from", 42)}, "data": p.get("data", ""),
                 "message": {"message_id": p.get("message_id", 5),
                             "chat": {"id": p.get("chat", 42), "type": p.get("type", "private")}}}
        return {"ok": True, "update_id": _queue(fake, {"callback_query": query})}
    return {"ok": False, "error": "update, message or press expected"}


def http(fake, req):
    match = PATH.match(req["path"])
    if not match:
        return None
    token, method = match.group(1), match.group(2)
    state = fake.state["telegram"]
    req["record"]["method_name"] = method
    if state.get("token") and token != state["token"]:
        return {"status": 401, "json": {"ok": False, "error_code": 401, "description": "Unauthorized"}}
    if method == "getUpdates":
        offset = int(req["query"].get("offset", "0") or 0)
        timeout = min(float(req["query"].get("timeout", "0") or 0), 25.0)

        def pending():
            return [u for u in state["updates"] if int(u["update_id"]) >= offset]
        found = fake.wait(pending, timeout) if timeout > 0 else pending()
        with fake.changed:
            return {"json": {"ok": True, "result": list(found or [])}}
    if method in ("sendMessage", "editMessageText"):
        with fake.changed:
            state["next_message"] += 1
            message_id = state["next_message"]
        body = req["json"] if isinstance(req["json"], dict) else {}
        return {"json": {"ok": True, "result": {"message_id": message_id, "chat": {"id": body.get("chat_id")},
                                                "text": body.get("text")}}}
    return {"json": {"ok": True, "result": True}}
