"""The stand-in's `mcp doctor`: what the real CLI does with the MCP servers of its config.

Each enabled server of the agent home's config.toml is started (stdio: its command, arguments
and environment) or reached (HTTP: its URL and headers), initialized and asked for its tools;
the report says per server what passed and what did not, so that a caller sees a real result,
failures included (a program that is no MCP server, a URL nobody answers)."""

import json
import os
import select
import subprocess
import time
import urllib.error
import urllib.request

PROTOCOL_VERSION = "2025-06-18"
DEFAULT_TIMEOUT = 10.0


def _initialize(version):
    return {"jsonrpc": "2.0", "id": 1, "method": "initialize",
            "params": {"protocolVersion": PROTOCOL_VERSION, "capabilities": {},
                       "clientInfo": {"name": "vorrel", "version": version}}}


INITIALIZED = {"jsonrpc": "2.0", "method": "notifications/initialized"}
TOOLS_LIST = {"jsonrpc": "2.0", "id": 2, "method": "tools/list", "params": {}}


class ProbeError(Exception):
    pass


def _check(label, passed, detail=None):
    check = {"label": label, "passed": passed}
    if detail:
        check["detail"] = detail
    return check


def _server_info(result):
    info = (result or {}).get("serverInfo") or {}
    return " ".join(str(info[k]) for k in ("name", "version") if info.get(k)) or "answered"


def _tools_detail(result):
    names = [t.get("name", "?") for t in (result or {}).get("tools") or []]
    return names, f"{len(names)} tools" + (": " + ", ".join(names[:8]) if names else "")


# ------------------------------------------------------------------ stdio

class _Stdio:
    def __init__(self, server, timeout):
        env = dict(os.environ)
        env.update({str(k): str(v) for k, v in (server.get("env") or {}).items()})
        argv = [server["command"], *[str(a) for a in server.get("args") or []]]
        self.timeout = timeout
        self.buffer = b""
        try:
            self.process = subprocess.Popen(argv, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=subprocess.DEVNULL, start_new_session=True)
        except OSError as exc:
            raise ProbeError(f"could not start {argv[0]}: {exc.strerror or exc}") from exc

    def send(self, message):
        try:
            self.process.stdin.write((json.dumps(message) + "\n").encode())
            self.process.stdin.flush()
        except OSError as exc:
            raise ProbeError(f"the server closed its input: {exc.strerror or exc}") from exc

    def answer(self, request_id, what):
        deadline = time.monotonic() + self.timeout
        out = self.process.stdout.fileno()
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                try:
                    message = json.loads(line)
                except ValueError:
                    continue
                # Requests and notifications of the server (or an echo of ours) are no answer.
                if isinstance(message, dict) and message.get("id") == request_id and "method" not in message:
                    if "error" in message:
                        raise ProbeError(f"{what} failed: {message['error'].get('message', message['error'])}")
                    return message.get("result")
            left = deadline - time.monotonic()
            if left <= 0:
                raise ProbeError(f"no answer to {what} within {self.timeout:g}s")
            ready, _, _ = select.select([out], [], [], left)
            if not ready:
                continue
            chunk = os.read(out, 65536)
            if not chunk:
                code = self.process.poll()
                raise ProbeError(f"the server exited before answering {what}"
                                 + (f" (status {code})" if code is not None else ""))
            self.buffer += chunk

    def close(self):
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            self.process.wait(timeout=2)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(self.process.pid, 9)
            except OSError:
                pass
            self.process.wait()
        self.process.stdout.close()


def probe_stdio(server, timeout, version):
    checks = []
    connection = _Stdio(server, timeout)
    checks.append(_check("started", True, " ".join([server["command"], *map(str, server.get("args") or [])])))
    try:
        connection.send(_initialize(version))
        info = connection.answer(1, "initialize")
        checks.append(_check("initialize", True, _server_info(info)))
        connection.send(INITIALIZED)
        connection.send(TOOLS_LIST)
        names, detail = _tools_detail(connection.answer(2, "tools/list"))
        checks.append(_check("tools/list", True, detail))
        return checks, names
    except ProbeError as exc:
        checks.append(_check("initialize" if len(checks) == 1 else "tools/list", False, str(exc)))
        return checks, None
    finally:
        connection.close()


# ------------------------------------------------------------------- HTTP

