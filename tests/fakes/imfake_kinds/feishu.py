"""Feishu/Lark open platform: tenant tokens (a fresh one per request: t-1, t-2, ...), the IM
message API (every message accepted), and the long connection: /callback/ws/endpoint gives the
fake's socket (config "pingInterval", seconds, default 120) and the socket speaks protobuf frames
with an encoder and decoder of this module's own.

Frames the client sends are recorded decoded as {"type": "feishu-frame", "conn", "frame"} (a
bad frame as {"type": "feishu-frame", "conn", "error"}); a ping frame gets a control pong frame.
POST /__im/event {"kind": "feishu", "text": "hello", "chat_id": "oc_1", "sender": "ou_u",
"message_id": "om_1", "parts": N, "order": [2, 0, 1], "payload": <JSON instead of a message>}
pushes the event to the newest long connection as data frames and answers {"frames": n}.
Refusals are queued by the tests through /__im/respond."""

import json

WS_PATH = "/feishu/ws"


def setup(fake, config):
    fake.state["feishu"] = {"tokens": 0, "config": config, "seq": 0}


# ---------------------------------------------------------------- protobuf frames


def _varint(value):
    value &= (1 << 64) - 1
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def _field_bytes(number, data):
    return _varint(number << 3 | 2) + _varint(len(data)) + data


def encode_frame(frame):
    out = bytearray()
    for number, name in ((1, "seq_id"), (2, "log_id"), (3, "service"), (4, "method")):
        out += _varint(number << 3) + _varint(int(frame.get(name, 0)))
    for key, value in frame.get("headers", []):
        out += _field_bytes(5, _field_bytes(1, key.encode()) + _field_bytes(2, value.encode()))
    for number, name in ((6, "payload_encoding"), (7, "payload_type")):
        if frame.get(name) is not None:
            out += _field_bytes(number, frame[name].encode())
    if frame.get("payload") is not None:
        payload = frame["payload"]
        out += _field_bytes(8, payload if isinstance(payload, bytes) else payload.encode())
    return bytes(out)


def _read_varint(data, pos):
    value, shift = 0, 0
    while True:
        if pos >= len(data) or shift > 63:
            raise ValueError("bad varint")
        byte = data[pos]
        pos += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value & ((1 << 64) - 1), pos


def _fields(data):
    pos = 0
    while pos < len(data):
        tag, pos = _read_varint(data, pos)
        number, wire = tag >> 3, tag & 7
        if wire == 0:
            value, pos = _read_varint(data, pos)
        elif wire == 2:
            size, pos = _read_varint(data, pos)
            if pos + size > len(data):
                raise ValueError("bad length")
            value, pos = data[pos:pos + size], pos + size
        else:
            raise ValueError(f"wire {wire}")
        yield number, wire, value


def decode_frame(data):
    frame = {"seq_id": 0, "log_id": 0, "service": 0, "method": 0, "headers": []}
    names = {1: "seq_id", 2: "log_id", 3: "service", 4: "method"}
    for number, wire, value in _fields(data):
        if wire == 0 and number in names:
            if number in (3, 4):
                value &= 0xFFFFFFFF
                value = value - (1 << 32) if value >= 1 << 31 else value
            frame[names[number]] = value
        elif wire == 2 and number == 5:
            header = {1: "", 2: ""}
            for n, w, v in _fields(value):
                if w == 2 and n in header:
                    header[n] = v.decode("utf-8")
            frame["headers"].append([header[1], header[2]])
        elif wire == 2 and number == 8:
            frame["payload"] = value.decode("utf-8", errors="replace")
    return frame


# ---------------------------------------------------------------- HTTP


def http(fake, req):
    path = req["path"]
    st = fake.state["feishu"]
    if path == "/callback/ws/endpoint":
        interval = st["config"].get("pingInterval", 120)
        return {"json": {"code": 0, "msg": "ok", "data": {
            "URL": fake.ws_url + WS_PATH + "?device_id=1&service_id=42",
            "ClientConfig": {"PingInterval": interval, "ReconnectCount": -1}}}}
    if path == "/open-apis/auth/v3/tenant_access_token/internal":
        with fake.changed:
            st["tokens"] += 1
            n = st["tokens"]
        return {"json": {"code": 0, "tenant_access_token": f"t-{n}"}}
    if path.startswith("/open-apis/im/v1/messages"):
        return {"json": {"code": 0, "data": {"message_id": "om_sent"}}}
    return None


# ---------------------------------------------------------------- the long connection


def ws_message(fake, conn, m):
    if conn.path != WS_PATH or m.opcode != 2:
        return
    try:
        frame = decode_frame(m.data)
    except (ValueError, UnicodeDecodeError) as error:
        fake.record({"type": "feishu-frame", "conn": conn.id, "error": str(error)})
        return
    fake.record({"type": "feishu-frame", "conn": conn.id, "frame": frame})
    if frame["method"] == 0 and ["type", "ping"] in frame["headers"]:
        conn.send_binary(encode_frame({"service": frame["service"], "method": 0,
                                       "headers": [["type", "pong"]]}))


def _message_event(body):
    return {"schema": "2.0",
            "header": {"event_type": "im.message.receive_v1", "event_id": "ev_1"},
            "event": {"sender": {"sender_id": {"open_id": body.get("sender", "ou_u")}},
                      "message": {"message_id": body.get("message_id", "om_1"),
                                  "chat_id": body.get("chat_id", "oc_1"),
                                  "chat_type": body.get("chat_type", "p2p"),
                                  "message_type": "text",
                                  "content": json.dumps({"text": body.get("text", "")})}}}


def event(fake, body):
    payload = body.get("payload") or _message_event(body)
    data = json.dumps(payload, ensure_ascii=False).encode()
    parts = max(1, int(body.get("parts", 1)))
    size = -(-len(data) // parts)
    chunks = [data[i * size:(i + 1) * size] for i in range(parts)]
    order = body.get("order") or list(range(parts))
    conns = [c for c in fake.connections() if c.path == WS_PATH]
    if not conns:
        return {"frames": 0, "error": "no long connection"}
    conn = conns[-1]
    st = fake.state["feishu"]
    sent = 0
    for seq in order:
        with fake.changed:
            st["seq"] += 1
            n = st["seq"]
        headers = [["type", "event"], ["message_id", body.get("frame_id", "msg-1")],
                   ["sum", str(parts)], ["seq", str(seq)], ["trace_id", f"tr-{n}"]]
        frame = {"seq_id": n, "log_id": 1000 + n, "service": 42, "method": 1,
                 "headers": headers, "payload": chunks[seq]}
        if conn.send_binary(encode_frame(frame)):
            sent += 1
    return {"frames": sent}
