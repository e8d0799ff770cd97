"""The scripted agent of the vorrel stand-in: one JSON-RPC 2.0 message a line.

A scenario (JSON, see ../README.md) lists steps that run in order on the
connection; messages that no step is waiting for are answered by the
scenario's handlers or by the built-in defaults, so an empty scenario is a
working agent.
"""

import json
import os
import queue
import re
import select
import signal
import sys
import threading
import time

import standin_common as common

DEFAULT_AGENT_VERSION = "0.2.151"

DEFAULT_MODELS = [
    {"modelId": "vorrel-4.6", "name": "Vorrel 4.6", "contextTokens": 200000},
    {"modelId": "vorrel-4.6-mini", "name": "Vorrel 4.6 Mini", "contextTokens": 128000},
]

DEFAULT_EXT_METHODS = [
    "zentari/rewind/execute",
    "_zentari/rewind/execute",
    "_zentari/session/fork",
    "_zentari/session/update_mcp_servers",
    "zentari/internal/evict_sessions",
    "_zentari/interject",
]

DEFAULT_MODES = [
    {"id": "default", "name": "Default"},
    {"id": "ask", "name": "Ask"},
    {"id": "plan", "name": "Plan"},
    {"id": "agent", "name": "Agent"},
]

DEFAULT_REPLY = "This is the vorrel stand-in. You said: ${prompt}"

PERMISSION_DEFAULT = {
    "toolCall": {"toolCallId": "tool-1", "title": "Run shell command", "kind": "execute",
                 "rawInput": {"command": "ls"}},
    "options": [
        {"optionId": "allow_once", "name": "Allow once", "kind": "allow_once"},
        {"optionId": "allow_always", "name": "Always allow", "kind": "allow_always"},
        {"optionId": "reject_once", "name": "Reject", "kind": "reject_once"},
    ],
}

ASK_USER_DEFAULT = {
    "toolCallId": "ask-1",
    "questions": [{"id": "q1", "question": "Proceed?", "options": ["Yes", "No"], "multiSelect": False}],
}

EXIT_PLAN_DEFAULT = {
    "toolCallId": "plan-1",
    "planContent": "1. Read the code\n2. Change it\n3. Run the tests",
    "entries": [],
}

UPDATE_SHORTHANDS = ("chunk", "chunks", "thought", "toolCall", "toolCallUpdate", "plan", "usage",
                     "compaction", "retry", "update")

_TEMPLATE = re.compile(r"\$\{([^}]+)\}")


class EndOfInput(Exception):
    """The client closed its side of the connection."""


class StepTimeout(Exception):
    pass


def load_scenario(path, transcript, connection_index=None):
    """Reads the scenario file; picks this process's entry of "runs" and this
    connection's entry of "connections"."""
    if not path:
        return {}
    try:
        data = common.load_json_file(path)
    except (OSError, ValueError) as exc:
        sys.stderr.write(f"vorrel stand-in: cannot read scenario {path}: {exc}\n")
        transcript.record("scenario_error", path=path, error=str(exc))
        return {}
    if not isinstance(data, dict):
        return {}
    base = {k: v for k, v in data.items() if k not in ("runs", "connections")}
    runs = data.get("runs")
    if isinstance(runs, list) and runs and connection_index is None:
        number = common.bump_counter(path, "runs")
        chosen = runs[min(number, len(runs) - 1)]
        transcript.record("scenario_run", run=number, path=path)
        base.update(chosen if isinstance(chosen, dict) else {})
        return base
    connections = data.get("connections")
    if isinstance(connections, list) and connections and connection_index is not None:
        chosen = connections[min(connection_index, len(connections) - 1)]
        base.update(chosen if isinstance(chosen, dict) else {})
    return base


def id_key(value):
    if isinstance(value, bool):
        return None
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str):
        text = value.strip()
        return text[1:] if text.startswith("+") else text
    return json.dumps(value)


def prompt_text(params):
    blocks = params.get("prompt") if isinstance(params, dict) else None
    if isinstance(blocks, str):
        return blocks
    parts = []
    for block in blocks if isinstance(blocks, list) else []:
        if isinstance(block, dict) and isinstance(block.get("text"), str):
            parts.append(block["text"])
    return "\n".join(parts)


