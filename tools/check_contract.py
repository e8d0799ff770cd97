#!/usr/bin/env python3
"""Fails when the page and the host disagree on their contract.

The host's side is the `vorrel_command_list` listing (the command table and the event
catalogue), its sources under src/ and the shell's operation table; the page's side is
frontend/src (test files left out: they drive stubs on purpose). A problem is:
- an event the page names ("namespace://kind" in quotes) that the catalogue does not declare;
- a declared event that no host source names, or an event name in a host source that the
  catalogue does not declare (a line comment does not count);
- a "plugin:group|op" the page invokes that the shell's operation table lacks;
- an argument key the page sends to a command with typed arguments that the command does not
  read (the keys written in an object literal given to `invoke('name', {...})`);
- frontend/src/host/contract.ts not matching what tools/write_contract.py writes now.

Names the page uses that are not host events (the mirror client's own notices, the mirror
server's frames) are listed in tools/events_page_only.txt as "name  why", one a line; an entry
fails when the page no longer names it, when the catalogue declares it, or without its reason.

Usage:
  check_contract.py --list LIST.json|--list-exe EXE --src DIR --frontend DIR [--page-only FILE]
"""
import argparse
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import write_contract  # noqa: E402
from check_commands import read_unnamed as read_page_only  # noqa: E402  ("name  why" lines)

EVENT_NAME = re.compile(r"""(['"`])([a-z][a-z0-9-]*://[a-z][a-z0-9_-]*)\1""")
# Schemes of addresses, not of events.
URL_SCHEMES = {"http", "https", "ws", "wss", "file", "ftp", "tcp", "asset", "media", "application",
               "data", "blob", "mailto", "sbdl"}
# Page origins of the shell's own schemes, written where an event name could stand.
ORIGINS = {"app://localhost", "app://vorrel"}
PLUGIN_CALL = re.compile(r"\binvoke\s*(?:<[^()]*?>)?\s*\(\s*['\"`](plugin:[^'\"`]+)['\"`]")
INVOKE_CALL = re.compile(r"\binvoke\s*(?:<[^()]*?>)?\s*\(\s*(['\"])([a-z][a-z0-9_]*)\1\s*,\s*\{")
SOURCE_SUFFIXES = {".ts", ".tsx", ".js", ".jsx", ".mjs"}
HOST_SUFFIXES = {".cpp", ".hpp", ".h", ".cc"}
CATALOGUE_FILES = {"event_catalog.cpp", "event_catalog.hpp"}
DEFAULT_PAGE_ONLY = pathlib.Path(__file__).resolve().parent / "events_page_only.txt"
CONTRACT_FILE = pathlib.Path("src") / "host" / "contract.ts"


def page_files(frontend):
    for path in sorted((frontend / "src").rglob("*")):
        if path.suffix in SOURCE_SUFFIXES and path.is_file() and not (
                ".test." in path.name or ".spec." in path.name):
            yield path


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def event_names(text):
    """(name, offset) of each event-like name in quotes; addresses left out."""
    for match in EVENT_NAME.finditer(text):
        name = match.group(2)
        if name.split("://", 1)[0] not in URL_SCHEMES and name not in ORIGINS:
            yield name, match.start()


def page_events(frontend):
    """{event name: [file:line, ...]} the page names."""
    found = {}
    for path in page_files(frontend):
        text = path.read_text(encoding="utf-8")
        for name, pos in event_names(text):
            found.setdefault(name, []).append(f"{path}:{line_of(text, pos)}")
    return found


def without_line_comments(text):
    """The text with whole-line `//` comments blanked (their lines kept, for line numbers)."""
    return "\n".join("" if line.lstrip().startswith(("//", "*", "/*")) else line
                     for line in text.split("\n"))


def host_events(src):
    """{event name: [file:line, ...]} named in the host's sources outside the catalogue."""
    found = {}
    for path in sorted(pathlib.Path(src).rglob("*")):
        if path.suffix not in HOST_SUFFIXES or path.name in CATALOGUE_FILES or not path.is_file():
            continue
        text = without_line_comments(path.read_text(encoding="utf-8"))
        for name, pos in event_names(text):
            found.setdefault(name, []).append(f"{path}:{line_of(text, pos)}")
    return found


def skip_string(text, i):
    quote = text[i]
    i += 1
    while i < len(text) and text[i] != quote:
        i += 2 if text[i] == "\\" else 1
    return i + 1


