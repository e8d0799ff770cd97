#!/usr/bin/env python3
"""Writes the page's typed contract with the host: frontend/src/host/contract.ts.

Its input is the host's own listing, written by the `vorrel_command_list` tool: the commands of
the command table (name, kind, argument keys with the type each is read as, and the result
where the catalogue declares one), the event catalogue (each event's name and payload, and
the records payloads share) and the mirror's method table (each method with the command it
calls; the page's mirror client sends each command it serves as that method). The shell's own operations ("plugin:group|op") come
from its operation table in the platform sources. The file is rewritten only when its text
changes, so that a build that adds nothing leaves the page's build alone.

Payload types are written in the catalogue's small type language: fields "key: type" separated
by ", " ("key?: type" for a key that is not always sent), or one type; a type is a union
"A | B" of string, number, boolean, null, unknown, object, a record name, a map "Record<T>" (an
object whose values are all T, T one such type without "|"), each with any number of "[]", and
of quoted words ('idle'): a text that is one of them.

Usage:
  write_contract.py --list LIST.json|--list-exe EXE --shell-sources DIR --out FILE [--check]
With --check nothing is written: the exit status says whether FILE is current.
"""
import argparse
import json
import os
import pathlib
import re
import subprocess
import sys

REFRESH = "`make build` (building the host rewrites it)"
PRIMITIVES = {"string": "string", "number": "number", "boolean": "boolean", "null": "null",
              "unknown": "unknown", "object": "Record<string, unknown>"}
FIELD = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*)(\??): (.+)$")
ATOM = re.compile(r"^([A-Za-z][A-Za-z0-9]*)((?:\[\])*)$")
MAP = re.compile(r"^Record<([^<>|]+)>((?:\[\])*)$")
LITERAL = re.compile(r"^'([a-z][a-z0-9_]*)'$")
MIRROR_METHOD = re.compile(r"^[a-z][A-Za-z]*\.[a-z][A-Za-z]*$")
RECORD_NAME = re.compile(r"^[A-Z][A-Za-z0-9]*$")
IDENTIFIER = re.compile(r"^[A-Za-z_$][A-Za-z0-9_$]*$")
# A row of the shell's operation table: {"group|op", ...
SHELL_OP = re.compile(r'\{\s*"([a-z][a-z-]*\|[a-z][a-z_]*)"\s*,')


class ContractError(Exception):
    pass


def load_listing(list_path=None, list_exe=None):
    if list_exe:
        text = subprocess.run([list_exe], check=True, capture_output=True, text=True).stdout
    else:
        text = pathlib.Path(list_path).read_text(encoding="utf-8")
    listing = json.loads(text)
    if not isinstance(listing, dict) or "events" not in listing:
        raise ContractError("the listing has no events: rebuild vorrel_command_list")
    return listing


def shell_operations(sources):
    """Every "plugin:group|op" of the shell's operation table, sorted."""
    found = set()
    for path in sorted(pathlib.Path(sources).rglob("*.cpp")):
        found.update(SHELL_OP.findall(path.read_text(encoding="utf-8")))
    return sorted("plugin:" + op for op in found)


def ts_type(text, records, where, sent=False):
    """The TypeScript of a catalogue type. `sent` for what the page sends: there "object" is any
    object (an interface the page declares is one), where a payload it reads is a record of
    unknown values."""
    parts = [part.strip() for part in text.split("|")]
    out = []
    for part in parts:
        if LITERAL.match(part):
            out.append(part)
            continue
        mapped = MAP.match(part)
        if mapped:
            inner, arrays = mapped.groups()
            name = f"Record<string, {ts_type(inner, records, where, sent)}>"
            out.append(name + arrays)
            continue
        match = ATOM.match(part)
        if not match:
            raise ContractError(f"{where}: `{part}` is not a type")
        base, arrays = match.groups()
        if sent and base == "object":
            name = "object"
        elif base in PRIMITIVES:
            name = PRIMITIVES[base]
        elif base in records:
            name = base
        else:
            raise ContractError(f"{where}: unknown type `{base}`")
        if arrays:
            name = (f"({name})" if "|" in name else name) + arrays
        out.append(name)
    return " | ".join(out)


def is_fields(text):
    return ":" in text


def ts_fields(text, records, where):
    """The fields as TypeScript members, in their order."""
    members = []
    seen = set()
    for item in text.split(", "):
        match = FIELD.match(item.strip())
        if not match:
            raise ContractError(f"{where}: `{item}` is not a field (\"key: type\")")
        key, optional, type_text = match.groups()
        if key in seen:
            raise ContractError(f"{where}: key `{key}` twice")
        seen.add(key)
        members.append(f"{key}{optional}: {ts_type(type_text, records, where)};")
    return members


def ts_payload(text, records, where):
    if is_fields(text):
        return "{ " + " ".join(ts_fields(text, records, where)) + " }"
    return ts_type(text, records, where)


def quoted(name):
    return name if IDENTIFIER.match(name) else "'" + name.replace("'", "\\'") + "'"


