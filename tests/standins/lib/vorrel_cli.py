"""Command-line surface of the vorrel stand-in: argv dispatch and the
built-in answers of every subcommand. The agent itself is acp_agent."""

import base64
import hashlib
import io
import json
import os
import re
import select
import signal
import socket
import stat
import sys
import tarfile
import threading
import time
import tomllib
import urllib.parse

import acp_agent
import home_skills
import models_cache
import plugins_cli
import title_answer
import standin_common as common

DEFAULT_VERSION_LINE = "vorrel 0.2.151 (abc1234)"

VALUE_OPTIONS = {
    "--compaction-mode", "--compaction-detail", "--permission-mode", "--sandbox", "--max-turns",
    "--background-wait-timeout", "--json-schema", "--rules", "--system-prompt-override", "--tools",
    "--disallowed-tools", "--agent", "--agents", "--agent-profile", "--model", "--reasoning-effort",
    "--effort", "--plugin-dir", "--leader-socket", "--pid", "-o", "--output", "-p",
    "--output-format", "--listen", "--port-file", "--bind", "--secret", "--secret-file", "--remote",
    "--workspace",
    "--client-id", "--client-secret", "--api-key", "--api-secret", "--access-token",
    "--access-token-secret", "--state", "--limit", "--scope", "--cwd", "--name", "--channel",
}
VALUE_OPTIONS_AFTER = {"update": ["--version"]}

GENERAL_HELP = """vorrel (test stand-in) - coding agent CLI

Usage: vorrel [OPTIONS] <COMMAND>

Commands:
  agent        Run the agent (stdio, leader, serve)
  leader       Manage the shared leader process (list, info, kill)
  update       Check for or install updates
  trace        Export a session trace
  login        Sign in
  logout       Sign out
  plugin       Manage plugins
  marketplace  Manage plugin marketplaces
  mcp          Manage MCP servers
  doctor       Diagnose the installation
  inspect      Show what the agent sees in a project
  worktree     Worktree database
  memory       Agent memory

Options:
  -p <PROMPT>  Run one prompt without interaction
  --version    Print the version
"""

AGENT_HELP = """Run the agent

Usage: vorrel agent [OPTIONS] <COMMAND>

Commands:
  stdio   Speak the Agent Client Protocol on standard input and output
  leader  Run the shared leader process
  serve   Serve the agent over WebSocket
"""

LEADER_HELP = """Manage the shared leader process

Usage: vorrel leader <COMMAND>

Commands:
  list  List running leader processes
  info  Show details of the leader process
  kill  Stop leader processes
"""

AGENT_LEADER_HELP = """Run the shared leader process that agents attach to

Usage: vorrel agent leader [OPTIONS]

Options:
  --leader-socket <PATH>     Unix socket of the leader process
  --no-exit-on-disconnect    Keep running when the last agent disconnects
  --no-auto-update           Do not update automatically
"""

SERVE_HELP = """Serve the agent over WebSocket

Usage: vorrel agent serve [OPTIONS]

Options:
  --bind <HOST:PORT>  Address to listen on [default: 127.0.0.1:2419]
  --secret <SECRET>   Shared secret that clients present as server-key
  --remote <URL>      Attach to an upstream serve (proxy mode, ws:// or wss://)
"""


def serve_help(secret_from):
    """The serve help of a CLI that takes its secret on the command line only, or also from the
    environment ("env") or a file ("file")."""
    if secret_from == "env":
        return SERVE_HELP + "\nEnvironment:\n  VORREL_AGENT_SECRET  The shared secret (instead of --secret)\n"
    if secret_from == "file":
        return SERVE_HELP.replace(
            "  --remote", "  --secret-file <PATH>  File holding the shared secret\n  --remote")
    return SERVE_HELP


