#!/usr/bin/env python3
"""Include-direction check: every source under src/<area>/ may include only its own area and the
areas it declares (directly or through them). The declarations come from the build: one line per
area, "area: dep dep ...". Exits 1 and lists every offending include when one goes the wrong way.

A source may not open the namespace of an area it may not use either (`namespace vorrel::<area>`,
directly or nested in `namespace vorrel`): a lower area that declares a higher one's type, even
only forward, or puts its own code under the higher one's name depends on it all the same. An
exception for such a case reads "file:namespace vorrel::<area>".

An exceptions file lists known offenders, one "file:include" per line (paths as under the src dir,
e.g. "platform/shell.cpp:commands/table.hpp"), so that the build can hold the line while they are
being removed; an entry that no longer matches is reported, not fatal.

usage: check_layers.py <areas file> <src dir> [<stamp file>] [--exceptions <file>]
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# Comments and literals, so that braces and words in them do not count.
NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|R"(?P<d>[^(]*)\(.*?\)(?P=d)"|"(?:\\.|[^"\\\n])*"'
                   r"|'(?:\\.|[^'\\\n])*'", re.S)
BRACES = re.compile(r'\bnamespace\s+([A-Za-z_][\w:]*)?\s*\{|[{}]')


def read_areas(path):
    areas = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith('#'):
                continue
            name, _, deps = line.partition(':')
            areas[name.strip()] = deps.split()
    return areas


def closure(areas):
    reach = {}

    def visit(a, stack):
        if a in reach:
            return reach[a]
        if a in stack:
            raise SystemExit('check_layers: the areas depend on each other in a cycle: '
                             + ' -> '.join(stack + [a]))
        out = set()
        for d in areas.get(a, []):
            if d not in areas:
                raise SystemExit(f'check_layers: area {a} names an unknown area {d}')
            out.add(d)
            out |= visit(d, stack + [a])
        reach[a] = out
        return out

    for a in areas:
        visit(a, [])
    return reach


def read_exceptions(path):
    allowed = set()
    with open(path) as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if line:
                allowed.add(line)
    return allowed


def blank(match):
    """Spaces for the text of a comment or literal, newlines kept so that lines still count."""
    return re.sub(r'[^\n]', ' ', match.group(0))


def opened_namespaces(text):
    """(line, full name) of every named namespace the text opens, nested names joined."""
    text = NOISE.sub(blank, text)
    stack, opened = [], []
    for m in BRACES.finditer(text):
        token = m.group(0)
        if token == '}':
            if stack:
                stack.pop()
            continue
        if token == '{':
            stack.append(None)
            continue
        name = m.group(1)
        outer = [part for frame in stack if frame for part in frame]
        parts = outer + (name.split('::') if name else [])
        stack.append(name.split('::') if name else None)
        if name:
            opened.append((text.count('\n', 0, m.start()) + 1, parts))
    return opened


def namespace_problems(rel, area, text, areas, reach, allowed, used):
    problems = []
    for line, parts in opened_namespaces(text):
        if len(parts) < 2 or parts[0] != 'vorrel':
            continue
        target = parts[1]
        if target == area or target not in areas or target in reach[area]:
            continue
        key = f'{rel}:namespace vorrel::{target}'
        if key in allowed:
            if used is not None:
                used.add(key)
            continue
        problems.append(f'{rel}:{line}: area {area} opens namespace vorrel::{target} of area '
                        f'{target}, which it may not use')
    return problems


def check(areas, src, allowed=frozenset(), used=None):
    reach = closure(areas)
    problems = []
    for dirpath, _, files in os.walk(src):
        rel_dir = os.path.relpath(dirpath, src)
        for name in sorted(files):
            if not name.endswith(('.cpp', '.hpp', '.h')):
                continue
            rel = os.path.normpath(os.path.join(rel_dir, name))
            parts = rel.split(os.sep)
            if len(parts) == 1:
                if name != 'main.cpp':
                    problems.append(f'{rel}: a source outside every area')
                continue
            area = parts[0]
            if area not in areas:
                problems.append(f'{rel}: folder {area} is not a declared area')
                continue
            with open(os.path.join(dirpath, name), encoding='utf-8', errors='replace') as f:
                text = f.read()
            problems += namespace_problems(rel, area, text, areas, reach, allowed, used)
            for m in INCLUDE.finditer(text):
                target = m.group(1).split('/')[0]
                if '/' not in m.group(1) or target == area or target not in areas:
                    continue
                if target not in reach[area]:
                    key = f'{rel}:{m.group(1)}'
                    if key in allowed:
                        if used is not None:
                            used.add(key)
                        continue
                    line = text.count('\n', 0, m.start()) + 1
                    problems.append(f'{rel}:{line}: area {area} includes "{m.group(1)}" '
                                    f'from area {target}, which it may not use')
    return problems


def main(argv):
    allowed = set()
    if '--exceptions' in argv:
        i = argv.index('--exceptions')
        if i + 1 >= len(argv):
            print(__doc__, file=sys.stderr)
            return 2
        allowed = read_exceptions(argv[i + 1])
        argv = argv[:i] + argv[i + 2:]
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    used = set()
    problems = check(read_areas(argv[1]), argv[2], allowed, used)
    for stale in sorted(allowed - used):
        print(f'check_layers: exception no longer needed: {stale}', file=sys.stderr)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(f'check_layers: {len(problems)} include(s) or namespace(s) in the wrong direction',
              file=sys.stderr)
        return 1
    if len(argv) > 3:
        with open(argv[3], 'w') as f:
            f.write('ok\n')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
