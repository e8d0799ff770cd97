"""Built-in behaviour of the small stand-ins: ssh, gh, launchctl, open,
xdg-open and scutil. Each records its argv to the transcript first; a
matching rule of its config section replaces the built-in answer."""

import json
import os
import plistlib
import re
import socket
import sys
import time

import standin_common as common


def out(text):
    sys.stdout.write(text if text.endswith("\n") else text + "\n")
    sys.stdout.flush()


def err(text):
    sys.stderr.write(text if text.endswith("\n") else text + "\n")
    sys.stderr.flush()


# ---------------------------------------------------------------------- ssh

SSH_FLAGS_WITH_VALUE = set("BbcDEeFIiJLlmOoPpQRSWw")
SSH_FLAGS = set("46AaCfGgKkMNnqsTtVvXxYy")


def parse_ssh(args):
    """Returns (flags set, options list of (flag, value), -o dict, destination, command words)."""
    flags, options, config = set(), [], {}
    index = 0
    while index < len(args):
        arg = args[index]
        if arg == "--":
            index += 1
            break
        if not arg.startswith("-") or arg == "-":
            break
        position = 1
        while position < len(arg):
            letter = arg[position]
            if letter in SSH_FLAGS_WITH_VALUE:
                value = arg[position + 1:]
                if not value:
                    index += 1
                    value = args[index] if index < len(args) else ""
                options.append((letter, value))
                if letter == "o":
                    name, _, setting = value.partition("=")
                    if not _:
                        name, _, setting = value.partition(" ")
                    config[name.strip().lower()] = setting.strip()
                break
            flags.add(letter)
            position += 1
        index += 1
    destination = args[index] if index < len(args) else None
    command = args[index + 1:] if destination is not None else []
    return flags, options, config, destination, command


def ssh_alias(destination):
    text = destination or ""
    if text.startswith("ssh://"):
        text = text[len("ssh://"):]
    text = text.rsplit("@", 1)[-1]
    if text.startswith("[") and "]" in text:
        return text[1:text.index("]")]
    return text.split(":", 1)[0] if text.count(":") == 1 else text


def ssh_host_dir(alias):
    safe = re.sub(r"[^A-Za-z0-9._-]", "_", alias) or "_"
    path = os.path.join(common.state_dir(), "ssh", safe)
    os.makedirs(path, exist_ok=True)
    return path


LOOPBACK = ("127.0.0.1", "localhost", "::1")


def ssh_refused(host, options, settings):
    """ssh's complaint when the host names a loopback port nobody listens on, else None.

    A host with a port (in its config entry, -p or -o Port) is tried like the real client
    would: a refused connection fails the run instead of reaching the stand-in's remote shell.
    Only loopback is ever contacted."""
    port = host.get("port") or dict(options).get("p") or settings.get("port")
    if not port:
        return None
    hostname = host.get("hostname") or settings.get("hostname") or "127.0.0.1"
    if hostname not in LOOPBACK:
        return None
    try:
        socket.create_connection((hostname, int(port)), timeout=2).close()
    except ConnectionRefusedError:
        return f"ssh: connect to host {hostname} port {port}: Connection refused"
    except (OSError, ValueError):
        return f"ssh: connect to host {hostname} port {port}: Connection timed out"
    return None