class Cli:
    def __init__(self, argv):
        self.argv = list(argv)
        self.transcript = common.Transcript("vorrel")
        self.words, self.options = common.positional_words(self.argv, VALUE_OPTIONS, VALUE_OPTIONS_AFTER)
        self.config, self.config_path = common.load_config("vorrel")

    # ----------------------------------------------------------- utilities

    def opt(self, name, default=None):
        value = self.options.get(name, default)
        if isinstance(value, list):
            return value[-1]
        return value

    def has(self, name):
        return name in self.options

    def out(self, text):
        sys.stdout.write(text if text.endswith("\n") else text + "\n")
        sys.stdout.flush()

    def err(self, text):
        sys.stderr.write(text if text.endswith("\n") else text + "\n")
        sys.stderr.flush()

    def out_json(self, value):
        self.out(json.dumps(value))

    def version_line(self):
        if os.environ.get("VORREL_STANDIN_VERSION"):
            return os.environ["VORREL_STANDIN_VERSION"]
        installed = os.path.join(common.state_dir(), "vorrel-installed-version")
        if os.path.exists(installed):
            with open(installed, "r", encoding="utf-8") as handle:
                pinned = handle.read().strip()
            if pinned:
                return f"vorrel {pinned} (abc1234)"
        return self.config.get("version") or DEFAULT_VERSION_LINE

    def version(self):
        match = re.search(r"\d+\.\d+\.\d+[0-9A-Za-z.+-]*", self.version_line())
        return match.group(0) if match else acp_agent.DEFAULT_AGENT_VERSION

    def vorrel_home(self):
        return os.environ.get("VORREL_HOME") or os.path.join(os.path.expanduser("~"), ".vorrel")

    def auth_path(self):
        return os.path.join(self.vorrel_home(), "auth.json")

    # ------------------------------------------------------------ dispatch

    def main(self):
        acp_agent.install_signal_records(self.transcript)
        self.transcript.record_start(self.argv, words=self.words, options=self.options)
        index, rule = common.find_rule(self.config.get("commands"), self.argv, self.words,
                                       self.config_path, "vorrel")
        if rule is not None:
            self.transcript.record("rule", index=index)
            code = common.canned_output(rule, self.transcript, {
                "version": self.version(), "cwd": os.getcwd(), "home": self.vorrel_home()})
            if code is not None:
                return code
        code = self.dispatch()
        self.transcript.record("exit", code=code)
        return code

    def dispatch(self):
        words = self.words
        if not words and self.has("--version"):
            self.out(self.version_line())
            return 0
        if self.has("-p"):
            return self.headless()
        if self.has("--listen"):
            return self.listen_tcp()
        if not words:
            if self.has("--help") or self.has("-h"):
                self.out(GENERAL_HELP)
                return 0
            self.err("error: a subcommand is required (vorrel stand-in)\n\n" + GENERAL_HELP)
            return 2
        head = words[0]
        handler = {
            "agent": self.cmd_agent, "leader": self.cmd_leader, "update": self.cmd_update,
            "trace": self.cmd_trace, "login": self.cmd_login, "logout": self.cmd_logout,
            "plugin": self.cmd_plugin, "marketplace": self.cmd_marketplace, "mcp": self.cmd_mcp,
            "doctor": self.cmd_doctor, "inspect": self.cmd_inspect, "worktree": self.cmd_worktree,
            "memory": self.cmd_memory, "setup": self.cmd_setup, "help": self.cmd_help,
            "export": self.cmd_export,
        }.get(head)
        if handler is None:
            self.err(f"error: unrecognized subcommand '{head}'")
            return 2
        return handler()

    def cmd_help(self):
        self.out(GENERAL_HELP)
        return 0

    # ---------------------------------------------------------------- agent

    def cmd_agent(self):
        sub = self.words[1] if len(self.words) > 1 else None
        if sub == "leader":
            if self.has("--help"):
                self.out(AGENT_LEADER_HELP)
                return 0
            return run_leader(self)
        if sub == "serve":
            if self.has("--help"):
                self.out(serve_help(self.config.get("serveSecretFrom")))
                return 0
            return run_serve(self)
        if sub == "stdio" or self.words[-1] == "stdio":
            return self.agent_stdio()
        if self.has("--help") or sub is None:
            self.out(AGENT_HELP)
            return 0 if self.has("--help") else 2
        self.err(f"error: unrecognized subcommand '{sub}'")
        return 2

    def scenario_path(self):
        return os.environ.get(common.SCENARIO_ENV) or None

    def load_scenario(self, connection_index=None):
        path = self.scenario_path()
        if path:
            return acp_agent.load_scenario(path, self.transcript, connection_index)
        inline = self.config.get("scenario")
        return dict(inline) if isinstance(inline, dict) else {}

    def agent_stdio(self):
        scenario = self.load_scenario()
        models_cache.write_once(self.vorrel_home(), scenario.get("models") or acp_agent.DEFAULT_MODELS)
        connection = acp_agent.AgentConnection(acp_agent.StdioTransport(), scenario, self.transcript,
                                               conn_no=0, agent_version=self.version())
        connection.run()
        return 0

    def listen_tcp(self):
        host, port = split_host_port(self.opt("--listen"))
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        server = socket.socket(family, socket.SOCK_STREAM)
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind((host, port))
        server.listen(16)
        port = server.getsockname()[1]
        announce_listen(self, host, port)
        once = self.has("--once")
        watch_stdin_eof(self.transcript)
        number = 0
        while True:
            client, address = server.accept()
            client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            number += 1
            self.transcript.record("accept", conn=number, peer=list(address[:2]))
            scenario = self.load_scenario(connection_index=number - 1)
            connection = acp_agent.AgentConnection(acp_agent.SocketTransport(client), scenario,
                                                   self.transcript, conn_no=number,
                                                   agent_version=self.version(), exit_on_end=once)
            threading.Thread(target=connection.run, name=f"conn-{number}", daemon=True).start()

    # ------------------------------------------------------------- headless

    def headless(self):
        prompt = self.opt("-p") or ""
        if prompt == "-":
            prompt = sys.stdin.read()
        if "headlessReply" not in self.config and title_answer.is_title_request(prompt):
            reply = title_answer.title_for(prompt)
        else:
            reply = self.config.get("headlessReply", "Stand-in headless reply: ${prompt}")
        reply = reply.replace("${prompt}", prompt.strip()[:200])
        if self.opt("--output-format") == "json":
            self.out_json({"result": reply, "stopReason": "end_turn"})
        else:
            self.out(reply)
        return 0

    # --------------------------------------------------------------- leader

    def cmd_leader(self):
        sub = self.words[1] if len(self.words) > 1 else None
        if self.has("--help") or sub is None:
            self.out(LEADER_HELP)
            return 0 if self.has("--help") else 2
        leaders = live_leaders()
        if sub == "list":
            items = [leader_entry(item) for item in leaders]
            if self.has("--json"):
                self.out_json({"leaders": items})
            else:
                for item in items:
                    self.out(f"{item['pid']}\t{item['socket_path']}\t{item['version']}")
            return 0
        if sub == "info":
            pid = self.opt("--pid")
            if pid is not None:
                leaders = [item for item in leaders if str(item.get("pid")) == str(pid)]
            if not leaders:
                self.err("error: no leader process is running")
                return 1
            info = leader_entry(leaders[0])
            info["uptime_ms"] = int((time.time() - float(leaders[0].get("started", time.time()))) * 1000)
            info["protocol_version"] = "1"
            info["active_tool_calls"] = 0
            if self.has("--json"):
                self.out_json({"info": info})
            else:
                self.out("\n".join(f"{k}: {v}" for k, v in info.items()))
            return 0
        if sub == "kill":
            pid = self.opt("--pid")
            killed = []
            for item in leaders:
                if pid is not None and str(item.get("pid")) != str(pid):
                    continue
                try:
                    os.kill(int(item["pid"]), signal.SIGTERM)
                    killed.append(int(item["pid"]))
                except (OSError, ValueError):
                    pass
            if self.has("--json"):
                self.out_json({"killed": killed})
            else:
                self.out(f"Stopped {len(killed)} leader process(es).")
            return 0
        self.err(f"error: unrecognized subcommand '{sub}'")
        return 2

    # --------------------------------------------------------------- update

    def cmd_update(self):
        settings = self.config.get("updateCheck") or {}
        current = self.version()
        latest = settings.get("latestVersion", current)
        if self.has("--check"):
            result = {"currentVersion": current, "latestVersion": latest,
                      "channel": "alpha" if self.has("--alpha") else "stable",
                      "installer": "standin", "updateAvailable": latest != current, "autoUpdate": True}
            result.update(settings)
            if self.has("--json"):
                self.out_json(result)
            else:
                self.out(f"Current {current}, latest {latest}")
            return 0
        target = self.opt("--version") or latest
        if not isinstance(target, str) or not target:
            target = current
        with open(os.path.join(common.state_dir(), "vorrel-installed-version"), "w", encoding="utf-8") as fh:
            fh.write(target + "\n")
        self.out(f"Updated to {target}.")
        return 0

    # ---------------------------------------------------------------- trace

    def cmd_trace(self):
        if len(self.words) < 2:
            self.err("error: the following required arguments were not provided: <SESSION_ID>")
            return 2
        session = self.words[1]
        path = self.opt("-o") or self.opt("--output") or os.path.join(
            common.state_dir(), f"trace-{session}.tar.gz")
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        payload = json.dumps({"sessionId": session, "cwd": os.getcwd(), "standin": True}).encode()
        with tarfile.open(path, "w:gz") as archive:
            info = tarfile.TarInfo(name=f"trace/{session}.json")
            info.size = len(payload)
            info.mtime = int(time.time())
            archive.addfile(info, io.BytesIO(payload))
        if self.has("--local"):
            result = {"uploaded": False, "status": "ok", "local_path": path, "session_id": session}
        else:
            result = {"uploaded": True, "status": "uploaded", "local_path": path, "session_id": session,
                      "remote_url": f"https://traces.standin.invalid/{session}"}
        if self.has("--json"):
            self.out_json(result)
        else:
            self.out(f"Trace written to {path}")
        return 0

    def cmd_export(self):
        # `export SESSION FILE`: the session's transcript as Markdown in FILE (config
        # `exportMarkdown`, "${session}" filled in).
        if len(self.words) < 3:
            self.err("error: the following required arguments were not provided: <SESSION_ID> <FILE>")
            return 2
        session, path = self.words[1], self.words[2]
        text = self.config.get("exportMarkdown", "# Session ${session}\n\nStand-in transcript.\n")
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(text.replace("${session}", session))
        return 0

    # --------------------------------------------------------- login/logout

    def write_auth(self, code):
        # The CLI keeps one credentials entry per sign-in, under the user's id.
        expires = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 3600))
        auth = {"standin-user": {"access_token": f"standin-access-{code}",
                                 "refresh_token": "standin-refresh",
                                 "email": "standin@example.invalid", "user_id": "standin-user",
                                 "expires_at": expires}}
        auth.update(self.config.get("authJson") or {})
        os.makedirs(os.path.dirname(self.auth_path()), exist_ok=True)
        with open(self.auth_path(), "w", encoding="utf-8") as handle:
            json.dump(auth, handle)
        self.transcript.record("auth_written", path=self.auth_path())

    def cmd_login(self):
        if self.has("--oauth2") or self.has("--tokens"):
            self.write_auth("tokens")
            self.out("Signed in.")
            return 0
        url = self.config.get("loginUrl", "https://auth.standin.invalid/device?user_code=STAND-1234")
        code = self.config.get("loginCode", "STAND-1234")
        self.out("Open this address in your browser to sign in:")
        self.out(url)
        self.out(f"Code: {code}")
        if self.has("--device-auth"):
            time.sleep(float(self.config.get("loginDelay", 0.2)))
            self.write_auth(code)
            self.out("Signed in as standin@example.invalid")
            return 0
        self.out("Paste the code shown in the browser:")
        timeout = float(self.config.get("loginStdinTimeout", 120))
        ready, _, _ = select.select([sys.stdin], [], [], timeout)
        pasted = sys.stdin.readline().strip() if ready else ""
        self.transcript.record("login_code", code=pasted)
        if not pasted:
            self.err("error: sign-in cancelled (no code)")
            return 1
        self.write_auth(pasted)
        self.out("Signed in as standin@example.invalid")
        return 0

    def cmd_logout(self):
        try:
            os.remove(self.auth_path())
        except FileNotFoundError:
            pass
        self.out("Logged out.")
        return 0

    # ------------------------------------------------------ other commands

    def simple_ok(self, group, json_value=None, text="ok"):
        if self.has("--json") and json_value is not None:
            self.out_json(json_value)
        else:
            self.out(text)
        return 0

    def cmd_plugin(self):
        return plugins_cli.run(self)

    def cmd_marketplace(self):
        return plugins_cli.marketplace(self, self.words[1:])

    def configured_mcp_servers(self):
        """The [mcp_servers.*] tables of the agent home's config.toml, sorted by name."""
        path = os.path.join(self.vorrel_home(), "config.toml")
        try:
            with open(path, "rb") as handle:
                tables = tomllib.load(handle).get("mcp_servers") or {}
        except (OSError, tomllib.TOMLDecodeError):
            return []
        servers = []
        for name in sorted(tables):
            table = tables[name]
            if not isinstance(table, dict) or not (table.get("command") or table.get("url")):
                continue
            server = {"name": name}
            for key in ("command", "args", "env", "url", "headers", "transport", "enabled"):
                if key in table:
                    server[key] = table[key]
            server.setdefault("transport", "http" if "url" in table else "stdio")
            servers.append(server)
        return servers

    def cmd_mcp(self):
        sub = self.words[1] if len(self.words) > 1 else "list"
        if sub == "list":
            servers = self.configured_mcp_servers()
            text = "\n".join(s["name"] for s in servers) or "No MCP servers configured."
            return self.simple_ok("mcp", servers, text)
        if sub == "doctor":
            # here, not at the top: it brings in the HTTP client, a sixth of every start's time
            import mcp_cli

            return mcp_cli.doctor(self)
        return self.simple_ok("mcp", {"ok": True, "command": sub}, f"mcp {sub}: ok")

    def cmd_doctor(self):
        report = {"ok": True, "version": self.version(),
                  "checks": [{"name": "install", "ok": True}, {"name": "auth",
                                                               "ok": os.path.exists(self.auth_path())}]}
        return self.simple_ok("doctor", report, "All checks passed.")

    def cmd_inspect(self):
        report = {"version": self.version(), "channel": "stable", "projectRoot": os.getcwd(),
                  "instructions": [], "plugins": [], "skills": home_skills.home_skills(self.vorrel_home()),
                  "mcpServers": [{"name": s["name"], "transport": s["transport"],
                                  "target": s.get("url") or " ".join([s.get("command", "")] + list(s.get("args") or [])).strip(),
                                  "vendor": "config", "compatibilityStatus": "compatible"}
                                 for s in self.configured_mcp_servers()],
                  "agents": [],
                  "hooks": [], "configSources": [], "permissions": [], "trust": {"trusted": True},
                  "models": []}
        report.update(self.config.get("inspect") or {})
        return self.simple_ok("inspect", report, json.dumps(report))

    def cmd_worktree(self):
        if self.words[1:2] == ["list"]:
            return self.worktree_list()
        if self.words[1:2] != ["db"] or len(self.words) < 3:
            self.err("error: unrecognized subcommand (expected: worktree db path|stats|rebuild)")
            return 2
        sub = self.words[2]
        if sub == "path":
            self.out(os.path.join(self.vorrel_home(), "worktrees.sqlite"))
            return 0
        if sub == "stats":
            return self.simple_ok("worktree", {"total": 0, "alive": 0, "dead": 0, "dbSize": "0 B",
                                               "dbSizeBytes": 0}, "total 0, alive 0, dead 0")
        if sub == "rebuild":
            return self.simple_ok("worktree", {"discovered": 0, "registered": 0, "alreadyTracked": 0},
                                  "Discovered 0 worktrees, registered 0, already tracked 0.")
        self.err(f"error: unrecognized subcommand '{sub}'")
        return 2

    def worktree_list(self):
        """The worktrees the CLI made: the config's "worktrees" list, else the folders under
        $VORREL_HOME/worktrees/<repo>/<name>."""
        entries = self.config.get("worktrees")
        if entries is None:
            entries = []
            area = os.path.join(self.vorrel_home(), "worktrees")
            for repo in sorted(os.listdir(area)) if os.path.isdir(area) else []:
                for name in sorted(os.listdir(os.path.join(area, repo))):
                    path = os.path.join(area, repo, name)
                    if os.path.isdir(path):
                        entries.append({"id": name, "path": path, "kind": "manual",
                                        "repo_name": repo, "branch": name})
        repo = self.opt("--repo")
        if isinstance(repo, str) and repo:
            entries = [e for e in entries if e.get("repo_name") == repo]
        if self.has("--json"):
            self.out_json({"worktrees": entries})
            return 0
        lines = ["ID  TYPE  BRANCH  PATH"] + [
            f"{e.get('id', '')}  {e.get('kind', 'manual')}  {e.get('branch', '')}  {e.get('path', '')}"
            for e in entries]
        self.out("\n".join(lines))
        return 0

    def cmd_memory(self):
        self.out("Memory cleared.")
        return 0

    def cmd_setup(self):
        return self.simple_ok("setup", {"ok": True}, "Setup complete.")


