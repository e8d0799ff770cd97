"""Shared plumbing of the test stand-ins: transcript, configuration, rules.

Every stand-in (vorrel, ssh, gh, launchctl, open, scutil) records what it
was given to the JSON Lines transcript named by VORREL_STANDIN_TRANSCRIPT and
reads its canned behaviour from the JSON file named by VORREL_STANDIN_CONFIG
(one section per program name). Python standard library only.
"""

import errno
import fcntl
import json
import os
import re
import sys
import tempfile
import time

import skins_outputs

TRANSCRIPT_ENV = "VORREL_STANDIN_TRANSCRIPT"
CONFIG_ENV = "VORREL_STANDIN_CONFIG"
SCENARIO_ENV = "VORREL_STANDIN_SCENARIO"
STATE_DIR_ENV = "VORREL_STANDIN_STATE_DIR"


# ---------------------------------------------------------------- transcript

class Transcript:
    """Appends one JSON record per event; every record is flushed at once."""

    def __init__(self, program, path=None):
        self.program = program
        self.path = path if path is not None else os.environ.get(TRANSCRIPT_ENV) or None
        self.pid = os.getpid()

    def record(self, event, **fields):
        if not self.path:
            return
        entry = {"t": round(time.time(), 6), "pid": self.pid, "program": self.program, "event": event}
        entry.update(fields)
        data = (json.dumps(entry, ensure_ascii=False, sort_keys=True, default=str) + "\n").encode("utf-8")
        try:
            fd = os.open(self.path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        except OSError as exc:
            sys.stderr.write(f"standin: cannot open transcript {self.path}: {exc}\n")
            return
        try:
            locked = _lock_briefly(fd)
            view = memoryview(data)
            while view:
                written = os.write(fd, view)
                view = view[written:]
        finally:
            try:
                if locked:
                    fcntl.flock(fd, fcntl.LOCK_UN)
            finally:
                os.close(fd)

    def record_start(self, argv, **extra):
        self.record("start", argv=list(argv), argv0=sys.argv[0], cwd=os.getcwd(),
                    env=dict(os.environ), ppid=os.getppid(), **extra)


def _lock_briefly(fd, seconds=2.0):
    """Takes the record lock, giving up after SECONDS: a signal handler that
    records while the same thread holds the lock must not wait forever."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except OSError as exc:
            if exc.errno not in (errno.EAGAIN, errno.EACCES, errno.EWOULDBLOCK):
                return False
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.001)


# ------------------------------------------------------------- configuration

def load_json_file(path):
    with open(path, "r", encoding="utf-8") as handle:
        return json.load(handle)


def load_config(program):
    """The program's section of the stand-in configuration ({} when none)."""
    path = os.environ.get(CONFIG_ENV)
    if not path or not os.path.exists(path):
        return {}, None
    data = load_json_file(path)
    if not isinstance(data, dict):
        return {}, path
    section = data.get(program)
    return (section if isinstance(section, dict) else {}), path


def state_dir():
    """Folder for state shared between invocations (leaders, ssh masters)."""
    path = os.environ.get(STATE_DIR_ENV)
    if not path:
        transcript = os.environ.get(TRANSCRIPT_ENV)
        if transcript:
            path = os.path.join(os.path.dirname(os.path.abspath(transcript)), "standin-state")
        else:
            path = os.path.join(tempfile.gettempdir(), f"vorrel-standin-state-{os.getuid()}")
    os.makedirs(path, exist_ok=True)
    return path


def bump_counter(owner_path, key):
    """Returns how often KEY was bumped before (0 the first time).

    Counters live in OWNER_PATH + ".counters.json", so rewriting a scenario or
    config file together with deleting that file resets them."""
    counter_path = owner_path + ".counters.json"
    fd = os.open(counter_path, os.O_RDWR | os.O_CREAT, 0o644)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        raw = b""
        while True:
            chunk = os.read(fd, 65536)
            if not chunk:
                break
            raw += chunk
        try:
            counters = json.loads(raw.decode("utf-8")) if raw.strip() else {}
        except ValueError:
            counters = {}
        before = int(counters.get(key, 0))
        counters[key] = before + 1
        os.lseek(fd, 0, os.SEEK_SET)
        os.ftruncate(fd, 0)
        os.write(fd, json.dumps(counters, sort_keys=True).encode("utf-8"))
        return before
    finally:
        os.close(fd)


# -------------------------------------------------------------- value match

def matches(pattern, value):
    """Subset match: objects need the pattern's keys only, "*" matches any
    present value, {"$regex": R} / {"$contains": S} / {"$absent": true} /
    {"$any": [P, ...]} are operators; everything else compares equal."""
    if isinstance(pattern, dict):
        if "$regex" in pattern:
            return isinstance(value, str) and re.search(pattern["$regex"], value) is not None
        if "$contains" in pattern:
            needle = pattern["$contains"]
            if isinstance(value, str):
                return isinstance(needle, str) and needle in value
            if isinstance(value, list):
                return any(matches(needle, item) for item in value)
            return False
        if "$any" in pattern:
            return any(matches(p, value) for p in pattern["$any"])
        if "$absent" in pattern:
            return value is _MISSING
        if not isinstance(value, dict):
            return False
        for key, sub in pattern.items():
            if isinstance(sub, dict) and sub.get("$absent"):
                if key in value:
                    return False
                continue
            if key not in value or not matches(sub, value[key]):
                return False
        return True
    if value is _MISSING:
        return False
    if pattern == "*":
        return True
    if isinstance(pattern, list):
        return isinstance(value, list) and len(pattern) == len(value) and all(
            matches(p, v) for p, v in zip(pattern, value))
    if isinstance(pattern, bool) or isinstance(value, bool):
        return isinstance(pattern, bool) and isinstance(value, bool) and pattern == value
    return pattern == value


_MISSING = object()


# ------------------------------------------------------------- command rules

def positional_words(args, value_options=(), value_options_after=None):
    """Splits an argument list into positional words and options.

    VALUE_OPTIONS take the following argument as their value (unless written
    as --opt=value). VALUE_OPTIONS_AFTER maps a first word to further options
    that take a value only after that word (update --version PIN)."""
    words, options = [], {}
    index = 0
    extra = set()
    while index < len(args):
        arg = args[index]
        if arg == "--":
            words.extend(args[index + 1:])
            break
        if arg.startswith("-") and arg != "-":
            if "=" in arg and arg.startswith("--"):
                name, value = arg.split("=", 1)
                _add_option(options, name, value)
            elif arg in value_options or arg in extra:
                value = args[index + 1] if index + 1 < len(args) else None
                _add_option(options, arg, value)
                index += 1
            else:
                _add_option(options, arg, True)
        else:
            words.append(arg)
            if len(words) == 1 and value_options_after:
                extra = set(value_options_after.get(arg, ()))
        index += 1
    return words, options


def _add_option(options, name, value):
    if name in options:
        previous = options[name]
        if isinstance(previous, list):
            previous.append(value)
        else:
            options[name] = [previous, value]
    else:
        options[name] = value


def rule_matches(rule, args, words):
    if "args" in rule and list(rule["args"]) != list(args):
        return False
    if "prefix" in rule and list(args[:len(rule["prefix"])]) != list(rule["prefix"]):
        return False
    if "words" in rule and list(words[:len(rule["words"])]) != list(rule["words"]):
        return False
    if "contains" in rule and not all(item in args for item in rule["contains"]):
        return False
    if "absent" in rule and any(item in args for item in rule["absent"]):
        return False
    if "env" in rule:
        for name, expected in rule["env"].items():
            actual = os.environ.get(name, _MISSING)
            if expected is None:
                if actual is not _MISSING:
                    return False
            elif not matches(expected, actual):
                return False
    return True


def find_rule(rules, args, words, config_path, counter_prefix):
    """The first rule that matches and still has uses left, or None."""
    for index, rule in enumerate(rules or []):
        if not isinstance(rule, dict) or not rule_matches(rule, args, words):
            continue
        if "times" in rule:
            if not config_path:
                continue
            used = bump_counter(config_path, f"{counter_prefix}:{index}")
            if used >= int(rule["times"]):
                continue
        return index, rule
    return None, None


def write_out(stream, text, raw=False):
    """Writes TEXT (a string, or a list of lines); a string gets a final LF
    unless it has one or RAW is set."""
    if text is None:
        return
    if isinstance(text, list):
        text = "".join(line + "\n" for line in text)
    elif text and not raw and not text.endswith("\n"):
        text += "\n"
    stream.write(text)
    stream.flush()


def canned_output(rule, transcript, substitutions=None):
    """Performs a rule's outputs (files, stderr, stdout, delay); returns the
    exit status, or None when the rule passes through to the built-in."""
    substitutions = substitutions or {}

    def fill(text):
        if not isinstance(text, str):
            return text
        for key, value in substitutions.items():
            text = text.replace("${" + key + "}", str(value))
        return text

    delay = float(rule.get("delay", 0) or 0)
    if delay > 0:
        time.sleep(delay)
    for path, content in (rule.get("files") or {}).items():
        path = fill(path)
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        with open(path, "w", encoding="utf-8") as handle:
            handle.write(content if isinstance(content, str) else json.dumps(content))
    skins_outputs.write_extra_outputs(rule, fill)
    for path in rule.get("removeFiles") or []:
        try:
            os.remove(fill(path))
        except OSError as exc:
            if exc.errno != errno.ENOENT:
                raise
    if "stderr" in rule:
        value = rule["stderr"]
        write_out(sys.stderr, fill(value) if isinstance(value, str) else [fill(v) for v in value])
    if "stdoutJson" in rule:
        write_out(sys.stdout, json.dumps(rule["stdoutJson"]) + "\n")
    if "stdoutFile" in rule:
        with open(fill(rule["stdoutFile"]), "r", encoding="utf-8") as handle:
            write_out(sys.stdout, handle.read(), raw=True)
    if "stdout" in rule:
        value = rule["stdout"]
        write_out(sys.stdout, fill(value) if isinstance(value, str) else [fill(v) for v in value])
    if "stdoutRaw" in rule:
        write_out(sys.stdout, fill(rule["stdoutRaw"]), raw=True)
    if "hang" in rule:
        seconds = rule["hang"]
        time.sleep(float(seconds) if not isinstance(seconds, bool) else 3600.0)
    if rule.get("signal"):
        die_by_signal(rule["signal"])
    if rule.get("passthrough"):
        return None
    code = int(rule.get("exit", 0))
    transcript.record("exit", code=code, rule=True)
    return code


def signal_number(value):
    import signal
    if isinstance(value, int):
        return value
    text = str(value).upper()
    if text.isdigit():
        return int(text)
    if not text.startswith("SIG"):
        text = "SIG" + text
    return int(getattr(signal, text))


def die_by_signal(value):
    import signal
    number = signal_number(value)
    sys.stdout.flush()
    sys.stderr.flush()
    if number not in (signal.SIGKILL, signal.SIGSTOP):
        signal.signal(number, signal.SIG_DFL)
    os.kill(os.getpid(), number)
    time.sleep(5)
    os._exit(128 + number)


def run_simple_standin(program, builtin):
    """Main body of the small stand-ins: record, apply a configured rule, or
    fall back to BUILTIN(args, config) which returns an exit status."""
    args = sys.argv[1:]
    transcript = Transcript(program)
    transcript.record_start(args)
    config, config_path = load_config(program)
    words = [a for a in args if not a.startswith("-")]
    _, rule = find_rule(config.get("commands"), args, words, config_path, program)
    if rule is not None:
        code = canned_output(rule, transcript)
        if code is not None:
            return code
    code = builtin(args, config, transcript)
    transcript.record("exit", code=code)
    return code
