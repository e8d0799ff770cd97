"""Helpers shared by the stand-ins' own tests."""

import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.realpath(__file__))
STANDINS = os.path.dirname(HERE)
REPO = os.path.dirname(os.path.dirname(STANDINS))
FAKES = os.path.join(REPO, "tests", "fakes")
VORREL = os.path.join(STANDINS, "vorrel")

for path in (os.path.join(STANDINS, "lib"), FAKES):
    if path not in sys.path:
        sys.path.insert(0, path)

# The interpreter the stand-ins must run with (Debian's), when present.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


class StandinCase(unittest.TestCase):
    """Gives each test a temporary root, HOME, transcript and environment."""

    def setUp(self):
        # Sockets go below the root (a leader's in HOME/.vorrel): below a temporary folder too deep
        # for a socket address the root is a folder of the test's own in /tmp.
        base = tempfile.gettempdir()
        if len(os.path.join(base, "vorrel-standin-test-xxxxxxxx", "home", ".vorrel", "leader.sock")) > 107:
            base = "/tmp"
        self.root = tempfile.mkdtemp(prefix="vorrel-standin-test-", dir=base)
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.transcript_path = os.path.join(self.root, "transcript.jsonl")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("VORREL_")}
        # `#!/usr/bin/env python3` in the stand-ins must find Debian's python
        # (not a slow version-manager shim): a python3 link comes right after them.
        bin_dir = os.path.join(self.root, "bin")
        os.makedirs(bin_dir)
        os.symlink(PYTHON, os.path.join(bin_dir, "python3"))
        self.env["PATH"] = os.pathsep.join([STANDINS, bin_dir, os.environ.get("PATH", "")])
        self.env["HOME"] = self.home
        self.env["VORREL_STANDIN_TRANSCRIPT"] = self.transcript_path
        self.env["VORREL_STANDIN_STATE_DIR"] = os.path.join(self.root, "state")
        self.processes = []

    def tearDown(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
            process.wait(timeout=10)
            for stream in (process.stdin, process.stdout, process.stderr):
                if stream:
                    stream.close()
        for leader in self.leader_pids():
            try:
                os.kill(leader, 9)
            except OSError:
                pass
        shutil.rmtree(self.root, ignore_errors=True)

    def leader_pids(self):
        pids = []
        for folder, _, files in os.walk(os.path.join(self.root, "state")):
            if os.path.basename(folder) == "leaders":
                for name in files:
                    if name.endswith(".json"):
                        pids.append(int(name[:-5]))
        return pids

    # ------------------------------------------------------------ writing

    def write_json(self, name, value):
        path = os.path.join(self.root, name)
        with open(path, "w", encoding="utf-8") as handle:
            json.dump(value, handle)
        return path

    def use_scenario(self, scenario):
        self.env["VORREL_STANDIN_SCENARIO"] = self.write_json("scenario.json", scenario)

    def use_config(self, config):
        self.env["VORREL_STANDIN_CONFIG"] = self.write_json("config.json", config)

    # ------------------------------------------------------------ running

    def run_tool(self, args, input_text=None, timeout=30, cwd=None):
        return subprocess.run(args, env=self.env, input=input_text, capture_output=True, text=True,
                              timeout=timeout, cwd=cwd or self.root)

    def spawn(self, args, cwd=None, stderr=subprocess.PIPE):
        process = subprocess.Popen(args, env=self.env, cwd=cwd or self.root, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=stderr)
        self.processes.append(process)
        return process

    def agent(self, extra_args=(), cwd=None):
        args = [VORREL, "--no-auto-update", "--permission-mode", "default", "--no-memory", "agent",
                "--no-leader", *extra_args, "stdio"]
        return LineClient(self.spawn(args, cwd=cwd))

    # --------------------------------------------------------- transcript

    def transcript(self):
        records = []
        if not os.path.exists(self.transcript_path):
            return records
        with open(self.transcript_path, "r", encoding="utf-8") as handle:
            for line in handle:
                try:
                    records.append(json.loads(line))
                except ValueError:
                    pass
        return records

    def events(self, name, program="vorrel"):
        return [r for r in self.transcript() if r["event"] == name and r["program"] == program]

    def wait_for(self, predicate, timeout=10.0, message="condition"):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            value = predicate()
            if value:
                return value
            time.sleep(0.02)
        self.fail(f"timed out waiting for {message}")


class LineClient:
    """The client side of one JSON-RPC line connection to a process or socket."""

    def __init__(self, process=None, sock=None):
        self.process = process
        self.sock = sock
        self.lines = queue.Queue()
        self.next_id = 1
        if process is not None:
            self.writer = process.stdin
            reader = process.stdout
        else:
            self.writer = sock.makefile("wb")
            reader = sock.makefile("rb")
        threading.Thread(target=self._read, args=(reader,), daemon=True).start()

    def _read(self, reader):
        for raw in iter(reader.readline, b""):
            self.lines.put(raw.decode("utf-8").rstrip("\n"))
        self.lines.put(None)

    def send_raw(self, line):
        self.writer.write((line + "\n").encode("utf-8"))
        self.writer.flush()

    def send(self, message):
        self.send_raw(json.dumps(message, separators=(",", ":"), sort_keys=True))

    def request(self, method, params=None, rpc_id=None):
        if rpc_id is None:
            rpc_id = self.next_id
            self.next_id += 1
        self.send({"jsonrpc": "2.0", "id": rpc_id, "method": method, "params": params or {}})
        return rpc_id

    def notify(self, method, params):
        self.send({"jsonrpc": "2.0", "method": method, "params": params})

    def read_line(self, timeout=10.0):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("no line from the stand-in in time")

    def read(self, timeout=10.0):
        line = self.read_line(timeout)
        if line is None:
            raise AssertionError("the stand-in closed its output")
        return json.loads(line)

    def read_until_response(self, rpc_id, timeout=10.0):
        """Returns (response, messages seen before it)."""
        seen = []
        deadline = time.monotonic() + timeout
        while True:
            message = self.read(max(0.01, deadline - time.monotonic()))
            if "method" not in message and message.get("id") == rpc_id:
                return message, seen
            seen.append(message)

    def call(self, method, params=None, rpc_id=None, timeout=10.0):
        rpc_id = self.request(method, params, rpc_id)
        response, _ = self.read_until_response(rpc_id, timeout)
        return response

    def close(self):
        self.writer.close()

    def expect_eof(self, timeout=10.0):
        line = self.read_line(timeout)
        if line is not None:
            raise AssertionError(f"expected end of output, got {line!r}")
