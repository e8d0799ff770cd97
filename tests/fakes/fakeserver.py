"""A scriptable fake HTTP(S) server on the loopback interface.

Routes (JSON, see README.md) map a method and a path to a canned response;
every request is recorded in memory and, when a log path is given, as one
JSON line in the log file. Python standard library plus the `openssl`
command for TLS. Usable in-process (FakeServer) or through serve.py.
"""

import base64
import json
import os
import re
import shutil
import signal
import socket
import ssl
import stat
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import certs

CONTROL_PREFIX = "/__fake/"


def _header_matches(pattern, value):
    if value is None:
        return False
    if isinstance(pattern, dict):
        if "$contains" in pattern:
            return pattern["$contains"] in value
        if "$regex" in pattern:
            return re.search(pattern["$regex"], value) is not None
        return False
    return pattern == "*" or pattern == value


class Router:
    def __init__(self, routes):
        self.lock = threading.Lock()
        self.set_routes(routes)

    def set_routes(self, routes):
        if isinstance(routes, list):
            routes = {"routes": routes}
        routes = routes or {}
        with self.lock:
            self.routes = list(routes.get("routes") or [])
            self.fallback = routes.get("fallback") or {"status": 404, "body": "not found\n"}
            self.uses = {}

    def pick(self, method, path, query, headers, body=b""):
        with self.lock:
            for index, route in enumerate(self.routes):
                wanted = route.get("method")
                if wanted is not None:
                    allowed = wanted if isinstance(wanted, list) else [wanted]
                    if method not in [m.upper() for m in allowed] and not (
                            method == "HEAD" and "GET" in [m.upper() for m in allowed]):
                        continue
                if "path" in route and route["path"] != path:
                    continue
                if "pathPrefix" in route and not path.startswith(route["pathPrefix"]):
                    continue
                if "pathRegex" in route and not re.fullmatch(route["pathRegex"], path):
                    continue
                if "query" in route and any(query.get(k) != v for k, v in route["query"].items()):
                    continue
                if "requestHeaders" in route and not all(
                        _header_matches(p, headers.get(k.lower())) for k, p in route["requestHeaders"].items()):
                    continue
                if "bodyContains" in route and route["bodyContains"].encode("utf-8") not in body:
                    continue
                if "times" in route:
                    used = self.uses.get(index, 0)
                    if used >= int(route["times"]):
                        continue
                    self.uses[index] = used + 1
                return index, route
            return None, self.fallback


class StopRequest:
    """Until SIGTERM or SIGINT arrives, or (when watched) standard input reaches its end.

    The handlers only note the signal: a handler runs on the main thread between two of its
    steps, so one that took a lock (`threading.Event.set` does) can find it held by the very wait
    it interrupted and block for ever. Install before telling the parent you are ready, so that
    an early SIGTERM is seen too."""

    def __init__(self, watch_stdin=True):
        self._signalled = []
        self._input_ended = threading.Event()
        for number in (signal.SIGTERM, signal.SIGINT):
            signal.signal(number, lambda *_: self._signalled.append(True))
        if watch_stdin:
            threading.Thread(target=self._watch_stdin, daemon=True).start()

    def _watch_stdin(self):
        try:
            while os.read(0, 4096):
                pass
        except OSError:
            pass
        self._input_ended.set()

    def wait(self):
        while not self._signalled and not self._input_ended.is_set():
            time.sleep(0.05)


def stdin_is_pipe():
    try:
        mode = os.fstat(0).st_mode
    except OSError:
        return False
    return stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode)


def server_class(context, family=socket.AF_INET):
    """A threading HTTP server class that wraps each accepted socket in `context` (None: plain)."""

    class Server(ThreadingHTTPServer):
        address_family = family
        daemon_threads = True
        allow_reuse_address = True

        def handle_error(self, request, client_address):
            pass

        def get_request(self):
            sock, address = self.socket.accept()
            if context is not None:
                sock = context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
            return sock, address

    return Server