def ssh_builtin(args, config, transcript):
    flags, options, settings, destination, command = parse_ssh(args)
    if "V" in flags:
        err("OpenSSH_9.2p1 Debian-2+deb12u3 (vorrel stand-in), OpenSSL 3.0.11 19 Sep 2023")
        return 0
    if destination is None:
        err("usage: ssh [-46AaCfGgKkMNnqsTtVvXxYy] [-B bind_interface] ... destination [command [argument ...]]")
        return 255
    alias = ssh_alias(destination)
    hosts = config.get("hosts") or {}
    host = hosts.get(alias)
    transcript.record("ssh", alias=alias, flags=sorted(flags), options=[list(o) for o in options],
                      ssh_config=settings, command=command)
    if host is None and config.get("strictHosts"):
        err(f"ssh: Could not resolve hostname {alias}: Name or service not known")
        return 255
    host = host or {}
    if "exit" in host:
        if host.get("stderr"):
            err(host["stderr"])
        if host.get("stdout"):
            out(host["stdout"])
        if host.get("delay"):
            time.sleep(float(host["delay"]))
        return int(host["exit"])
    folder = ssh_host_dir(alias)
    master = os.path.join(folder, "master.json")
    control = dict(options).get("O")
    if "G" in flags:
        user = host.get("user", os.environ.get("USER", "standin"))
        out(f"host {alias}\nhostname {host.get('hostname', alias)}\nuser {user}\nport {host.get('port', 22)}\n"
            f"batchmode {settings.get('batchmode', 'no')}")
        return 0
    if control:
        if control == "check":
            if os.path.exists(master):
                err(f"Master running (pid={common.load_json_file(master).get('pid', 0)})")
                return 0
            err(f"Control socket connect({settings.get('controlpath', folder + '/control')}): "
                "No such file or directory")
            return 255
        if control in ("exit", "stop"):
            if os.path.exists(master):
                os.remove(master)
                err("Exit request sent." if control == "exit" else "Stop listening request sent.")
                return 0
            err(f"Control socket connect({settings.get('controlpath', folder + '/control')}): "
                "No such file or directory")
            return 255
        err(f"Invalid multiplex command: {control}")
        return 255
    refused = ssh_refused(host, options, settings)
    if refused:
        err(refused)
        return 255
    if "N" in flags:
        with open(master, "w", encoding="utf-8") as handle:
            json.dump({"pid": os.getpid(), "controlpath": settings.get("controlpath"),
                       "started": time.time()}, handle)
        if "f" in flags:
            return 0
        while True:
            time.sleep(3600)
    home = host.get("home") or os.path.join(folder, "home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ)
    env.update({"HOME": home, "PWD": home, "SSH_CONNECTION": "127.0.0.1 50022 127.0.0.1 22",
                "SSH_CLIENT": "127.0.0.1 50022 22",
                common.STATE_DIR_ENV: os.path.join(folder, "remote-state")})
    if host.get("path"):
        env["PATH"] = host["path"]
    for name, value in (host.get("env") or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = str(value)
    remote = " ".join(command)
    transcript.record("ssh_exec", alias=alias, home=home, remote_command=remote)
    os.chdir(home)
    shell = host.get("shell", "/bin/sh")
    if remote:
        os.execve(shell, [shell, "-c", remote], env)
    os.execve(shell, [shell], env)
    return 127


# ----------------------------------------------------------------------- gh

def gh_builtin(args, config, transcript):
    words = [a for a in args if not a.startswith("-")]
    if "--version" in args and not words:
        out("gh version 2.46.0 (2024-03-20)\nhttps://github.com/cli/cli/releases/tag/v2.46.0")
        return 0
    if words[:2] == ["auth", "status"]:
        err("github.com\n  \u2713 Logged in to github.com account standin (keyring)")
        return 0
    if words[:2] == ["pr", "list"]:
        out("[]" if "--json" in args else "")
        return 0
    if words[:2] == ["pr", "view"]:
        err('no pull requests found for branch "main"')
        return 1
    if words[:2] == ["pr", "checks"]:
        err("no checks reported on the 'main' branch")
        return 1
    if words[:2] == ["pr", "create"]:
        out(config.get("prUrl", "https://github.com/standin/repo/pull/1"))
        return 0
    if words[:2] == ["repo", "view"]:
        out(json.dumps({"nameWithOwner": "standin/repo", "url": "https://github.com/standin/repo"}))
        return 0
    err(f"unknown command \"{' '.join(words[:2])}\" for \"gh\"")
    return 1


# ---------------------------------------------------------------- launchctl

def launchctl_state():
    path = os.path.join(common.state_dir(), "launchctl.json")
    try:
        return path, common.load_json_file(path)
    except (OSError, ValueError):
        return path, {}


def plist_label(path):
    try:
        with open(path, "rb") as handle:
            label = plistlib.load(handle).get("Label")
        if isinstance(label, str) and label:
            return label
    except (OSError, ValueError, plistlib.InvalidFileException):
        pass
    name = os.path.basename(path)
    return name[:-6] if name.endswith(".plist") else name


def launchctl_builtin(args, config, transcript):
    path, loaded = launchctl_state()
    words = [a for a in args if not a.startswith("-")]
    verb = words[0] if words else ""

    def save():
        with open(path, "w", encoding="utf-8") as handle:
            json.dump(loaded, handle)

    if verb in ("bootstrap", "load"):
        plist = words[-1] if len(words) > (2 if verb == "bootstrap" else 1) else ""
        label = plist_label(plist)
        if verb == "bootstrap" and label in loaded:
            err("Bootstrap failed: 5: Input/output error")
            return 5
        loaded[label] = {"plist": plist, "domain": words[1] if verb == "bootstrap" and len(words) > 1 else "gui"}
        save()
        return 0
    if verb in ("bootout", "unload"):
        target = words[-1] if len(words) > 1 else ""
        label = target.rsplit("/", 1)[-1] if "/" in target and not target.endswith(".plist") \
            and not os.path.exists(target) else plist_label(target)
        if label not in loaded:
            if verb == "bootout":
                err("Boot-out failed: 3: No such process")
                return 3
            return 0
        del loaded[label]
        save()
        return 0
    if verb in ("print", "list"):
        target = words[1] if len(words) > 1 else None
        if target is None:
            out("PID\tStatus\tLabel")
            for label in sorted(loaded):
                out(f"-\t0\t{label}")
            return 0
        label = target.rsplit("/", 1)[-1]
        if label not in loaded:
            err(f'Could not find service "{label}" in domain for port')
            return 113
        out(f"{target} = {{\n\tstate = running\n\tpath = {loaded[label].get('plist')}\n}}")
        return 0
    return 0


# ---------------------------------------------------------------- open etc.

def open_builtin(args, config, transcript):
    return 0


def scutil_builtin(args, config, transcript):
    if args[:1] == ["--proxy"]:
        values = {"HTTPEnable": "0", "HTTPSEnable": "0", "ProxyAutoConfigEnable": "0", "SOCKSEnable": "0"}
        values.update({k: str(v) for k, v in (config.get("proxy") or {}).items()})
        lines = ["<dictionary> {"]
        exceptions = config.get("exceptions")
        if exceptions:
            lines.append("  ExceptionsList : <array> {")
            lines.extend(f"    {i} : {item}" for i, item in enumerate(exceptions))
            lines.append("  }")
        lines.extend(f"  {key} : {values[key]}" for key in sorted(values))
        lines.append("}")
        out("\n".join(lines))
        return 0
    if args[:1] == ["--get"] and len(args) > 1:
        names = {"ComputerName": "Standin Computer", "LocalHostName": "standin-computer"}
        names.update(config.get("names") or {})
        if args[1] in names:
            out(names[args[1]])
            return 0
        err(f"{args[1]}: not set")
        return 1
    return 0


BUILTINS = {
    "ssh": ssh_builtin,
    "gh": gh_builtin,
    "launchctl": launchctl_builtin,
    "open": open_builtin,
    "xdg-open": open_builtin,
    "scutil": scutil_builtin,
}


def main(program):
    return common.run_simple_standin(program, BUILTINS[program])