# ------------------------------------------------------------------ helpers

def split_host_port(text):
    text = (text or "").strip()
    if text.startswith("["):
        host, _, rest = text[1:].partition("]")
        return host, int(rest.lstrip(":") or 0)
    host, _, port = text.rpartition(":")
    return host or "127.0.0.1", int(port or 0)


def announce_listen(cli, host, port):
    cli.transcript.record("listen", host=host, port=port)
    port_file = cli.opt("--port-file")
    if port_file:
        with open(port_file + ".tmp", "w", encoding="utf-8") as handle:
            handle.write(f"{port}\n")
        os.replace(port_file + ".tmp", port_file)
    shown = f"[{host}]" if ":" in host else host
    sys.stdout.write(json.dumps({"listening": f"{shown}:{port}", "host": host, "port": port,
                                 "pid": os.getpid()}) + "\n")
    sys.stdout.flush()


def watch_stdin_eof(transcript):
    """Long-running modes end when the pipe on standard input closes, so a
    test that dies does not leave them behind."""
    try:
        mode = os.fstat(0).st_mode
    except OSError:
        return
    if not (stat.S_ISFIFO(mode) or stat.S_ISSOCK(mode)):
        return

    def watch():
        while True:
            try:
                data = os.read(0, 4096)
            except OSError:
                data = b""
            if not data:
                transcript.record("stdin_closed")
                os._exit(0)

    threading.Thread(target=watch, name="stdin-watch", daemon=True).start()