def split_chunks(text, count=3):
    words = re.findall(r"\S+\s*", text)
    if len(words) <= 1:
        return [text] if text else []
    size = max(1, -(-len(words) // count))
    return ["".join(words[i:i + size]) for i in range(0, len(words), size)]


class Context:
    """What templates can see while a step runs."""

    def __init__(self, request=None, parent=None):
        self.request = request
        self.last_request = None
        self.parent = parent
        self.index = 0
        self.message_id = parent.message_id if parent else None

    def find_request(self):
        ctx = self
        while ctx is not None:
            if isinstance(ctx.request, dict):
                return ctx.request
            if isinstance(ctx.last_request, dict):
                return ctx.last_request
            ctx = ctx.parent
        return None


class OutgoingRequest:
    def __init__(self, method, name):
        self.method = method
        self.name = name
        self.event = threading.Event()
        self.response = None


class AgentConnection:
    """One client connection (stdio, a TCP connection or a WebSocket)."""

    shared_lock = threading.Lock()
    session_counter = 0
    prompt_counter = 0

    def __init__(self, transport, scenario, transcript, conn_no=0, agent_version=None,
                 exit_on_end=True):
        self.transport = transport
        self.scenario = scenario or {}
        self.transcript = transcript
        self.conn_no = conn_no
        self.exit_on_end = exit_on_end
        self.agent_version = self.scenario.get("agentVersion") or agent_version or DEFAULT_AGENT_VERSION
        self.inbox = queue.Queue()
        self.write_lock = threading.Lock()
        self.read_gate = threading.Event()
        self.read_gate.set()
        self.input_buffer = b""
        self.input_done = False
        self.seq = 0
        self.taken_seq = 0
        self.cancel_seq = {}
        self.cancel_any_seq = 0
        self.pending_out = {}
        self.pending_lock = threading.Lock()
        self.next_out_id = int(self.scenario.get("requestIdStart", 1))
        self.saved = {}
        self.answers = {}
        self.vars = dict(self.scenario.get("vars") or {})
        self.sessions = {}
        self.session = None
        self.handler_uses = {}
        self.output_closed = False
        self.eof = False
        self.last_tool_call_id = "tool-1"
        models = self.scenario.get("models") or DEFAULT_MODELS
        self.models = [m if isinstance(m, dict) else {"modelId": str(m)} for m in models]
        self.current_model = self.scenario.get("currentModel") or self.models[0].get("modelId")
        self.session_ids = list(self.scenario.get("sessionIds") or [])

    # ------------------------------------------------------------ recording

    def record(self, event, **fields):
        self.transcript.record(event, conn=self.conn_no, **fields)

    # ---------------------------------------------------------------- input

    def start_reader(self):
        thread = threading.Thread(target=self._reader, name=f"reader-{self.conn_no}", daemon=True)
        thread.start()
        return thread

    def _next_raw_line(self):
        """The next line, read only while reading is allowed: a stopped
        reader leaves further input in the pipe so that the writer stalls."""
        if not hasattr(self.transport, "read_some"):
            self.read_gate.wait()
            return self.transport.readline()
        while True:
            if not self.read_gate.is_set():
                self.read_gate.wait(0.5)
                continue
            newline = self.input_buffer.find(b"\n")
            if newline >= 0:
                line = self.input_buffer[:newline + 1]
                self.input_buffer = self.input_buffer[newline + 1:]
                return line
            if self.input_done:
                rest, self.input_buffer = self.input_buffer, b""
                return rest
            if self.transport.wait_readable(0.1) and self.read_gate.is_set():
                chunk = self.transport.read_some(65536)
                if chunk:
                    self.input_buffer += chunk
                else:
                    self.input_done = True

    def _reader(self):
        while True:
            try:
                raw = self._next_raw_line()
            except (OSError, ValueError) as exc:
                self.record("read_error", error=str(exc))
                raw = b""
            if not raw:
                self.eof = True
                self.record("eof")
                self._fail_pending_out()
                self.inbox.put(None)
                return
            text = raw.decode("utf-8", "replace").rstrip("\r\n")
            stripped = text.strip()
            if not stripped:
                self.record("recv", line=text, message=None, blank=True)
                continue
            try:
                message = json.loads(stripped)
            except ValueError as exc:
                self.record("recv", line=text, message=None, invalid=str(exc))
                continue
            self.record("recv", line=text, message=message)
            if self._route_response(message):
                continue
            self.seq += 1
            if isinstance(message, dict) and message.get("method") == "session/cancel":
                params = message.get("params") if isinstance(message.get("params"), dict) else {}
                session = params.get("sessionId") or params.get("session_id")
                if isinstance(session, str):
                    self.cancel_seq[session] = self.seq
                else:
                    self.cancel_any_seq = self.seq
            self.inbox.put((self.seq, message))

    def _route_response(self, message):
        if not isinstance(message, dict) or "method" in message or "id" not in message:
            return False
        if "result" not in message and "error" not in message:
            return False
        key = id_key(message.get("id"))
        with self.pending_lock:
            slot = self.pending_out.pop(key, None)
        if slot is None:
            self.record("unmatched_response", id=message.get("id"), response=message)
            return True
        slot.response = message
        if slot.name:
            self.answers[slot.name] = message
        self.answers[slot.method] = message
        self.record("answer", method=slot.method, name=slot.name, id=message.get("id"),
                    result=message.get("result"), error=message.get("error"))
        slot.event.set()
        return True

    def _fail_pending_out(self):
        with self.pending_lock:
            slots = list(self.pending_out.values())
            self.pending_out.clear()
        for slot in slots:
            slot.event.set()

    def next_message(self, timeout=None):
        try:
            item = self.inbox.get(timeout=timeout)
        except queue.Empty:
            raise StepTimeout()
        if item is None:
            self.inbox.put(None)
            raise EndOfInput()
        self.taken_seq = item[0]
        return item

    # --------------------------------------------------------------- output

    def send(self, message):
        line = json.dumps(message, ensure_ascii=False, separators=(",", ":"))
        self.send_line(line, message)

    def send_line(self, line, message=None):
        with self.write_lock:
            if self.output_closed:
                self.record("send_failed", line=line, message=message, error="output closed")
                return
            # Recorded before the write: a peer that has read the line must find it in the
            # transcript already.
            self.record("send", line=line, message=message)
            try:
                self.transport.write((line + "\n").encode("utf-8"))
            except (OSError, ValueError) as exc:
                self.output_closed = True
                self.record("send_failed", line=line, message=message, error=str(exc))

    def reply(self, request, spec_id, result=None, error=None):
        message = {"jsonrpc": "2.0", "id": self.reply_id(request.get("id"), spec_id)}
        if error is not None:
            message["error"] = error
        else:
            message["result"] = result
        self.send(message)

    @staticmethod
    def reply_id(original, spec_id):
        if spec_id is None:
            return original
        if spec_id == "string":
            return str(original)
        if spec_id == "number":
            try:
                return int(str(original))
            except ValueError:
                return original
        return spec_id

    # ------------------------------------------------------------ templates

    def current_session(self, ctx):
        request = ctx.find_request() if ctx else None
        params = request.get("params") if isinstance(request, dict) else None
        if isinstance(params, dict):
            for key in ("sessionId", "session_id"):
                if isinstance(params.get(key), str):
                    return params[key]
        return self.session or "standin-session"

    def resolve(self, path, ctx):
        root, _, rest = path.partition(".")
        request = ctx.find_request() if ctx else None
        if root == "session":
            return self.current_session(ctx)
        if root == "prompt":
            return prompt_text((request or {}).get("params"))
        if root == "id":
            return (request or {}).get("id")
        if root == "pid":
            return os.getpid()
        if root == "conn":
            return self.conn_no
        if root == "index":
            return ctx.index if ctx else 0
        if root == "cwd":
            return os.getcwd()
        if root == "version":
            return self.agent_version
        if root == "model":
            return self.current_model
        if root == "messageId":
            return (ctx.message_id if ctx else None) or "msg-0"
        if root == "env":
            return os.environ.get(rest, "")
        sources = {"params": (request or {}).get("params"), "request": request,
                   "answers": self.answers, "saved": self.saved, "vars": self.vars}
        if root not in sources:
            return None
        value = sources[root]
        for part in rest.split(".") if rest else []:
            if isinstance(value, dict):
                value = value.get(part)
            elif isinstance(value, list) and part.isdigit() and int(part) < len(value):
                value = value[int(part)]
            else:
                return None
        return value

    def fill(self, value, ctx):
        if isinstance(value, str):
            whole = _TEMPLATE.fullmatch(value)
            if whole:
                return self.resolve(whole.group(1), ctx)

            def text_of(match):
                found = self.resolve(match.group(1), ctx)
                if found is None:
                    return ""
                return found if isinstance(found, str) else json.dumps(found)

            return _TEMPLATE.sub(text_of, value)
        if isinstance(value, list):
            return [self.fill(item, ctx) for item in value]
        if isinstance(value, dict):
            return {key: self.fill(item, ctx) for key, item in value.items()}
        return value

    # ------------------------------------------------------------- the loop

    def run(self):
        self.record("scenario", name=self.scenario.get("name"),
                    steps=len(self.scenario.get("steps") or []))
        self.start_reader()
        try:
            self.run_steps(self.scenario.get("steps") or [], Context())
            end = self.scenario.get("end", "serve")
            if end == "exit":
                self.do_exit(int(self.scenario.get("exitCode", 0)))
            elif end == "hang":
                self.hang()
            elif end == "close":
                self.close_output()
                self.wait_eof()
            else:
                self.serve_defaults()
        except EndOfInput:
            pass
        self.finish()

    def finish(self):
        code = int(self.scenario.get("eofExit", 0))
        if self.exit_on_end:
            self.do_exit(code)
        self.record("connection_closed")
        try:
            self.transport.close()
        except OSError:
            pass

    def serve_defaults(self):
        while True:
            _, message = self.next_message()
            self.handle(message, Context())

    def wait_eof(self):
        while True:
            self.next_message()

    def handle(self, message, ctx):
        if not isinstance(message, dict) or not isinstance(message.get("method"), str):
            self.record("ignored", message=message)
            return
        if self.scenario.get("strict"):
            self.record("unexpected", message=message)
            if "id" in message:
                self.reply(message, None, error={
                    "code": -32600, "message": f"standin: unexpected {message['method']}"})
            return
        for index, handler in enumerate(self.scenario.get("handlers") or []):
            if not isinstance(handler, dict) or not self.message_matches(handler, message, "method"):
                continue
            if "times" in handler:
                used = self.handler_uses.get(index, 0)
                if used >= int(handler["times"]):
                    continue
                self.handler_uses[index] = used + 1
            self.record("handler", index=index, method=message.get("method"), id=message.get("id"))
            self.respond(handler, message, ctx)
            return
        self.respond({}, message, ctx)

    @staticmethod
    def message_matches(spec, message, key):
        wanted = spec.get(key)
        if wanted is None or wanted == "*":
            method_ok = True
        elif isinstance(wanted, list):
            method_ok = message.get("method") in wanted
        else:
            method_ok = message.get("method") == wanted
        if not method_ok:
            return False
        if "params" in spec and not common.matches(spec["params"], message.get("params")):
            return False
        if spec.get("notification") is True and "id" in message:
            return False
        if spec.get("notification") is False and "id" not in message:
            return False
        return True

    # --------------------------------------------------------------- replies

    def respond(self, spec, request, parent_ctx):
        ctx = Context(request=request, parent=parent_ctx)
        name = spec.get("as")
        if name:
            self.saved[name] = request
        self.saved[request.get("method")] = request
        self.track_session(request)
        if spec.get("steps"):
            self.run_steps(spec["steps"], ctx)
        has_id = "id" in request
        if spec.get("noReply"):
            self.record("no_reply", method=request.get("method"), id=request.get("id"), name=name)
            return
        delay = float(spec.get("delay", 0) or 0)
        if delay > 0:
            time.sleep(delay)
        if "result" in spec:
            if has_id:
                self.reply(request, spec.get("replyId"), result=self.fill(spec["result"], ctx))
            return
        if "error" in spec:
            if has_id:
                self.reply(request, spec.get("replyId"), error=self.fill(spec["error"], ctx))
            return
        outcome = self.default_response(request, ctx)
        if outcome is not None and has_id:
            kind, value = outcome
            if kind == "error":
                self.reply(request, spec.get("replyId"), error=value)
            else:
                self.reply(request, spec.get("replyId"), result=value)

    def track_session(self, request):
        params = request.get("params")
        if isinstance(params, dict) and isinstance(params.get("sessionId"), str):
            if request.get("method") not in ("session/fork",):
                self.session = params["sessionId"]

    def new_session_id(self):
        if self.session_ids:
            return self.session_ids.pop(0)
        with AgentConnection.shared_lock:
            AgentConnection.session_counter += 1
            number = AgentConnection.session_counter
        prefix = self.scenario.get("sessionIdPrefix", "sess")
        return f"{prefix}-{os.getpid()}-{self.conn_no}-{number}"

    def models_state(self, model=None):
        return {
            "currentModelId": model or self.current_model,
            "availableModels": [{"modelId": m.get("modelId"), "name": m.get("name", m.get("modelId"))}
                                for m in self.models],
        }

    def ext_methods(self):
        methods = self.scenario.get("extMethods")
        return list(DEFAULT_EXT_METHODS if methods is None else methods)

    def initialize_result(self):
        if "initializeResult" in self.scenario:
            return self.scenario["initializeResult"]
        available = []
        for model in self.models:
            entry = {"modelId": model.get("modelId"), "name": model.get("name", model.get("modelId"))}
            if "contextTokens" in model:
                entry["_meta"] = {"totalContextTokens": model["contextTokens"]}
            available.append(entry)
        return {
            "protocolVersion": 1,
            "agentCapabilities": {
                "loadSession": bool(self.scenario.get("loadSession", True)),
                "promptCapabilities": {"image": False, "audio": False, "embeddedContext": True},
            },
            "authMethods": [{"id": "cached_token", "name": "Cached token", "description": None}],
            "agentInfo": {"name": "vorrel", "version": self.agent_version},
            "_meta": {
                "agentVersion": self.agent_version,
                "extMethods": self.ext_methods(),
                "modelState": {"currentModelId": self.current_model, "availableModels": available},
            },
        }

    def default_response(self, request, ctx):
        method = request.get("method")
        params = request.get("params") if isinstance(request.get("params"), dict) else {}
        if "id" not in request:
            return None
        if method == "initialize":
            return "result", self.initialize_result()
        if method == "authenticate":
            return "result", {}
        if method == "session/new":
            session = self.new_session_id()
            self.sessions[session] = {"cwd": params.get("cwd"), "model": self.current_model}
            self.session = session
            return "result", {"sessionId": session, "models": self.models_state(),
                              "modes": {"currentModeId": "default", "availableModes": DEFAULT_MODES}}
        if method == "session/load":
            session = params.get("sessionId")
            if not isinstance(session, str) or not session:
                return "error", {"code": -32602, "message": "Invalid params: sessionId required"}
            if self.scenario.get("loadUnknown") == "error" and session not in self.sessions:
                return "error", {"code": -32002, "message": f"Session not found: {session}"}
            self.sessions.setdefault(session, {"cwd": params.get("cwd"), "model": self.current_model})
            self.session = session
            for update in self.scenario.get("loadReplay") or []:
                self.send_update(self.fill(update, ctx), session)
            return "result", {"sessionId": session, "models": self.models_state()}
        if method == "session/fork" or (method == "_zentari/session/fork" and method in self.ext_methods()):
            session = self.new_session_id()
            self.sessions[session] = {"cwd": params.get("cwd") or params.get("newCwd"),
                                      "model": self.current_model}
            self.session = session
            return "result", {"sessionId": session, "models": self.models_state()}
        if method == "session/prompt":
            return "result", self.default_prompt(request, ctx)
        if method == "session/set_model":
            model = params.get("modelId")
            known = [m.get("modelId") for m in self.models]
            if self.scenario.get("strictModels") and model not in known:
                return "error", {"code": -32602, "message": f"Unknown model: {model}"}
            self.current_model = model
            return "result", {"modelId": model, "models": self.models_state(model)}
        if method == "session/set_mode":
            mode = params.get("modeId")
            allowed = self.scenario.get("modes")
            if isinstance(allowed, list) and mode not in allowed:
                return "error", {"code": -32602, "message": f"Unknown mode: {mode}"}
            return "result", {}
        if method in self.ext_methods():
            if method.endswith("rewind/execute"):
                return "result", {"ok": True, "sessionId": params.get("sessionId"),
                                  "targetPromptIndex": params.get("targetPromptIndex"),
                                  "restoredFiles": bool(params.get("restoreFiles"))}
            if method == "zentari/internal/evict_sessions":
                return "result", {"evicted": params.get("sessionIds") or []}
            return "result", {}
        return "error", {"code": -32601, "message": f"Method not found: {method}"}

    def cancelled_since(self, session, seq):
        return self.cancel_seq.get(session, 0) > seq or self.cancel_any_seq > seq

    @staticmethod
    def new_message_id():
        with AgentConnection.shared_lock:
            AgentConnection.prompt_counter += 1
            return f"msg-{os.getpid()}-{AgentConnection.prompt_counter}"

    def default_prompt(self, request, ctx):
        params = request.get("params") if isinstance(request.get("params"), dict) else {}
        session = params.get("sessionId") if isinstance(params.get("sessionId"), str) else self.current_session(ctx)
        start_seq = self.taken_seq
        ctx.message_id = self.new_message_id()
        text = prompt_text(params)
        reply = self.fill(self.scenario.get("reply", DEFAULT_REPLY), ctx)
        reply = reply if isinstance(reply, str) else json.dumps(reply)
        interval = float(self.scenario.get("chunkInterval", 0.02))
        pieces = []
        if self.scenario.get("thought"):
            pieces.append(("agent_thought_chunk", self.fill(self.scenario["thought"], ctx)))
        count = int(self.scenario.get("replyChunks", 3))
        pieces.extend(("agent_message_chunk", piece) for piece in split_chunks(reply, count))
        stop_reason = "end_turn"
        # An agent that finishes what it was writing before it takes a cancel in keeps streaming
        # for this long after one.
        after_cancel = float(self.scenario.get("streamAfterCancel", 0) or 0)
        cancel_seen = None
        for index, (kind, piece) in enumerate(pieces):
            if index and interval > 0:
                time.sleep(interval)
            if self.cancelled_since(session, start_seq):
                stop_reason = "cancelled"
                cancel_seen = cancel_seen or time.monotonic()
                if time.monotonic() - cancel_seen >= after_cancel:
                    break
            self.send_update({"sessionUpdate": kind, "content": {"type": "text", "text": piece},
                              "messageId": ctx.message_id}, session)
        if self.cancelled_since(session, start_seq):
            stop_reason = "cancelled"
        if self.scenario.get("promptComplete"):
            self.send({"jsonrpc": "2.0", "method": "_zentari/session/prompt_complete",
                       "params": {"sessionId": session, "stopReason": stop_reason}})
        usage = {"inputTokens": len(text) // 4 + 1, "outputTokens": len(reply) // 4 + 1}
        usage["totalTokens"] = usage["inputTokens"] + usage["outputTokens"]
        return {"stopReason": stop_reason, "usage": usage}

    def send_update(self, update, session, method="session/update", meta=None):
        params = {"sessionId": session, "update": update}
        if meta is not None:
            params["_meta"] = meta
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    # ----------------------------------------------------------------- steps

    def run_steps(self, steps, ctx):
        for step in steps:
            self.run_step(step, ctx)

    def run_step(self, step, ctx):
        if not isinstance(step, dict):
            self.record("bad_step", step=step)
            return
        repeat = max(1, int(step.get("repeat", 1)))
        interval = float(step.get("interval", 0) or 0)
        waits_itself = any(key in step for key in ("expect", "respond"))
        if not waits_itself:
            delay = float(step.get("delay", 0) or 0)
            if delay > 0:
                time.sleep(delay)
        for index in range(repeat):
            if index and interval > 0:
                time.sleep(interval)
            ctx.index = index
            self.run_action(step, ctx)

    def run_action(self, step, ctx):
        if "expect" in step:
            return self.step_expect(step, ctx)
        if "respond" in step:
            return self.step_respond(step, ctx)
        for key, method, default in (("permission", "session/request_permission", PERMISSION_DEFAULT),
                                     ("askUser", "_zentari/ask_user_question", ASK_USER_DEFAULT),
                                     ("exitPlan", "_zentari/exit_plan_mode", EXIT_PLAN_DEFAULT)):
            if key in step:
                params = dict(default)
                if key == "permission":
                    params = {"sessionId": "${session}", **params}
                if isinstance(step[key], dict):
                    params.update(step[key])
                return self.step_request(step, step.get("method", method), params, ctx)
        if "request" in step:
            return self.step_request(step, step["request"], step.get("params", {}), ctx)
        if "notify" in step:
            message = {"jsonrpc": "2.0", "method": step["notify"]}
            if "params" in step:
                message["params"] = self.fill(step["params"], ctx)
            return self.send(message)
        for key in UPDATE_SHORTHANDS:
            if key in step:
                return self.step_update(key, step, ctx)
        if "promptComplete" in step:
            value = step["promptComplete"]
            params = {"sessionId": self.fill(step.get("sessionId", "${session}"), ctx)}
            if isinstance(value, dict):
                params.update(self.fill(value, ctx))
            else:
                params["stopReason"] = value if isinstance(value, str) else "end_turn"
            return self.send({"jsonrpc": "2.0",
                              "method": step.get("method", "_zentari/session/prompt_complete"),
                              "params": params})
        if "send" in step:
            value = self.fill(step["send"], ctx)
            return self.send_line(json.dumps(value, ensure_ascii=False, separators=(",", ":")), value)
        if "stdout" in step:
            return self.send_line(self.fill(step["stdout"], ctx))
        if "stderr" in step:
            lines = step["stderr"] if isinstance(step["stderr"], list) else [step["stderr"]]
            for line in lines:
                text = self.fill(line, ctx)
                sys.stderr.write(text + "\n")
                sys.stderr.flush()
                self.record("stderr", text=text)
            return None
        if "sleep" in step:
            time.sleep(float(step["sleep"]))
            return None
        if step.get("stopReading"):
            self.read_gate.clear()
            self.record("stop_reading")
            return None
        if step.get("resumeReading"):
            self.read_gate.set()
            self.record("resume_reading")
            return None
        if step.get("closeStdout") or step.get("close"):
            return self.close_output()
        if "exit" in step:
            return self.do_exit(int(step["exit"]))
        if "signal" in step:
            self.record("signal", signal=step["signal"])
            common.die_by_signal(step["signal"])
        if step.get("hang"):
            return self.hang()
        if step.get("waitEof"):
            return self.wait_eof()
        if "set" in step:
            values = self.fill(step["set"], ctx)
            if isinstance(values, dict):
                if "session" in values:
                    self.session = values.pop("session")
                self.vars.update(values)
            return None
        if "log" in step:
            self.record("log", text=self.fill(step["log"], ctx))
            return None
        if "steps" in step:
            return self.run_steps(step["steps"], ctx)
        self.record("bad_step", step=step)
        return None

    def step_expect(self, step, ctx):
        spec = dict(step)
        timeout = step.get("timeout")
        deadline = time.monotonic() + float(timeout) if timeout is not None else None
        self.record("expect", method=step.get("expect"))
        while True:
            remaining = None if deadline is None else max(0.0, deadline - time.monotonic())
            try:
                _, message = self.next_message(remaining)
            except StepTimeout:
                self.record("expect_timeout", method=step.get("expect"))
                action = step.get("onTimeout", "continue")
                if action == "exit":
                    self.do_exit(int(step.get("timeoutExit", 3)))
                return None
            if isinstance(message, dict) and self.message_matches(spec, message, "expect"):
                self.record("matched", method=message.get("method"), id=message.get("id"))
                # Later steps see the matched request in their templates.
                ctx.last_request = message
                if message.get("method") == "session/prompt":
                    ctx.message_id = self.new_message_id()
                return self.respond(spec, message, ctx)
            self.handle(message, ctx)

    def step_respond(self, step, ctx):
        name = step["respond"]
        request = self.saved.get(name)
        if request is None:
            self.record("respond_unknown", name=name)
            return None
        spec = {k: v for k, v in step.items() if k not in ("respond", "as")}
        return self.respond(spec, request, ctx)

    def step_request(self, step, method, params, ctx):
        explicit = step.get("id")
        with self.pending_lock:
            number = self.next_out_id
            self.next_out_id += 1
        message = {"jsonrpc": "2.0", "method": method}
        if explicit == "none":
            rpc_id = None
        elif explicit == "string":
            rpc_id = str(number)
        elif explicit is not None:
            rpc_id = explicit
        else:
            rpc_id = number
        if rpc_id is not None:
            message["id"] = rpc_id
        message["params"] = self.fill(params, ctx)
        name = step.get("as")
        slot = None
        if rpc_id is not None:
            slot = OutgoingRequest(method, name)
            with self.pending_lock:
                self.pending_out[id_key(rpc_id)] = slot
        self.send(message)
        if slot is None or step.get("wait", True) is False:
            return None
        timeout = step.get("timeout")
        if not slot.event.wait(None if timeout is None else float(timeout)):
            with self.pending_lock:
                self.pending_out.pop(id_key(rpc_id), None)
            self.record("answer_timeout", method=method, id=rpc_id, name=name)
            if step.get("onTimeout") == "exit":
                self.do_exit(int(step.get("timeoutExit", 3)))
            return None
        if slot.response is None:
            raise EndOfInput()
        return None

    def step_update(self, key, step, ctx):
        value = self.fill(step[key], ctx)
        session = self.fill(step.get("sessionId", "${session}"), ctx)
        method = step.get("method", "session/update")
        meta = self.fill(step["meta"], ctx) if "meta" in step else None
        message_id = step.get("messageId", ctx.message_id or "msg-0")
        if key == "chunks":
            pieces = value if isinstance(value, list) else [value]
            interval = float(step.get("chunkInterval", 0.02))
            for index, piece in enumerate(pieces):
                if index and interval > 0:
                    time.sleep(interval)
                self.send_update({"sessionUpdate": "agent_message_chunk",
                                  "content": {"type": "text", "text": piece},
                                  "messageId": message_id}, session, method, meta)
            return None
        if key == "chunk":
            update = {"sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": value},
                      "messageId": message_id}
        elif key == "thought":
            update = {"sessionUpdate": "agent_thought_chunk", "content": {"type": "text", "text": value},
                      "messageId": message_id}
        elif key == "toolCall":
            update = {"sessionUpdate": "tool_call", "toolCallId": "tool-1", "title": "Run shell command",
                      "kind": "execute", "status": "pending"}
            update.update(value if isinstance(value, dict) else {"title": str(value)})
            self.last_tool_call_id = update.get("toolCallId", self.last_tool_call_id)
        elif key == "toolCallUpdate":
            update = {"sessionUpdate": "tool_call_update", "toolCallId": self.last_tool_call_id,
                      "status": "completed"}
            update.update(value if isinstance(value, dict) else {"status": str(value)})
        elif key == "plan":
            update = {"sessionUpdate": "plan"}
            update.update(value if isinstance(value, dict) else {"entries": value})
        elif key == "usage":
            update = {"sessionUpdate": "usage"}
            if isinstance(value, dict) and "sessionUpdate" in value:
                update = dict(value)
            else:
                update["usage"] = value
        elif key == "compaction":
            update = {"sessionUpdate": "compaction"}
            update.update(value if isinstance(value, dict) else {})
        elif key == "retry":
            update = {"sessionUpdate": "retry_state", "attempt": 1, "max_retries": 15,
                      "reason": "rate limited (429)", "type": "retrying"}
            update.update(value if isinstance(value, dict) else {})
        else:
            update = value
        return self.send_update(update, session, method, meta)

    # ----------------------------------------------------------------- ends

    def close_output(self):
        with self.write_lock:
            self.output_closed = True
            try:
                self.transport.close_write()
            except OSError:
                pass
        self.record("close_output")

    def do_exit(self, code):
        self.record("exit", code=code)
        try:
            sys.stderr.flush()
        except (OSError, ValueError):
            pass
        os._exit(code)

    def hang(self):
        self.record("hang")
        while True:
            time.sleep(3600)


# ----------------------------------------------------------------- transports

class StdioTransport:
    def wait_readable(self, timeout):
        readable, _, _ = select.select([0], [], [], timeout)
        return bool(readable)

    def read_some(self, size):
        return os.read(0, size)

    def write(self, data):
        view = memoryview(data)
        while view:
            written = os.write(1, view)
            view = view[written:]

    def close_write(self):
        os.close(1)

    def close(self):
        pass


class SocketTransport:
    def __init__(self, sock):
        self.sock = sock

    def wait_readable(self, timeout):
        readable, _, _ = select.select([self.sock], [], [], timeout)
        return bool(readable)

    def read_some(self, size):
        try:
            return self.sock.recv(size)
        except ConnectionResetError:
            return b""

    def write(self, data):
        self.sock.sendall(data)

    def close_write(self):
        import socket
        self.sock.shutdown(socket.SHUT_WR)

    def close(self):
        self.sock.close()


def install_signal_records(transcript):
    """Records SIGTERM/SIGINT before dying of them (SIGKILL cannot be seen)."""
    def on_signal(number, _frame):
        transcript.record("killed", signal=number)
        signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, on_signal)
