#!/usr/bin/env python3
"""A fake chat platform on 127.0.0.1: HTTPS (or plain HTTP) and WebSocket (RFC 6455) on one port,
a recorder of every request and frame, and a control API that tests drive.

    python3 imfake.py --kind telegram[,matrix,...] [--plain] [--ca-out DIR] [--log FILE]
                      [--config JSON]

When ready it prints one JSON line:
    {"ready": true, "port": N, "baseUrl": "https://127.0.0.1:N", "wsUrl": "wss://127.0.0.1:N",
     "ca": "DIR/ca.pem", "caDir": "DIR", "log": FILE, "pid": P}
and serves until SIGTERM/SIGINT or until its standard input closes (when that is a pipe).
Standard library only; the TLS certificate comes from certs.py's test CA.

Kind modules (tests/fakes/imfake_kinds/<kind>.py, one per platform, loaded by name through
--kind). Every function is optional:
    setup(fake, config)       once before serving; config = the --config JSON's value under the
                              kind's name ({} when absent)
    http(fake, req)           a platform request: return a response dict (below) or None when the
                              kind does not serve it (the next kind is asked, then 404)
    ws_accept(fake, req)      a WebSocket handshake: None accepts, a response dict refuses it
    ws_open(fake, conn)       after the handshake (send a hello here)
    ws_message(fake, conn, m) a data frame from the client: m.opcode (1 text, 2 binary),
                              m.data (bytes), m.text (str or None), m.json (parsed or None)
    ws_closed(fake, conn)     the connection ended
    event(fake, body)         POST /__im/event with {"kind": <kind>, ...}: inject a platform event
                              (a message from a user); returns any JSON value as the answer
  req: dict with method, path (no query, percent-decoded), target (as sent), query (name -> last
  value), headers (lower-case names), body (bytes), text (str or None), json (parsed or None) and
  record (the dict being recorded; a handler may add keys to it).
  Response dict: status (200), json | body (str) | bodyBase64, headers, delay (seconds before
  answering), close (drop the connection without an answer).
  The fake for modules: fake.state[kind] (a dict of the module's own), fake.changed (a
  threading.Condition; take it to change state, then notify_all), fake.wait(pred, timeout),
  fake.record(dict), fake.connections(), fake.push(frame, conn=None), fake.config, fake.base_url,
  fake.ws_url. conn: conn.id, conn.path, conn.target, conn.query, conn.headers, conn.kind_state
  (a dict per connection), conn.send_text(str), conn.send_json(value), conn.send_binary(bytes),
  conn.send_ping(bytes), conn.close(code), conn.drop().

Control API (never recorded):
    GET  /__im/records[?type=T&count=N&wait=S&contains=X]
                                  the records (oldest first); with wait, blocks up to S seconds
                                  until N records of that type (holding X in their JSON) exist
    POST /__im/reset              forget the records and the queued responses
    POST /__im/respond            queue a response: {"method", "path" | "pathPrefix" | "pathRegex",
                                  "bodyContains", "times" (absent: every time), and the response
                                  dict}; queued responses are asked before the kinds, oldest first
    GET  /__im/sockets[?count=N&wait=S]
                                  the open sockets [{id, path, target, headers}]; with wait, blocks
                                  until N sockets were opened since the start or the last reset
    POST /__im/push               send to a socket: {"conn": id (default: the newest open one),
                                  one of "text": str, "json": value, "binaryBase64": str,
                                  "bigText": size, "ping": str, "close": code, "drop": true}
    POST /__im/event              {"kind": k, ...} handed to that kind's event()
Records: {"t", "type": "http", "method", "path", "target", "query", "headers", "body" |
"bodyBase64", "status"} (recorded on arrival; "status" appears once the answer is chosen, and a
kind may add keys); {"t", "type": "ws-open", "conn", "path", "target", "query", "headers"};
{"t", "type": "ws-in" | "ws-out", "conn", "opcode", "text" | "dataBase64"}; {"t", "type":
"ws-closed", "conn", "code"}.
"""

import argparse
import base64
import hashlib
import importlib
import json
import os
import re
import socket
import ssl
import struct
import sys
import tempfile
import threading
import time
import urllib.parse

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