# ------------------------------------------------------------------ leaders

def leaders_dir():
    path = os.path.join(common.state_dir(), "leaders")
    os.makedirs(path, exist_ok=True)
    return path


def live_leaders():
    found = []
    folder = leaders_dir()
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".json"):
            continue
        path = os.path.join(folder, name)
        try:
            entry = common.load_json_file(path)
            os.kill(int(entry["pid"]), 0)
        except (OSError, ValueError, KeyError):
            try:
                os.remove(path)
            except OSError:
                pass
            continue
        found.append(entry)
    return found


def leader_entry(item):
    return {"pid": int(item["pid"]), "socket_path": item.get("socket_path"),
            "lock_path": item.get("lock_path"), "version": item.get("version"),
            "classification": item.get("classification", "current")}


def run_leader(cli):
    home = os.path.expanduser("~")
    sock_path = (cli.opt("--leader-socket") or os.environ.get("VORREL_LEADER_SOCKET")
                 or os.path.join(home, ".vorrel", "leader.sock"))
    os.makedirs(os.path.dirname(os.path.abspath(sock_path)), exist_ok=True)
    if os.path.exists(sock_path):
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.connect(sock_path)
            probe.close()
            cli.err(f"leader already running at {sock_path}")
            return 0
        except OSError:
            os.remove(sock_path)
        finally:
            probe.close()
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(sock_path)
    server.listen(8)
    server.settimeout(1.0)
    lock_path = sock_path + ".lock"
    with open(lock_path, "w", encoding="utf-8") as handle:
        handle.write(f"{os.getpid()}\n")
    entry_path = os.path.join(leaders_dir(), f"{os.getpid()}.json")
    with open(entry_path, "w", encoding="utf-8") as handle:
        json.dump({"pid": os.getpid(), "socket_path": sock_path, "lock_path": lock_path,
                   "version": cli.version(), "started": time.time(), "classification": "current"}, handle)
    cli.transcript.record("leader_started", socket_path=sock_path)

    def cleanup(*_):
        for path in (sock_path, lock_path, entry_path):
            try:
                os.remove(path)
            except OSError:
                pass
        cli.transcript.record("leader_stopped", socket_path=sock_path)
        os._exit(0)

    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, cleanup)
    lifetime = float(os.environ.get("VORREL_STANDIN_LEADER_LIFETIME", "900"))
    deadline = time.monotonic() + lifetime
    while time.monotonic() < deadline:
        try:
            client, _ = server.accept()
        except socket.timeout:
            continue
        cli.transcript.record("leader_connection", socket_path=sock_path)
        try:
            client.sendall((json.dumps({"leader": "standin", "pid": os.getpid(),
                                        "version": cli.version()}) + "\n").encode())
        except OSError:
            pass
        client.close()
    cleanup()
    return 0


