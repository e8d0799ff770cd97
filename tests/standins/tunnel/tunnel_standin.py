"""Stand-in for `cloudflared` and `docker` in the mirror's tunnel tests.

The program's name picks the part it plays. Its behaviour comes from the JSON file named by
VORREL_TUNNEL_STANDIN:
  {"cloudflared": RUN, "docker": {"info": "ok"|"fail"|"hang", "ps": "<listing>", "ps_fail": bool,
   "rm_fail": bool, "run": RUN, "run_http2": RUN}}
where RUN is {"lines": ["...", ...], "stream": "stdout"|"stderr", "then": "hang"|"exit",
"exit_code": 0, "ignore_term": bool}. Every call's argv and every signal received is appended as
one JSON line (with a monotonic time stamp) to the file named by VORREL_TUNNEL_RECORD.
"""
import json
import os
import signal
import sys
import time


def record(entry):
    path = os.environ.get("VORREL_TUNNEL_RECORD")
    if not path:
        return
    entry["t"] = time.monotonic()
    entry["pid"] = os.getpid()
    with open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(entry) + "\n")


def config():
    path = os.environ.get("VORREL_TUNNEL_STANDIN")
    if not path:
        return {}
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def play(run, prog):
    def on_term(signum, _frame):
        record({"prog": prog, "signal": "SIGTERM"})
        if not run.get("ignore_term"):
            sys.exit(143)

    signal.signal(signal.SIGTERM, on_term)
    out = sys.stderr if run.get("stream", "stderr") == "stderr" else sys.stdout
    for line in run.get("lines", []):
        out.write(line + "\n")
        out.flush()
    if run.get("then", "hang") == "hang":
        while True:
            time.sleep(0.05)
    sys.exit(run.get("exit_code", 0))


def main(prog):
    args = sys.argv[1:]
    record({"prog": prog, "argv": args})
    cfg = config()
    if prog == "cloudflared":
        play(cfg.get("cloudflared", {}), prog)
    d = cfg.get("docker", {})
    cmd = args[0] if args else ""
    if cmd == "info":
        mode = d.get("info", "ok")
        if mode == "hang":
            while True:
                time.sleep(0.05)
        sys.exit(0 if mode == "ok" else 1)
    if cmd == "ps":
        if d.get("ps_fail"):
            sys.exit(1)
        sys.stdout.write(d.get("ps", ""))
        sys.exit(0)
    if cmd == "rm":
        sys.exit(1 if d.get("rm_fail") else 0)
    if cmd == "run":
        play(d.get("run_http2" if "http2" in args else "run", {}), prog)
    sys.exit(2)

