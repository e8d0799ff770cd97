"""A Matrix homeserver's client-server API: sync, whoami and sending a room message.

config: {"token": "syt_x", "user_id": "@bot:h", "initial": [event, ...]} — requests without that
access token as "Authorization: Bearer" get 401 M_UNKNOWN_TOKEN; like a newer homeserver, the
fake takes no token from the query ("access_token=" there is refused with 401 M_UNKNOWN_TOKEN
even when it is the right one); "initial" events are there before the first sync.
GET /_matrix/client/v3/sync?since=sN answers the events after batch N (all without since),
holding the request up to its "timeout" (ms, capped at 30 s) while there are none; next_batch is
"s<latest>". GET /_matrix/client/v3/account/whoami answers user_id (the first "whoami_fails"
of them, default 0, answer 500). PUT
/_matrix/client/v3/rooms/<room>/send/m.room.message/<txn> answers a new event_id and records
"room" and "txn".
event: {"kind": "matrix", "room": "!r:h", "sender": "@u:h", "body": "hi", "msgtype": "m.text"}
(or "event": {...} for a whole event) adds an event to the room's timeline; "many": [those, ...]
adds several at once (one sync sees them all).
"""

import re
import urllib.parse

SEND = re.compile(r"^/_matrix/client/v3/rooms/([^/]+)/send/m\.room\.message/([^/]+)$")


def setup(fake, config):
    state = fake.state["matrix"]
    state.update(token=config.get("token"), user_id=config.get("user_id", "@bot:localhost"),
                 events=[], batch=0, sent=0, whoami_fails=int(config.get("whoami_fails", 0)))
    for event in config.get("initial", []):
        _add(fake, dict(event))


def _add(fake, event):
    state = fake.state["matrix"]
    with fake.changed:
        state["batch"] += 1
        event.setdefault("event_id", f"$ev{state['batch']}")
        state["events"].append((state["batch"], event.pop("room", "!room:localhost"), event))
        fake.changed.notify_all()
        return state["batch"]


def _simple(body):
    return {"type": "m.room.message", "sender": body.get("sender", "@user:localhost"),
            "content": {"msgtype": body.get("msgtype", "m.text"), "body": body.get("body", "")},
            "room": body.get("room", "!room:localhost")}


def event(fake, body):
    if "many" in body:
        with fake.changed:
            return {"ok": True, "batches": [_add(fake, dict(e) if "type" in e else _simple(e))
                                            for e in body["many"]]}
    if "event" in body:
        return {"ok": True, "batch": _add(fake, dict(body["event"]))}
    return {"ok": True, "batch": _add(fake, _simple(body))}


def _authorised(state, req):
    if not state.get("token"):
        return True
    if "access_token" in req["query"]:
        return False
    return req["headers"].get("authorization", "") == "Bearer " + state["token"]


def http(fake, req):
    path = req["path"]
    if not path.startswith("/_matrix/"):
        return None
    state = fake.state["matrix"]
    if not _authorised(state, req):
        return {"status": 401, "json": {"errcode": "M_UNKNOWN_TOKEN", "error": "Invalid access token"}}
    if path == "/_matrix/client/v3/account/whoami":
        with fake.changed:
            failing = state["whoami_fails"] > 0
            state["whoami_fails"] -= 1 if failing else 0
        if failing:
            return {"status": 500, "json": {"errcode": "M_UNKNOWN", "error": "Internal error"}}
        return {"json": {"user_id": state["user_id"]}}
    if path == "/_matrix/client/v3/sync":
        since = req["query"].get("since", "")
        after = int(since[1:]) if since.startswith("s") and since[1:].isdigit() else 0
        timeout = min(float(req["query"].get("timeout", "0") or 0) / 1000.0, 30.0)

        def newer():
            return [e for e in state["events"] if e[0] > after]
        found = fake.wait(newer, timeout) if (timeout > 0 and since) else newer()
        rooms = {}
        with fake.changed:
            for _, room, ev in found or []:
                rooms.setdefault(room, {"timeline": {"events": []}})["timeline"]["events"].append(ev)
            latest = state["batch"]
        return {"json": {"next_batch": f"s{latest}", "rooms": {"join": rooms}}}
    match = SEND.match(urllib.parse.urlsplit(req["target"]).path)
    if match and req["method"] == "PUT":
        with fake.changed:
            state["sent"] += 1
            event_id = f"$sent{state['sent']}"
        req["record"]["room"] = urllib.parse.unquote(match.group(1))
        req["record"]["txn"] = match.group(2)
        return {"json": {"event_id": event_id}}
    return {"status": 404, "json": {"errcode": "M_UNRECOGNIZED", "error": "Unrecognized request"}}