# -------------------------------------------------------------------- serve

class WebSocketTransport:
    """Text frames carrying one JSON-RPC message each (server side)."""

    def __init__(self, sock, reader):
        self.sock = sock
        self.reader = reader
        self.buffer = b""
        self.lock = threading.Lock()

    def _read_exact(self, count):
        data = self.reader.read(count)
        if data is None or len(data) < count:
            raise EOFError()
        return data

    def _read_message(self):
        parts = []
        while True:
            head = self._read_exact(2)
            fin, opcode = head[0] & 0x80, head[0] & 0x0F
            masked, length = head[1] & 0x80, head[1] & 0x7F
            if length == 126:
                length = int.from_bytes(self._read_exact(2), "big")
            elif length == 127:
                length = int.from_bytes(self._read_exact(8), "big")
            mask = self._read_exact(4) if masked else b"\0\0\0\0"
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(self._read_exact(length)))
            if opcode == 0x8:
                self._send_frame(0x8, payload[:2])
                raise EOFError()
            if opcode == 0x9:
                self._send_frame(0xA, payload)
                continue
            if opcode == 0xA:
                continue
            parts.append(payload)
            if fin:
                return b"".join(parts)

    def readline(self):
        while b"\n" not in self.buffer:
            try:
                message = self._read_message()
            except (EOFError, OSError):
                rest, self.buffer = self.buffer, b""
                return rest
            self.buffer += message + b"\n"
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line + b"\n"

    def _send_frame(self, opcode, payload):
        length = len(payload)
        if length < 126:
            head = bytes([0x80 | opcode, length])
        elif length < 65536:
            head = bytes([0x80 | opcode, 126]) + length.to_bytes(2, "big")
        else:
            head = bytes([0x80 | opcode, 127]) + length.to_bytes(8, "big")
        with self.lock:
            self.sock.sendall(head + payload)

    def write(self, data):
        self._send_frame(0x1, data.rstrip(b"\n"))

    def close_write(self):
        self._send_frame(0x8, b"\x03\xe8")

    def close(self):
        self.sock.close()


