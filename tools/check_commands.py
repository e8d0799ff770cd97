#!/usr/bin/env python3
"""Fails when the front end names a command the host lacks.

The host's list comes from the `vorrel_command_list` tool (JSON: its "commands" rows of name,
kind and keys). The names called are read from three places of the front end: `invoke('name',
...)` in frontend/src (test files left out: they call stubs on purpose), the mirror client's
method table (`MIRROR_METHODS`, written from the host's own table into
frontend/src/host/contract.ts) and the handlers of the mock host (frontend/mock/mockHost.js).
Shell operations (`plugin:...`) are not commands; the contract check (tools/check_contract.py)
holds them to the shell's table. A name still awaiting its command is
listed, one a line, in tools/commands_awaiting.txt; a listed name that the host now has, or that
nothing names any more, fails too, so that the list only shrinks.

It also reports the registered commands that no page code names (a quoted name anywhere in
frontend/src outside tests, or the mirror client's table; the mock host does not count). A command
meant for another caller (the mirror, an auxiliary agent's tool script, the shell, the command-line
client) is listed in the allow-list (tools/commands_unnamed.txt beside this script, or --unnamed)
as "name  caller", one a line. An entry fails when its command is not registered, when page code
names it now, or when it names no caller; commands neither named nor listed are reported with
their count, so that the list of controls still to build stays in sight.

Usage:
  check_commands.py --list LIST.json|--list-exe EXE --frontend DIR --awaiting FILE [--unnamed FILE]
  check_commands.py --self-test FIXTURE_DIR
"""
import argparse
import json
import pathlib
import re
import subprocess
import sys

INVOKE = re.compile(r"\binvoke\s*(?:<[^()]*?>)?\s*\(\s*['\"`]([^'\"`]+)['\"`]")
MIRROR_FILE = pathlib.Path("src") / "host" / "contract.ts"
MIRROR_TABLE = re.compile(r"MIRROR_METHODS\b[^=]*=\s*\{(.*?)\}", re.S)
# The handlers object ends at the first `};` indented as its opening line.
MOCK_TABLE = re.compile(r"^([ \t]*)(?:var |let |const )?handlers\s*=\s*\{(.*?)\n\1\};", re.S | re.M)
TABLE_KEY = re.compile(r"^\s*['\"]?([a-z][a-z0-9_]*)['\"]?\s*:", re.M)
MOCK_KEY = re.compile(r"^\s*['\"]?([a-z][a-z0-9_]*)['\"]?\s*:\s*function\b", re.M)
SOURCE_SUFFIXES = {".ts", ".tsx", ".js", ".jsx"}
QUOTED = re.compile(r"['\"`]([a-z][a-z0-9_]*)['\"`]")
DEFAULT_UNNAMED = pathlib.Path(__file__).resolve().parent / "commands_unnamed.txt"


def is_test_file(path):
    return ".test." in path.name or ".spec." in path.name