def command_args(entry, records):
    """The arguments' type: each key typed as the host reads it ("key?:" for one it may go
    without); a listing without types leaves every key optional and unknown."""
    keys = entry.get("keys")
    if keys is None:
        return "Record<string, unknown>"
    if not keys:
        return "Record<string, never>"
    shapes = entry.get("args")
    if shapes is None:
        return "{ " + " ".join(f"{quoted(k)}?: unknown;" for k in keys) + " }"
    where = f"command {entry['name']}"
    members = []
    for shape in shapes:
        optional = "?" if shape["optional"] else ""
        members.append(f"{quoted(shape['key'])}{optional}: "
                       f"{ts_type(shape['type'], records, where, sent=True)};")
    return "{ " + " ".join(members) + " }"


def mirror_table(listing):
    """[(command, method)] of the mirror's methods that call a command, in the table's order."""
    commands = {entry["name"] for entry in listing["commands"]}
    out = []
    methods = set()
    served = set()
    for row in listing.get("mirror", []):
        method, command = row["method"], row["command"]
        if not MIRROR_METHOD.match(method):
            raise ContractError(f"mirror method `{method}`: a method is \"area.name\"")
        if method in methods:
            raise ContractError(f"mirror method `{method}` is in the table twice")
        methods.add(method)
        if not command:
            continue  # named only to be refused while the mirror is read-only
        if command not in commands:
            raise ContractError(f"mirror method `{method}` calls `{command}`, which the command "
                                "table lacks")
        if command in served:
            raise ContractError(f"mirror method `{method}`: `{command}` is served by two mirror "
                                "methods")
        served.add(command)
        out.append((command, method))
    return out


def mirror_lines(listing):
    lines = ["/** The commands a mirror client may call, each with the mirror method it is sent as. */",
             "export const MIRROR_METHODS = {"]
    lines += [f"  {quoted(command)}: '{method}'," for command, method in mirror_table(listing)]
    lines += ["} as const satisfies { readonly [C in HostCommandName]?: string };", "",
              "export type MirrorServedCommand = keyof typeof MIRROR_METHODS;",
              "export type MirrorMethod = (typeof MIRROR_METHODS)[MirrorServedCommand];", ""]
    return lines


def render(listing, operations):
    """The text of contract.ts."""
    records = {}
    for record in listing.get("records", []):
        if not RECORD_NAME.match(record["name"]):
            raise ContractError(f"record `{record['name']}`: a record name is CamelCase")
        if record["name"] in records or record["name"] in PRIMITIVES:
            raise ContractError(f"record `{record['name']}` declared twice")
        records[record["name"]] = record["fields"]
    lines = [
        "// The page's contract with the host: written by tools/write_contract.py from the host's",
        "// command table, event catalogue and mirror method table each time the host is built. Do",
        "// not edit it by hand.",
        "",
    ]
    for name, fields in records.items():
        lines.append(f"export interface {name} {{")
        lines += [f"  {member}" for member in ts_fields(fields, records, f"record {name}")]
        lines += ["}", ""]
    names = [event["name"] for event in listing["events"]]
    if len(set(names)) != len(names):
        raise ContractError("an event is declared twice")
    lines.append("/** Each event the host sends, with its payload. */")
    lines.append("export interface HostEvents {")
    for event in listing["events"]:
        if event.get("note"):
            lines.append(f"  /** {event['note']} */")
        payload = ts_payload(event["payload"], records, f"event {event['name']}")
        lines.append(f"  {quoted(event['name'])}: {payload};")
    lines += ["}", "", "export type HostEventName = keyof HostEvents;", ""]
    lines.append("/** Each command of the host's table and the arguments it reads. */")
    lines.append("export interface HostCommands {")
    for entry in sorted(listing["commands"], key=lambda e: e["name"]):
        lines.append(f"  {quoted(entry['name'])}: {command_args(entry, records)};")
    lines += ["}", "", "export type HostCommandName = keyof HostCommands;", ""]
    lines += mirror_lines(listing)
    lines.append("/** The answers the host declares, by command. */")
    lines.append("export interface HostResults {")
    for entry in sorted(listing["commands"], key=lambda e: e["name"]):
        if entry.get("result"):
            result = ts_payload(entry["result"], records, f"result of {entry['name']}")
            lines.append(f"  {quoted(entry['name'])}: {result};")
    lines += ["}", ""]
    lines.append("/** The shell's own operations a page may call. */")
    lines.append("export type ShellOperation =")
    for i, op in enumerate(operations):
        lines.append(f"  | '{op}'" + (";" if i == len(operations) - 1 else ""))
    if not operations:
        lines.append("  never;")
    return "\n".join(lines) + "\n"


def add_listing_arguments(parser):
    """The listing comes from a file (--list) or from running the tool (--list-exe)."""
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--list")
    group.add_argument("--list-exe")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_listing_arguments(parser)
    parser.add_argument("--shell-sources", type=pathlib.Path, required=True)
    parser.add_argument("--out", type=pathlib.Path, required=True)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    try:
        text = render(load_listing(args.list, args.list_exe), shell_operations(args.shell_sources))
    except ContractError as error:
        print(f"write_contract: {error}", file=sys.stderr)
        return 1
    current = args.out.read_text(encoding="utf-8") if args.out.is_file() else None
    if current == text:
        return 0
    if args.check:
        print(f"write_contract: {args.out} is stale; refresh it with {REFRESH}", file=sys.stderr)
        return 1
    # Beside the target, then renamed: a page build reading it meanwhile sees one whole file.
    temporary = args.out.with_name(f".{args.out.name}.{os.getpid()}.tmp")
    temporary.write_text(text, encoding="utf-8")
    os.replace(temporary, args.out)
    print(f"write_contract: wrote {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
