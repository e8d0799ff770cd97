#!/usr/bin/env python3
"""Every event is named once, where it is declared with its record: an `events::Kind` in a header
under core/results/. Elsewhere a site names the event by its declaration (`kind`, `kind.name`), so
that the emitter takes the record the event declares and no payload is built by hand.

Reports each text literal of the form "namespace://kind" outside the declarations that is the
name of a declared event, and each event declared in a header `<group>.hpp` that its group
(`<group>_events.cpp`, whose `t.event(kind)` puts it in the catalogue and the page's types) leaves
out.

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
    faults = left_out_of_groups(declarations)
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
              f'and listed in its group')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