def invoked_in_sources(src_dir):
    """{name: [file:line, ...]} for every invoke call with a literal name."""
    found = {}
    for path in sorted(src_dir.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or is_test_file(path) or not path.is_file():
            continue
        text = path.read_text(encoding="utf-8")
        for match in INVOKE.finditer(text):
            name = match.group(1)
            if name.startswith("plugin:"):
                continue
            line = text.count("\n", 0, match.start()) + 1
            found.setdefault(name, []).append(f"{path}:{line}")
    return found


def quoted_in_sources(src_dir):
    """Every quoted lower-case name in the page's sources (tests left out)."""
    found = set()
    for path in sorted(src_dir.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or is_test_file(path) or not path.is_file():
            continue
        found.update(QUOTED.findall(path.read_text(encoding="utf-8")))
    return found


def page_names(frontend):
    """The commands page code names: quoted in its sources or in the mirror client's table."""
    names = quoted_in_sources(frontend / "src")
    names.update(names_in_table(frontend / MIRROR_FILE, MIRROR_TABLE, TABLE_KEY))
    return names


def read_unnamed(path):
    """{name: caller} of the allow-list; a line without a caller maps to ''."""
    entries = {}
    if not path or not path.is_file():
        return entries
    for line in path.read_text(encoding="utf-8").splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        name, _, caller = line.partition(" ")
        entries[name] = caller.strip()
    return entries


def unnamed_report(host, named, allowed):
    """(report lines, problems) for the registered commands no page code names."""
    problems_out = []
    for name in sorted(allowed):
        if name not in host:
            problems_out.append(f"`{name}` is allowed unnamed but is not registered: remove it")
        elif name in named:
            problems_out.append(f"`{name}` is allowed unnamed but page code names it now: remove it")
        elif not allowed[name]:
            problems_out.append(f"`{name}` is allowed unnamed without its caller: name the caller")
    unnamed = sorted(name for name in host if name not in named)
    open_names = [name for name in unnamed if name not in allowed]
    lines = [f"{len(unnamed)} of {len(host)} registered commands are named by no page code: "
             f"{len(unnamed) - len(open_names)} meant for another caller, {len(open_names)} "
             "still without a control"]
    lines += [f"  {name}: {allowed[name]}" for name in unnamed if name in allowed]
    lines += [f"  {name}: no control yet" for name in open_names]
    return lines, problems_out


def names_in_table(path, table, key):
    if not path.is_file():
        return {}
    text = path.read_text(encoding="utf-8")
    match = table.search(text)
    if not match:
        return {}
    return {name: [str(path)] for name in key.findall(match.group(match.lastindex))}


def called_names(frontend):
    """Every command the front end names, with where it names it."""
    called = {}
    sources = [
        invoked_in_sources(frontend / "src"),
        names_in_table(frontend / MIRROR_FILE, MIRROR_TABLE, TABLE_KEY),
        names_in_table(frontend / "mock" / "mockHost.js", MOCK_TABLE, MOCK_KEY),
    ]
    for source in sources:
        for name, places in source.items():
            called.setdefault(name, []).extend(places)
    return called


def read_awaiting(path):
    names = []
    for line in path.read_text(encoding="utf-8").splitlines():
        line = line.strip()
        if line and not line.startswith("#"):
            names.append(line)
    return names


def host_names(args):
    if args.list_exe:
        text = subprocess.run([args.list_exe], check=True, capture_output=True, text=True).stdout
    else:
        text = pathlib.Path(args.list).read_text(encoding="utf-8")
    return {entry["name"] for entry in command_entries(json.loads(text))}


def command_entries(listing):
    """The command rows of the tool's output: the "commands" member, or the whole list."""
    return listing["commands"] if isinstance(listing, dict) else listing


def problems(host, called, awaiting):
    """The lines to report; none when the front end and the host agree."""
    out = []
    waiting = set(awaiting)
    for name in sorted(called):
        if name not in host and name not in waiting:
            out.append(f"missing command `{name}` (named at {', '.join(called[name])})")
    for name in sorted(waiting):
        if name in host:
            out.append(f"`{name}` is awaited but the host has it now: remove it from the list")
        elif name not in called:
            out.append(f"`{name}` is awaited but nothing names it: remove it from the list")
    return out


def check(host, frontend, awaiting_file):
    return problems(host, called_names(frontend), read_awaiting(awaiting_file))


def self_test(fixture):
    """The check must catch each kind of fault in the fixture and pass once it is fixed."""
    host = {e["name"] for e in json.loads((fixture / "commands.json").read_text())}
    frontend = fixture / "frontend"
    got = check(host, frontend, fixture / "awaiting.txt")
    expected = [
        "missing command `ghost_from_source`",
        "missing command `ghost_in_mirror`",
        "missing command `ghost_in_mock`",
        "`probe_cli` is awaited but the host has it now",
        "`stale_name` is awaited but nothing names it",
    ]
    failures = []
    if len(got) != len(expected) or any(not g.startswith(e) for g, e in zip(got, expected)):
        failures.append("unexpected report:\n  " + "\n  ".join(got))
    if any("plugin:" in line or "from_test_file" in line for line in got):
        failures.append("shell operations and test files must not count")
    lines, unnamed_problems = unnamed_report(
        host, page_names(frontend), read_unnamed(fixture / "unnamed.txt"))
    expected_unnamed = [
        "`gone_command` is allowed unnamed but is not registered",
        "`models_list_available` is allowed unnamed without its caller",
        "`probe_cli` is allowed unnamed but page code names it now",
    ]
    if len(unnamed_problems) != len(expected_unnamed) or any(
            not g.startswith(e) for g, e in zip(unnamed_problems, expected_unnamed)):
        failures.append("unexpected unnamed problems:\n  " + "\n  ".join(unnamed_problems))
    if lines[0] != ("3 of 5 registered commands are named by no page code: 2 meant for another "
                    "caller, 1 still without a control") or "  leftover_command: no control yet" not in lines:
        failures.append("unexpected unnamed report:\n  " + "\n  ".join(lines))
    fixed = host | {"ghost_from_source", "ghost_in_mirror", "ghost_in_mock"}
    clean = problems(fixed, called_names(frontend), ["awaited_call"])
    if clean:
        failures.append("a consistent front end must pass:\n  " + "\n  ".join(clean))
    for failure in failures:
        print("self-test:", failure, file=sys.stderr)
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list")
    parser.add_argument("--list-exe")
    parser.add_argument("--frontend", type=pathlib.Path)
    parser.add_argument("--awaiting", type=pathlib.Path)
    parser.add_argument("--unnamed", type=pathlib.Path, default=DEFAULT_UNNAMED)
    parser.add_argument("--self-test", type=pathlib.Path)
    args = parser.parse_args()
    if args.self_test:
        return self_test(args.self_test)
    if not (args.list or args.list_exe) or not args.frontend or not args.awaiting:
        parser.error("--list or --list-exe, --frontend and --awaiting are needed")
    host = host_names(args)
    report = check(host, args.frontend, args.awaiting)
    lines, unnamed_problems = unnamed_report(host, page_names(args.frontend),
                                             read_unnamed(args.unnamed))
    for line in lines:
        print(line)
    report += unnamed_problems
    for line in report:
        print(line, file=sys.stderr)
    if report:
        print(f"check_commands: {len(report)} problem(s); the awaiting list is {args.awaiting}, "
              f"the unnamed list {args.unnamed}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