def _post(url, headers, message, timeout, session):
    request_headers = {"Content-Type": "application/json", "Accept": "application/json, text/event-stream",
                       "MCP-Protocol-Version": PROTOCOL_VERSION}
    request_headers.update({str(k): str(v) for k, v in (headers or {}).items()})
    if session:
        request_headers["Mcp-Session-Id"] = session
    request = urllib.request.Request(url, data=json.dumps(message).encode(), headers=request_headers,
                                     method="POST")
    try:
        with urllib.request.urlopen(request, timeout=timeout) as response:
            session = response.headers.get("Mcp-Session-Id") or session
            kind = response.headers.get("Content-Type", "")
            if "id" not in message:
                return None, session
            if kind.startswith("text/event-stream"):
                for raw in response:
                    line = raw.decode("utf-8", "replace").strip()
                    if not line.startswith("data:"):
                        continue
                    answer = json.loads(line[5:].strip())
                    if answer.get("id") == message["id"]:
                        return answer, session
                raise ProbeError(f"the event stream ended without an answer to {message['method']}")
            return json.loads(response.read() or b"null"), session
    except urllib.error.HTTPError as exc:
        raise ProbeError(f"{message['method']}: HTTP {exc.code} {exc.reason}") from exc
    except (urllib.error.URLError, OSError) as exc:
        reason = getattr(exc, "reason", exc)
        raise ProbeError(f"{message['method']}: {reason}") from exc
    except ValueError as exc:
        raise ProbeError(f"{message['method']}: the answer is not JSON") from exc


def _result(answer, what):
    if not isinstance(answer, dict):
        raise ProbeError(f"{what}: no answer")
    if "error" in answer:
        raise ProbeError(f"{what} failed: {answer['error'].get('message', answer['error'])}")
    return answer.get("result")


def probe_http(server, timeout, version):
    url, headers = server["url"], server.get("headers")
    if str(server.get("transport", "http")).lower() == "sse":
        return [_check("reached", False, "the SSE transport is not checked by this doctor")], None
    checks = []
    try:
        answer, session = _post(url, headers, _initialize(version), timeout, None)
        info = _result(answer, "initialize")
        checks.append(_check("reached", True, url))
        checks.append(_check("initialize", True, _server_info(info)))
        _post(url, headers, INITIALIZED, timeout, session)
        answer, _ = _post(url, headers, TOOLS_LIST, timeout, session)
        names, detail = _tools_detail(_result(answer, "tools/list"))
        checks.append(_check("tools/list", True, detail))
        return checks, names
    except ProbeError as exc:
        label = ["reached", "initialize", "tools/list"][min(len(checks), 2)] if checks else "reached"
        checks.append(_check(label, False, str(exc)))
        return checks, None


# ----------------------------------------------------------------- report

def _target(server):
    if server.get("url"):
        return server["url"]
    return " ".join([server.get("command", ""), *map(str, server.get("args") or [])]).strip()


def check_server(server, timeout, version):
    probe = probe_http if server.get("url") else probe_stdio
    try:
        checks, tools = probe(server, timeout, version)
    except ProbeError as exc:
        checks, tools = [_check("started", False, str(exc))], None
    entry = {"name": server["name"], "transport": server.get("transport"), "target": _target(server),
             "source": "agent-home", "healthy": all(c["passed"] for c in checks), "checks": checks}
    if tools is not None:
        entry["tools"] = tools
    return entry


def doctor(cli):
    """`mcp doctor [--json] [NAME]`."""
    words = cli.words[2:]
    wanted = words[0] if words else None
    servers = [s for s in cli.configured_mcp_servers() if s.get("enabled") is not False]
    if wanted is not None:
        servers = [s for s in servers if s["name"] == wanted]
        if not servers:
            cli.err(f"error: MCP server '{wanted}' not found")
            return 1
    timeout = float(cli.config.get("mcpProbeTimeout", DEFAULT_TIMEOUT))
    checked = [check_server(s, timeout, cli.version()) for s in servers]
    cli.transcript.record("mcp_doctor", servers=[c["name"] for c in checked])
    path = os.path.join(cli.vorrel_home(), "config.toml")
    status = {"status": "ok", "server_count": len(cli.configured_mcp_servers())} if os.path.exists(path) \
        else "missing"
    report = {"servers": checked, "sources": [{"path": path, "status": status}]}
    if cli.has("--json"):
        cli.out_json(report)
    elif not checked:
        cli.out("No MCP servers configured.")
    else:
        for entry in checked:
            cli.out(f"{entry['name']}: {'healthy' if entry['healthy'] else 'unhealthy'}")
            for check in entry["checks"]:
                cli.out(f"  {'ok' if check['passed'] else 'FAIL'} {check['label']} {check.get('detail', '')}")
    return 0