def http_reply(sock, status, text, headers=None):
    body = text.encode()
    lines = [f"HTTP/1.1 {status}", f"Content-Length: {len(body)}", "Content-Type: text/plain",
             "Connection: close"] + [f"{k}: {v}" for k, v in (headers or {}).items()]
    sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)


def run_serve(cli):
    bind = cli.opt("--bind") or "127.0.0.1:2419"
    host, port = split_host_port(bind)
    secret = cli.opt("--secret") or os.environ.get("VORREL_AGENT_SECRET") or ""
    if cli.opt("--secret-file"):
        with open(cli.opt("--secret-file"), encoding="utf-8") as handle:
            secret = handle.read().strip()
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    server = socket.socket(family, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, port))
    server.listen(16)
    announce_listen(cli, host, server.getsockname()[1])
    watch_stdin_eof(cli.transcript)
    number = 0
    while True:
        client, address = server.accept()
        number += 1
        threading.Thread(target=serve_client, args=(cli, client, number, secret),
                         name=f"ws-{number}", daemon=True).start()


def serve_client(cli, client, number, secret):
    reader = client.makefile("rb")
    try:
        request_line = reader.readline().decode("latin-1").strip()
        headers = {}
        while True:
            line = reader.readline().decode("latin-1")
            if not line or line in ("\r\n", "\n"):
                break
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
    except OSError:
        client.close()
        return
    parts = request_line.split(" ")
    target = parts[1] if len(parts) > 1 else "/"
    url = urllib.parse.urlsplit(target)
    query = urllib.parse.parse_qs(url.query)
    cli.transcript.record("serve_request", conn=number, request_line=request_line, headers=headers)
    if url.path != "/ws":
        http_reply(client, "200 OK" if url.path == "/" else "404 Not Found",
                   "vorrel agent serve (stand-in)\n")
        client.close()
        return
    key = (query.get("server-key") or [""])[0]
    if secret and key != secret:
        http_reply(client, "401 Unauthorized", "bad server-key\n")
        client.close()
        return
    accept = base64.b64encode(hashlib.sha1(
        (headers.get("sec-websocket-key", "") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
    client.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    f"Sec-WebSocket-Accept: {accept.decode()}\r\n\r\n").encode())
    scenario = cli.load_scenario(connection_index=number - 1)
    connection = acp_agent.AgentConnection(WebSocketTransport(client, reader), scenario, cli.transcript,
                                           conn_no=number, agent_version=cli.version(), exit_on_end=False)
    connection.run()


def main(argv):
    return Cli(argv).main()
