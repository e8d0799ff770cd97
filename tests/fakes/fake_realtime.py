#!/usr/bin/env python3
"""A fake realtime speech endpoint: an RFC 6455 WebSocket server over TLS on 127.0.0.1.

    python3 fake_realtime.py --script '{"bearer": "sk", "steps": [...]}' [--ca-out DIR] [--log FILE]

Prints one JSON line when ready: {"ready": true, "port": N, "ca": "DIR/ca.pem", "pid": P}, then
serves until its standard input closes or it is killed.

Script: `bearer` (the token the Authorization header must carry; 401 otherwise), `mode`
("ok", "refuse": answer 403 to the handshake, "stall": accept TLS and never answer), and
`steps`, played in order after the handshake:
  {"text": {...}}                  a text frame holding that JSON
  {"binaryBase64": "..."}          a binary frame
  {"waitFor": "type", "count": N}  wait (at most 10 s) until N client frames of that type came
  {"sleep": seconds}
  {"close": true}                  a close frame, then the connection ends
The log gets one JSON line per client frame: {"t", "opcode", "type", "text"} ("type" is the
JSON `type` of a text frame), and {"t", "handshake": {...headers}} per handshake.
"""

import argparse
import base64
import hashlib
import json
import os
import select
import socket
import ssl
import struct
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

import certs  # noqa: E402

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


class Log:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.frames = []

    def add(self, record):
        record = dict(record, t=time.time())
        with self.lock:
            self.frames.append(record)
            if self.path:
                with open(self.path, "a", encoding="utf-8") as handle:
                    handle.write(json.dumps(record) + "\n")

    def count(self, frame_type):
        with self.lock:
            return sum(1 for f in self.frames if f.get("type") == frame_type)


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def read_frame(sock):
    head = read_exact(sock, 2)
    fin = bool(head[0] & 0x80)
    opcode = head[0] & 0x0F
    masked = head[1] & 0x80
    length = head[1] & 0x7F
    if length == 126:
        length = struct.unpack("!H", read_exact(sock, 2))[0]
    elif length == 127:
        length = struct.unpack("!Q", read_exact(sock, 8))[0]
    mask = read_exact(sock, 4) if masked else b"\0\0\0\0"
    payload = bytearray(read_exact(sock, length))
    for i in range(length):
        payload[i] ^= mask[i % 4]
    return fin, opcode, bytes(payload), bool(masked)


def frame(opcode, payload):
    head = bytes([0x80 | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([n])
    elif n < 65536:
        head += bytes([126]) + struct.pack("!H", n)
    else:
        head += bytes([127]) + struct.pack("!Q", n)
    return head + payload


def handshake(sock, script, log):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            return False
        data += chunk
    lines = data.split(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    log.add({"handshake": {"target": lines[0].split(" ")[1] if " " in lines[0] else "",
                           "authorization": headers.get("authorization", "")}})
    mode = script.get("mode", "ok")
    if mode == "stall":
        time.sleep(3600)
        return False
    if mode == "refuse":
        sock.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        return False
    if headers.get("authorization") != "Bearer " + script.get("bearer", ""):
        sock.sendall(b"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        return False
    accept = base64.b64encode(hashlib.sha1((headers.get("sec-websocket-key", "") + GUID).encode()).digest())
    sock.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    return True


def serve_client(sock, script, log):
    # One TLS connection is not safe for a reading and a writing thread at once: every read and
    # write takes this lock, and the reader takes it only when a frame is waiting.
    io_lock = threading.Lock()
    closed = threading.Event()
    sent_close = threading.Event()

    def send(opcode, payload):
        with io_lock:
            sock.sendall(frame(opcode, payload))

    def next_frame():
        while True:
            with io_lock:
                if sock.pending() > 0 or select.select([sock], [], [], 0)[0]:
                    return read_frame(sock)
            time.sleep(0.005)

    def reader():
        partial = None  # (opcode, bytes) of a fragmented message
        try:
            while True:
                fin, opcode, payload, masked = next_frame()
                if opcode == 0 and partial is not None:
                    partial = (partial[0], partial[1] + payload)
                    if not fin:
                        continue
                    opcode, payload, partial = partial[0], partial[1], None
                elif opcode in (1, 2) and not fin:
                    partial = (opcode, payload)
                    continue
                record = {"opcode": opcode, "masked": masked}
                if opcode == 1:
                    text = payload.decode("utf-8", "replace")
                    record["text"] = text
                    try:
                        record["type"] = json.loads(text).get("type")
                    except (ValueError, AttributeError):
                        pass
                elif opcode == 8:
                    record["type"] = "close"
                elif opcode == 9:
                    send(10, payload)
                log.add(record)
                if opcode == 8:
                    if not sent_close.is_set():
                        try:
                            send(8, b"")
                        except OSError:
                            pass
                    break
        except (ConnectionError, OSError, ssl.SSLError):
            pass
        closed.set()

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()
    try:
        for step in script.get("steps", []):
            if closed.is_set():
                break
            if "text" in step:
                send(1, json.dumps(step["text"]).encode())
            elif "binaryBase64" in step:
                send(2, base64.b64decode(step["binaryBase64"]))
            elif "waitFor" in step:
                deadline = time.time() + 10
                while log.count(step["waitFor"]) < step.get("count", 1) and time.time() < deadline:
                    time.sleep(0.01)
            elif "sleep" in step:
                time.sleep(step["sleep"])
            elif step.get("close"):
                sent_close.set()
                send(8, b"")
                closed.wait(2)
                break
        closed.wait(600)
    except (ConnectionError, OSError, ssl.SSLError):
        pass
    try:
        sock.close()
    except OSError:
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--script", required=True, help="script as JSON text")
    parser.add_argument("--ca-out", metavar="DIR")
    parser.add_argument("--log", metavar="FILE")
    args = parser.parse_args()
    script = json.loads(args.script)
    log = Log(args.log)

    ca_dir, ca_path = certs.ensure_ca(args.ca_out)
    cert_dir = tempfile.mkdtemp(prefix="vorrel-fake-realtime-")
    cert, key = certs.make_server_cert(ca_dir, cert_dir)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(json.dumps({"ready": True, "port": listener.getsockname()[1], "ca": ca_path, "pid": os.getpid()}),
          flush=True)

    def accept_loop():
        while True:
            raw, _ = listener.accept()
            try:
                sock = context.wrap_socket(raw, server_side=True)
            except (ssl.SSLError, OSError):
                raw.close()
                continue

            def run(sock=sock):
                try:
                    if handshake(sock, script, log):
                        serve_client(sock, script, log)
                    else:
                        sock.close()
                except (ConnectionError, OSError, ssl.SSLError):
                    pass
            threading.Thread(target=run, daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    # Ends with its parent: standard input closing is the signal.
    while True:
        ready, _, _ = select.select([sys.stdin], [], [], 1.0)
        if ready and not sys.stdin.buffer.read1(4096):
            break
    os._exit(0)


if __name__ == "__main__":
    main()