def literal_keys(text, start):
    """The top-level keys written in the object literal whose `{` is at `start` (what a spread
    adds is not followed); None when the literal does not end."""
    keys = []
    depth = 0
    i = start
    expect_key = False
    while i < len(text):
        c = text[i]
        if c in "'\"`":
            if depth == 1 and expect_key:
                end = skip_string(text, i)
                keys.append(text[i + 1:end - 1])
                expect_key = False
                i = end
                continue
            i = skip_string(text, i)
            continue
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = len(text) if i < 0 else i
            continue
        if c in "{[(":
            depth += 1
            if depth == 1:
                expect_key = True
        elif c in "}])":
            depth -= 1
            if depth == 0:
                return keys
        elif depth == 1 and c == ",":
            expect_key = True
        elif depth == 1 and expect_key and not c.isspace():
            if text.startswith("...", i):
                expect_key = False
                i += 3
                continue
            match = re.match(r"[A-Za-z_$][A-Za-z0-9_$]*", text[i:])
            if match:
                keys.append(match.group(0))
                i += len(match.group(0))
            expect_key = False
            continue
        i += 1
    return None


def sent_keys(frontend):
    """[(command, keys, file:line)] for each invoke with a literal name and object."""
    out = []
    for path in page_files(frontend):
        text = path.read_text(encoding="utf-8")
        for match in INVOKE_CALL.finditer(text):
            keys = literal_keys(text, match.end() - 1)
            if keys is not None:
                out.append((match.group(2), keys, f"{path}:{line_of(text, match.start())}"))
    return out


def page_plugin_calls(frontend):
    found = {}
    for path in page_files(frontend):
        text = path.read_text(encoding="utf-8")
        for match in PLUGIN_CALL.finditer(text):
            found.setdefault(match.group(1), []).append(f"{path}:{line_of(text, match.start())}")
    return found


def where(places):
    return ", ".join(places[:3]) + (f" and {len(places) - 3} more" if len(places) > 3 else "")


def problems(listing, src, frontend, operations, page_only):
    out = []
    declared = {event["name"] for event in listing["events"]}
    named_by_page = page_events(frontend)
    named_by_host = host_events(src)
    for name in sorted(named_by_page):
        if name not in declared and name not in page_only:
            out.append(f"the page listens to `{name}` ({where(named_by_page[name])}) but the host "
                       "never sends it: declare and emit it, or drop the listener")
    for name in sorted(declared - set(named_by_host)):
        out.append(f"`{name}` is declared in the event catalogue but no host source sends it")
    for name in sorted(set(named_by_host) - declared):
        out.append(f"`{name}` is sent ({where(named_by_host[name])}) but missing from the event "
                   "catalogue (src/core/event_catalog.cpp)")
    for name in sorted(page_only):
        if not page_only[name]:
            out.append(f"`{name}` is listed as page-only without its reason")
        if name in declared:
            out.append(f"`{name}` is listed as page-only but the catalogue declares it: remove it")
        elif name not in named_by_page:
            out.append(f"`{name}` is listed as page-only but the page no longer names it: "
                       "remove it")
    shell = set(operations)
    for name, places in sorted(page_plugin_calls(frontend).items()):
        if name not in shell:
            out.append(f"the page invokes `{name}` ({where(places)}) but the shell's operation "
                       "table lacks it")
    keys_of = {c["name"]: c.get("keys") for c in listing["commands"]}
    for command, keys, place in sent_keys(frontend):
        accepted = keys_of.get(command)
        if accepted is None:
            continue  # not a command of the table (the command-list check says so) or untyped
        for key in keys:
            if key not in accepted:
                reads = f"reads only {', '.join(accepted)}" if accepted else "reads no keys"
                out.append(f"`{command}` is sent the key `{key}` ({place}) but {reads}")
    contract = frontend / CONTRACT_FILE
    expected = write_contract.render(listing, operations)
    if not contract.is_file() or contract.read_text(encoding="utf-8") != expected:
        out.append(f"{contract} is stale: refresh it with {write_contract.REFRESH}")
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    write_contract.add_listing_arguments(parser)
    parser.add_argument("--src", type=pathlib.Path, required=True)
    parser.add_argument("--frontend", type=pathlib.Path, required=True)
    parser.add_argument("--page-only", type=pathlib.Path, default=DEFAULT_PAGE_ONLY)
    args = parser.parse_args()
    try:
        listing = write_contract.load_listing(args.list, args.list_exe)
        operations = write_contract.shell_operations(args.src / "platform")
        report = problems(listing, args.src, args.frontend, operations,
                          read_page_only(args.page_only))
    except write_contract.ContractError as error:
        report = [str(error)]
    for line in report:
        print(line, file=sys.stderr)
    if report:
        print(f"check_contract: {len(report)} problem(s)", file=sys.stderr)
        return 1
    print(f"check_contract: {len(listing['events'])} events and {len(listing['commands'])} "
          "commands agree with the page")
    return 0


if __name__ == "__main__":
    sys.exit(main())