import certs  # noqa: E402
import fakeserver  # noqa: E402

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
CONTROL = "/__im/"


class Message:
    def __init__(self, opcode, data):
        self.opcode = opcode
        self.data = data
        self.text = None
        self.json = None
        if opcode == 1:
            self.text = data.decode("utf-8", errors="replace")
            try:
                self.json = json.loads(self.text)
            except ValueError:
                self.json = None


def _record_payload(record, opcode, data):
    record["opcode"] = opcode
    if opcode in (1, 8, 9, 10):
        try:
            record["text"] = data.decode("utf-8")
            return record
        except UnicodeDecodeError:
            pass
    record["dataBase64"] = base64.b64encode(data).decode()
    return record


class Connection:
    """One accepted WebSocket; frames out are unmasked, frames in must be masked."""

    def __init__(self, fake, conn_id, sock, rfile, req):
        self.fake = fake
        self.id = conn_id
        self.sock = sock
        self.rfile = rfile
        self.path = req["path"]
        self.target = req["target"]
        self.query = req["query"]
        self.headers = req["headers"]
        self.kind_state = {}
        self.open = True
        self.send_lock = threading.Lock()

    def _send(self, opcode, data):
        head = bytes([0x80 | opcode])
        n = len(data)
        if n < 126:
            head += bytes([n])
        elif n < 65536:
            head += bytes([126]) + struct.pack("!H", n)
        else:
            head += bytes([127]) + struct.pack("!Q", n)
        with self.send_lock:
            if not self.open and opcode != 8:
                return False
            try:
                self.sock.sendall(head + data)
            except OSError:
                return False
        self.fake.record(_record_payload({"type": "ws-out", "conn": self.id}, opcode,
                                             data if len(data) <= 65536 else data[:64]))
        return True

    def send_text(self, text):
        return self._send(1, text.encode("utf-8"))

    def send_json(self, value):
        return self.send_text(json.dumps(value))

    def send_binary(self, data):
        return self._send(2, data)

    def send_ping(self, data=b""):
        return self._send(9, data)

    def close(self, code=1000, reason=""):
        payload = struct.pack("!H", int(code)) + reason.encode("utf-8") if code is not None else b""
        self._send(8, payload)
        self.open = False
        # The client answers with its own close; one that does not is cut off.
        timer = threading.Timer(2.0, self.drop)
        timer.daemon = True
        timer.start()

    def drop(self):
        self.open = False
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def _read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.rfile.read(n - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    def read_frame(self):
        head = self._read_exact(2)
        fin = bool(head[0] & 0x80)
        opcode = head[0] & 0x0F
        masked = bool(head[1] & 0x80)
        length = head[1] & 0x7F
        if length == 126:
            length = struct.unpack("!H", self._read_exact(2))[0]
        elif length == 127:
            length = struct.unpack("!Q", self._read_exact(8))[0]
        mask = self._read_exact(4) if masked else b""
        data = self._read_exact(length)
        if masked:
            data = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        return fin, opcode, masked, data

    def serve(self, modules):
        pending_opcode, pending = None, b""
        close_code = None
        try:
            while True:
                fin, opcode, masked, data = self.read_frame()
                if opcode == 0:
                    pending += data
                    if not fin:
                        continue
                    opcode, data, pending_opcode, pending = pending_opcode, pending, None, b""
                elif opcode in (1, 2) and not fin:
                    pending_opcode, pending = opcode, data
                    continue
                record = _record_payload({"type": "ws-in", "conn": self.id}, opcode, data)
                if not masked:
                    record["unmasked"] = True
                self.fake.record(record)
                if opcode == 8:
                    close_code = struct.unpack("!H", data[:2])[0] if len(data) >= 2 else None
                    if self.open:
                        self._send(8, data[:2])
                    break
                if opcode == 9:
                    self._send(10, data)
                    continue
                if opcode == 10:
                    continue
                message = Message(opcode, data)
                for module in modules:
                    handler = getattr(module, "ws_message", None)
                    if handler:
                        handler(self.fake, self, message)
        except (ConnectionError, OSError, ssl.SSLError, struct.error):
            pass
        finally:
            self.open = False
            self.fake.record({"type": "ws-closed", "conn": self.id, "code": close_code})
            for module in modules:
                handler = getattr(module, "ws_closed", None)
                if handler:
                    try:
                        handler(self.fake, self)
                    except Exception:  # noqa: BLE001 - a kind's fault must not end the server
                        pass
            self.fake.forget(self)


class Fake:
    def __init__(self, kinds, tls=True, ca_dir=None, log_path=None, config=None, host="127.0.0.1"):
        self.kinds = list(kinds)
        self.modules = [importlib.import_module(f"imfake_kinds.{k}") for k in self.kinds]
        self.tls = tls
        self.ca_dir = ca_dir
        self.ca_path = None
        self.log_path = log_path
        self.config = config or {}
        self.host = host
        self.port = 0
        self.state = {k: {} for k in self.kinds}
        self.changed = threading.Condition()
        self.records = []
        self.queued = []
        self.open_sockets = {}
        self.sockets_opened = 0
        self.next_conn = 1
        self.httpd = None
        self.cert_dir = None

    # ------------------------------------------------------------------ helpers for kinds
    @property
    def base_url(self):
        return f"{'https' if self.tls else 'http'}://{self.host}:{self.port}"

    @property
    def ws_url(self):
        return f"{'wss' if self.tls else 'ws'}://{self.host}:{self.port}"

    def record(self, entry):
        return self.record_live(dict(entry))

    def record_live(self, entry):
        """Keeps `entry` itself (later changes show in the records); the log gets it as it is now."""
        entry.setdefault("t", time.time())
        with self.changed:
            self.records.append(entry)
            self.changed.notify_all()
        if self.log_path:
            with open(self.log_path, "a", encoding="utf-8") as handle:
                handle.write(json.dumps(entry, sort_keys=True) + "\n")
        return entry

    def wait(self, predicate, timeout):
        end = time.time() + timeout
        with self.changed:
            while True:
                value = predicate()
                if value:
                    return value
                left = end - time.time()
                if left <= 0:
                    return value
                self.changed.wait(min(left, 0.5))

    def connections(self):
        with self.changed:
            return list(self.open_sockets.values())

    def forget(self, conn):
        with self.changed:
            self.open_sockets.pop(conn.id, None)
            self.changed.notify_all()

    def push(self, frame, conn=None):
        if conn is None:
            wanted = frame.get("conn")
            with self.changed:
                if wanted is None:
                    conn = self.open_sockets[max(self.open_sockets)] if self.open_sockets else None
                else:
                    conn = self.open_sockets.get(int(wanted))
        if conn is None:
            return {"ok": False, "error": "no such socket"}
        if "text" in frame:
            ok = conn.send_text(frame["text"])
        elif "json" in frame:
            ok = conn.send_json(frame["json"])
        elif "binaryBase64" in frame:
            ok = conn.send_binary(base64.b64decode(frame["binaryBase64"]))
        elif "bigText" in frame:
            ok = conn._send(1, b"x" * int(frame["bigText"]))
        elif "ping" in frame:
            ok = conn.send_ping(str(frame["ping"]).encode())
        elif "close" in frame:
            conn.close(frame["close"])
            ok = True
        elif frame.get("drop"):
            conn.drop()
            ok = True
        else:
            return {"ok": False, "error": "nothing to send"}
        return {"ok": bool(ok), "conn": conn.id}

    # ------------------------------------------------------------------ queued responses
    def take_queued(self, req):
        with self.changed:
            for item in self.queued:
                if item.get("method") and item["method"].upper() != req["method"]:
                    continue
                if "path" in item and item["path"] != req["path"]:
                    continue
                if "pathPrefix" in item and not req["path"].startswith(item["pathPrefix"]):
                    continue
                if "pathRegex" in item and not re.fullmatch(item["pathRegex"], req["path"]):
                    continue
                if "bodyContains" in item and item["bodyContains"] not in (req["text"] or ""):
                    continue
                if "times" in item:
                    item["times"] = int(item["times"]) - 1
                    if item["times"] <= 0:
                        self.queued.remove(item)
                return item
        return None

    # ------------------------------------------------------------------ lifecycle
    def start(self):
        context = None
        if self.tls:
            self.ca_dir, self.ca_path = certs.ensure_ca(self.ca_dir)
            self.cert_dir = tempfile.mkdtemp(prefix="vorrel-imfake-cert-")
            cert, key = certs.make_server_cert(self.ca_dir, self.cert_dir)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
        fake = self

        Server = fakeserver.server_class(context)

        class BoundHandler(Handler):
            pass

        BoundHandler.fake = fake
        self.httpd = Server((self.host, 0), BoundHandler)
        self.port = self.httpd.server_address[1]
        for kind, module in zip(self.kinds, self.modules):
            setup = getattr(module, "setup", None)
            if setup:
                setup(self, self.config.get(kind) or {})
        threading.Thread(target=self.httpd.serve_forever, name="imfake", daemon=True).start()
        return self

    def stop(self):
        if self.httpd is not None:
            self.httpd.shutdown()
            self.httpd.server_close()
        for conn in self.connections():
            conn.drop()
        if self.cert_dir:
            import shutil
            shutil.rmtree(self.cert_dir, ignore_errors=True)

    def ready_record(self):
        return {"ready": True, "host": self.host, "port": self.port, "baseUrl": self.base_url,
                "wsUrl": self.ws_url, "ca": self.ca_path, "caDir": self.ca_dir if self.tls else None,
                "log": self.log_path, "pid": os.getpid(), "kinds": self.kinds}


class Handler(fakeserver._Handler):
    """The TLS set-up, the error-tolerant handling and the body reading are the fake server's."""

    def request_dict(self, body):
        url = urllib.parse.urlsplit(self.path)
        text = None
        try:
            text = body.decode("utf-8")
        except UnicodeDecodeError:
            pass
        parsed = None
        if text:
            try:
                parsed = json.loads(text)
            except ValueError:
                parsed = None
        return {"method": self.command, "path": urllib.parse.unquote(url.path), "target": self.path,
                "query": {k: v[-1] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()},
                "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body, "text": text,
                "json": parsed}

    def serve(self):
        body = self.read_body()
        req = self.request_dict(body)
        if req["path"].startswith(CONTROL):
            return self.control(req)
        if "websocket" in req["headers"].get("upgrade", "").lower():
            return self.upgrade(req)
        record = {"type": "http", "method": req["method"], "path": req["path"], "target": req["target"],
                  "query": req["query"], "headers": req["headers"]}
        if req["text"] is not None:
            record["body"] = req["text"]
        else:
            record["bodyBase64"] = base64.b64encode(body).decode()
        req["record"] = record
        # Recorded on arrival, so that a long poll the fake is holding shows; the status is
        # filled in when the answer is chosen.
        self.fake.record_live(record)
        response = self.fake.take_queued(req)
        if response is None:
            for module in self.fake.modules:
                handler = getattr(module, "http", None)
                if handler:
                    response = handler(self.fake, req)
                    if response is not None:
                        break
        if response is None:
            response = {"status": 404, "json": {"error": "not served by the fake"}}
        with self.fake.changed:
            record["status"] = int(response.get("status", 200))
            self.fake.changed.notify_all()
        self.respond(response)

    def respond(self, response):
        delay = float(response.get("delay", 0) or 0)
        if delay > 0:
            time.sleep(delay)
        if response.get("close"):
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        headers = dict(response.get("headers") or {})
        if "json" in response:
            data = json.dumps(response["json"]).encode()
            headers.setdefault("Content-Type", "application/json")
        elif "bodyBase64" in response:
            data = base64.b64decode(response["bodyBase64"])
        else:
            data = str(response.get("body", "")).encode("utf-8")
        self.send_bytes(int(response.get("status", 200)), headers, data)

    def send_bytes(self, status, headers, data):
        self.send_response_only(status)
        names = {k.lower() for k in headers}
        if "content-type" not in names:
            headers["Content-Type"] = "text/plain; charset=utf-8"
        if "content-length" not in names:
            headers["Content-Length"] = str(len(data))
        for key, value in headers.items():
            self.send_header(key, str(value))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)
        self.wfile.flush()

    def send_json(self, value, status=200):
        self.send_bytes(status, {"Content-Type": "application/json"}, json.dumps(value).encode())

    # ------------------------------------------------------------------ websocket
    def upgrade(self, req):
        fake = self.fake
        key = req["headers"].get("sec-websocket-key")
        if not key or req["headers"].get("sec-websocket-version") != "13":
            return self.send_bytes(400, {}, b"bad websocket handshake\n")
        for module in fake.modules:
            accept = getattr(module, "ws_accept", None)
            refusal = accept(fake, req) if accept else None
            if refusal is not None:
                fake.record({"type": "ws-refused", "path": req["path"], "target": req["target"],
                             "headers": req["headers"], "status": int(refusal.get("status", 400))})
                return self.respond(refusal)
        digest = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
        self.send_response_only(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", digest)
        self.end_headers()
        self.wfile.flush()
        with fake.changed:
            conn_id = fake.next_conn
            fake.next_conn += 1
        conn = Connection(fake, conn_id, self.connection, self.rfile, req)
        with fake.changed:
            fake.open_sockets[conn_id] = conn
            fake.sockets_opened += 1
        fake.record({"type": "ws-open", "conn": conn_id, "path": req["path"], "target": req["target"],
                     "query": req["query"], "headers": req["headers"]})
        for module in fake.modules:
            opened = getattr(module, "ws_open", None)
            if opened:
                opened(fake, conn)
        conn.serve(fake.modules)
        self.close_connection = True

    # ------------------------------------------------------------------ control
    def control(self, req):
        fake = self.fake
        action = req["path"][len(CONTROL):]
        query = req["query"]
        body = req["json"] if isinstance(req["json"], dict) else {}
        if action == "records":
            wait = float(query.get("wait", 0) or 0)
            kind = query.get("type")
            count = int(query.get("count", 1))
            contains = query.get("contains")

            def matching():
                return [r for r in fake.records if (kind is None or r.get("type") == kind)
                        and (contains is None or contains in json.dumps(r, ensure_ascii=False))]
            if wait > 0:
                fake.wait(lambda: len(matching()) >= count, wait)
            with fake.changed:
                return self.send_json(matching() if (kind or contains) else list(fake.records))
        if action == "reset" and req["method"] == "POST":
            with fake.changed:
                fake.records.clear()
                fake.queued.clear()
                fake.sockets_opened = 0
            return self.send_json({"ok": True})
        if action == "respond" and req["method"] == "POST":
            with fake.changed:
                fake.queued.append(dict(body))
            return self.send_json({"ok": True})
        if action == "sockets":
            wait = float(query.get("wait", 0) or 0)
            count = int(query.get("count", 1))
            if wait > 0:
                fake.wait(lambda: fake.sockets_opened >= count, wait)
            return self.send_json([{"id": c.id, "path": c.path, "target": c.target, "headers": c.headers}
                                   for c in fake.connections()])
        if action == "push" and req["method"] == "POST":
            return self.send_json(fake.push(body))
        if action == "event" and req["method"] == "POST":
            kind = body.get("kind")
            if kind not in fake.kinds:
                return self.send_json({"ok": False, "error": f"kind {kind} not loaded"}, 404)
            handler = getattr(fake.modules[fake.kinds.index(kind)], "event", None)
            if handler is None:
                return self.send_json({"ok": False, "error": f"kind {kind} takes no events"}, 404)
            return self.send_json(handler(fake, body))
        return self.send_bytes(404, {}, b"unknown control request\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kind", default="")
    parser.add_argument("--plain", action="store_true", help="http/ws instead of https/wss")
    parser.add_argument("--ca-out")
    parser.add_argument("--log")
    parser.add_argument("--config", default="{}")
    parser.add_argument("--no-stdin-watch", action="store_true")
    args = parser.parse_args()
    kinds = [k.strip() for k in args.kind.split(",") if k.strip()]
    fake = Fake(kinds, tls=not args.plain, ca_dir=args.ca_out, log_path=args.log,
                config=json.loads(args.config)).start()
    stop = fakeserver.StopRequest(watch_stdin=not args.no_stdin_watch and not sys.stdin.isatty())
    print(json.dumps(fake.ready_record()), flush=True)
    stop.wait()
    fake.stop()
    sys.stdout.flush()
    # The stdin watcher may still be blocked in its read: leave without the interpreter's
    # shutdown, which would wait for that thread's lock.
    os._exit(0)


if __name__ == "__main__":
    main()