class FakeServer:
    """Start with start() (or a with-block); stop with stop()."""

    def __init__(self, routes=None, tls=False, ca_dir=None, log_path=None, host="127.0.0.1", port=0):
        self.router = Router(routes)
        self.tls = tls
        self.ca_dir = ca_dir
        self.ca_path = None
        self.log_path = log_path
        self.host = host
        self.port = port
        self.requests = []
        self.requests_lock = threading.Lock()
        self.httpd = None
        self.thread = None
        self.cert_dir = None

    # ------------------------------------------------------------ lifecycle

    def start(self):
        server = self
        context = None
        if self.tls:
            self.ca_dir, self.ca_path = certs.ensure_ca(self.ca_dir)
            self.cert_dir = tempfile.mkdtemp(prefix="vorrel-fake-cert-")
            cert, key = certs.make_server_cert(self.ca_dir, self.cert_dir)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)

        family = socket.AF_INET6 if ":" in self.host else socket.AF_INET
        Server = server_class(context, family)

        class Handler(_Handler):
            fake = server

        self.httpd = Server((self.host, self.port), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, name="fake-http", daemon=True)
        self.thread.start()
        return self

    def stop(self):
        if self.httpd is not None:
            self.httpd.shutdown()
            self.httpd.server_close()
            self.httpd = None
        if self.cert_dir:
            shutil.rmtree(self.cert_dir, ignore_errors=True)
            self.cert_dir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *_):
        self.stop()

    # ---------------------------------------------------------------- info

    @property
    def scheme(self):
        return "https" if self.tls else "http"

    @property
    def base_url(self):
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"{self.scheme}://{host}:{self.port}"

    def ready_record(self):
        return {"ready": True, "host": self.host, "port": self.port, "baseUrl": self.base_url,
                "scheme": self.scheme, "ca": self.ca_path, "caDir": self.ca_dir if self.tls else None,
                "log": self.log_path, "pid": os.getpid()}

    def set_routes(self, routes):
        self.router.set_routes(routes)

    def recorded(self):
        with self.requests_lock:
            return list(self.requests)

    def record(self, entry):
        with self.requests_lock:
            self.requests.append(entry)
        if self.log_path:
            line = json.dumps(entry, sort_keys=True) + "\n"
            with open(self.log_path, "a", encoding="utf-8") as handle:
                handle.write(line)
                handle.flush()


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    fake = None

    def setup(self):
        self.tls_failed = False
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(10)
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError) as exc:
                self.fake.record({"t": time.time(), "tlsError": str(exc)})
                self.tls_failed = True
            self.request.settimeout(None)
        super().setup()

    def handle(self):
        if self.tls_failed:
            return
        try:
            super().handle()
        except (ssl.SSLError, ConnectionError, OSError):
            pass

    def finish(self):
        try:
            super().finish()
        except (ssl.SSLError, ConnectionError, OSError):
            pass

    def log_message(self, *_):
        pass

    def do_GET(self):
        self.serve()

    do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = do_GET

    def read_body(self):
        length = self.headers.get("Content-Length")
        if length:
            return self.rfile.read(int(length))
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        return b""

    def serve(self):
        url = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(url.path)
        query = {k: v[-1] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        headers = {k.lower(): v for k, v in self.headers.items()}
        body = self.read_body()
        if path.startswith(CONTROL_PREFIX):
            return self.control(path[len(CONTROL_PREFIX):], body)
        index, route = self.fake.router.pick(self.command, path, query, headers, body)
        entry = {"t": time.time(), "method": self.command, "path": path, "target": self.path, "query": query,
                 "headers": headers, "route": index}
        try:
            entry["body"] = body.decode("utf-8")
        except UnicodeDecodeError:
            entry["bodyBase64"] = base64.b64encode(body).decode()
        entry["status"] = int(route.get("status", 200))
        self.fake.record(entry)
        self.respond(route, path)

    def control(self, action, body):
        if action == "requests":
            return self.send_bytes(200, {"Content-Type": "application/json"},
                                   json.dumps(self.fake.recorded()).encode())
        if action == "routes" and self.command in ("PUT", "POST"):
            self.fake.set_routes(json.loads(body.decode("utf-8") or "{}"))
            return self.send_bytes(200, {"Content-Type": "application/json"}, b'{"ok":true}')
        if action == "reset" and self.command == "POST":
            with self.fake.requests_lock:
                self.fake.requests.clear()
            return self.send_bytes(200, {"Content-Type": "application/json"}, b'{"ok":true}')
        return self.send_bytes(404, {}, b"unknown control request\n")

    def fill(self, text):
        return text.replace("${base}", self.fake.base_url) if isinstance(text, str) else text

    def body_of(self, route, path):
        headers = {}
        if "json" in route:
            headers["Content-Type"] = "application/json"
            return json.dumps(self.fill_json(route["json"])).encode(), headers
        if "bodyBase64" in route:
            return base64.b64decode(route["bodyBase64"]), headers
        if "bodyFile" in route:
            with open(route["bodyFile"], "rb") as handle:
                return handle.read(), headers
        if "dir" in route:
            rel = path[len(route.get("pathPrefix", "")):].lstrip("/")
            full = os.path.realpath(os.path.join(route["dir"], rel))
            root = os.path.realpath(route["dir"])
            if (full == root or full.startswith(root + os.sep)) and os.path.isfile(full):
                with open(full, "rb") as handle:
                    return handle.read(), headers
            return None, headers
        body = route.get("body", "")
        return self.fill(body).encode("utf-8"), headers

    def fill_json(self, value):
        if isinstance(value, str):
            return self.fill(value)
        if isinstance(value, list):
            return [self.fill_json(v) for v in value]
        if isinstance(value, dict):
            return {k: self.fill_json(v) for k, v in value.items()}
        return value

    def respond(self, route, path):
        delay = float(route.get("delay", 0) or 0)
        if delay > 0:
            time.sleep(delay)
        if route.get("close"):
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        status = int(route.get("status", 200))
        body, headers = self.body_of(route, path)
        if body is None:
            status, body = 404, b"not found\n"
        if "redirect" in route:
            status = int(route.get("status", 302))
            headers["Location"] = self.fill(route["redirect"])
        for key, value in (route.get("headers") or {}).items():
            headers[key] = self.fill(str(value))
        self.send_bytes(status, headers, body, route)

    def send_bytes(self, status, headers, body, route=None):
        route = route or {}
        self.send_response_only(status)
        names = {k.lower() for k in headers}
        if "content-type" not in names:
            headers["Content-Type"] = "text/plain; charset=utf-8"
        chunked = bool(route.get("chunked"))
        if chunked:
            headers["Transfer-Encoding"] = "chunked"
        elif "content-length" not in names:
            headers["Content-Length"] = str(route.get("contentLength", len(body)))
        truncate = route.get("truncateAt")
        if truncate is not None or route.get("closeAfter"):
            headers["Connection"] = "close"
            self.close_connection = True
        for key, value in headers.items():
            self.send_header(key, value)
        self.end_headers()
        if self.command == "HEAD":
            return
        if truncate is not None:
            body = body[:int(truncate)]
        stall_after = route.get("stallAfter")
        if stall_after is not None:
            self.write_body(body[:int(stall_after)], chunked)
            self.wfile.flush()
            time.sleep(float(route.get("stallSeconds", 30)))
            body = body[int(stall_after):]
        self.write_body(body, chunked)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def write_body(self, data, chunked):
        if not data:
            return
        if chunked:
            self.wfile.write(f"{len(data):x}\r\n".encode() + data + b"\r\n")
        else:
            self.wfile.write(data)
