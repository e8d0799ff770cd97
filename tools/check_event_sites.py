#!/usr/bin/env python3
"""Every event is named once, where it is declared with its record: an `events::Kind` in a header
under core/results/. Elsewhere a site names the event by its declaration (`kind`, `kind.name`), so
that the emitter takes the record the event declares and no payload is built by hand.

Reports each text literal of the form "namespace://kind" outside the declarations that is the
name of a declared event, each event declared in a header `<group>.hpp` that its group
(`<group>_events.cpp`, whose `t.event(kind)` puts it in the catalogue and the page's types) leaves
out, each function declared in a header that takes an event's name as text beside a JSON
payload (a door that makes an event by name) outside the headers that own such a door, and each
function declared in a header that takes an event's kind beside a text (a door that tells
an event by a text written at the site, not from the record its kind declares: such a text is a
`core::EventText`).

usage: check_event_sites.py <source dir>
"""
import pathlib
import re
import sys

# Comments may name events freely; a literal "…//…" is kept whole.
COMMENT = re.compile(r'"(?:\\.|[^"\\\n])*"|//[^\n]*|/\*.*?\*/', re.S)
NAME = re.compile(r'"([a-z][a-z0-9-]*://[a-z][a-z0-9_-]*)"')
KIND = re.compile(r'\b(?:Kind<[^;{]*?>|Signal)\s+(k\w+)\{\s*"([^"]+)"', re.S)
LISTED = re.compile(r'\.event\(\s*(k\w+)\s*\)')
# A parameter list that takes a name as text and then a JSON payload.
BY_NAME = re.compile(r'\bstd::string(?:_view)?\s+(?:event_)?name\s*,\s*(?:const\s+)?'
                     r'(?:nlohmann::(?:ordered_)?json|Json|json)\s*&?\s*payload\b')
# A parameter list that takes an event's kind and then a text of its JSON (a name and a text
# alone is what a listener of told texts and the mirror's envelope take: the event told already).
BY_TEXT = re.compile(r'(?:\bKindName\s+\w+|\bKind<[^;{()]*?>\s*&\s*\w+)\s*,\s*(?:const\s+)?'
                     r'std::string(?:_view)?\s*&{0,2}\s*\w*text\b')
# The headers whose functions may take a name and a payload: the emitter (whose by-name overloads
# are private to it and to `RawEvent`), the shell's plug-in that hands on what the page emits, and
# the mirror's writer of an envelope for an event already told.
BY_NAME_OWNERS = ('core/emitter.hpp', 'core/shell_seat.hpp', 'mirror/fanout.hpp')


def without_comment(match):
    """A comment becomes spaces (its newlines kept); a text literal stays as it is."""
    text = match.group(0)
    return text if text.startswith('"') else re.sub(r'[^\n]', ' ', text)


def left_out_of_groups(declarations):
    """An event its header declares that the header's group does not list."""
    faults = []
    for header in sorted(declarations.glob('*.hpp')):
        kinds = KIND.findall(header.read_text(encoding='utf-8'))
        if not kinds:
            continue
        group = header.with_name(f'{header.stem}_events.cpp')
        text = group.read_text(encoding='utf-8') if group.exists() else ''
        listed = set(LISTED.findall(COMMENT.sub(without_comment, text)))
        for kind, name in kinds:
            if kind not in listed:
                faults.append(f'{header}: {kind} ("{name}") is declared but left out of its '
                              f'group: add t.event({kind}) to {group.name}')
    return faults


def doors(source, pattern, owners, fault):
    """Each match of `pattern` in the code of a header outside `owners`, told as `fault`."""
    faults = []
    for path in sorted(source.rglob('*.hpp')):
        if path.relative_to(source).as_posix() in owners:
            continue
        code = COMMENT.sub(without_comment, path.read_text(encoding='utf-8'))
        for match in pattern.finditer(code):
            number = code.count('\n', 0, match.start()) + 1
            faults.append(f'{path}:{number}: {fault}')
    return faults


def doors_by_name(source):
    """A function declared in a header that takes an event's name and a payload of any shape."""
    return doors(source, BY_NAME, BY_NAME_OWNERS,
                 'takes an event by its name and a payload of any shape; take its kind '
                 '(`events::Kind<P>` and the record) or a `core::RawEvent`')


def doors_by_text(source):
    """A function declared in a header that takes an event's kind and a text for it."""
    return doors(source, BY_TEXT, (),
                 'takes an event by its kind and a text written at the site; take a '
                 '`core::EventText` (made from the kind and its record) or the kind and the record')


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    source = pathlib.Path(argv[1])
    declarations = source / 'core' / 'results'
    declared = {}
    for path in sorted(declarations.glob('*.hpp')):
        for _, name in KIND.findall(path.read_text(encoding='utf-8')):
            if name in declared:
                print(f'{path}: {name} is declared twice (also in {declared[name]})', file=sys.stderr)
                return 1
            declared[name] = path
    faults = left_out_of_groups(declarations) + doors_by_name(source) + doors_by_text(source)
    for path in sorted(source.rglob('*.[ch]pp')):
        if path.parent == declarations:
            continue
        code = COMMENT.sub(without_comment, path.read_text(encoding='utf-8'))
        for number, line in enumerate(code.splitlines(), 1):
            for name in NAME.findall(line):
                if name in declared:
                    faults.append(f'{path}:{number}: "{name}" is named by hand; use its '
                                  f'declaration in {declared[name].name}')
    for fault in faults:
        print(fault, file=sys.stderr)
    if not faults:
        print(f'check_event_sites: {len(declared)} events, each named only where it is declared '
              f'and listed in its group; no door takes an event by its name or a text of its '
              f'own')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
