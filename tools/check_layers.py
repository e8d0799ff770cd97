#!/usr/bin/env python3
"""Include-direction check: every source under src/<area>/ may include only its own area and the
areas it declares (directly or through them). The declarations come from the build: one line per
area, "area: dep dep ...". Exits 1 and lists every offending include when one goes the wrong way.

A source may not open the namespace of an area it may not use either (`namespace vorrel::<area>`,
directly or nested in `namespace vorrel`): a lower area that declares a higher one's type, even
only forward, or puts its own code under the higher one's name depends on it all the same. An
exception for such a case reads "file:namespace vorrel::<area>".

An area may also order its own folders: a line "area/folder: area/other ..." declares a folder and
the sibling folders it may use (directly or through them). Once an area declares one folder, every
source in a folder of it must lie in a declared one, and an include of a sibling folder that is not
below goes the wrong way, as between areas.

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
            if ('/' in a or '/' in d) and a.split('/')[0] != d.split('/')[0]:
                raise SystemExit(f'check_layers: folder {a} may name only folders of its own '
                                 f'area, not {d}')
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


def excepted(key, allowed, used):
    """True when the exceptions file lists the offence, which then counts as still needed."""
    if key not in allowed:
        return False
    if used is not None:
        used.add(key)
    return True


def namespace_problems(rel, area, text, areas, reach, allowed, used):
    problems = []
    for line, parts in opened_namespaces(text):
        if len(parts) < 2 or parts[0] != 'vorrel':
            continue
        target = parts[1]
        if target == area or target not in areas or target in reach[area]:
            continue
        if excepted(f'{rel}:namespace vorrel::{target}', allowed, used):
            continue
        problems.append(f'{rel}:{line}: area {area} opens namespace vorrel::{target} of area '
                        f'{target}, which it may not use')
    return problems


def folder_of(parts, areas):
    """The declared folder ("area/folder") a source lies in, None when its area orders none."""
    if len(parts) < 3:
        return None
    name = f'{parts[0]}/{parts[1]}'
    return name if name in areas else ''


def orders_folders(area, areas):
    return any(name.startswith(area + '/') for name in areas)


def include_problems(rel, text, own, unit_of, kind, reach, allowed, used):
    """The includes of a source of `own` (an area or a folder) from a unit it may not use;
    `unit_of` names the unit of an included path, None for one this check leaves alone."""
    problems = []
    for m in INCLUDE.finditer(text):
        target = unit_of(m.group(1))
        if target is None or target == own or target in reach[own]:
            continue
        if excepted(f'{rel}:{m.group(1)}', allowed, used):
            continue
        line = text.count('\n', 0, m.start()) + 1
        problems.append(f'{rel}:{line}: {kind} {own} includes "{m.group(1)}" from {kind} '
                        f'{target}, which it may not use')
    return problems


def area_of_include(areas):
    def unit(path):
        name = path.split('/')[0]
        return name if '/' in path and name in areas else None
    return unit


def folder_of_include(area):
    def unit(path):
        bits = path.split('/')
        return f'{bits[0]}/{bits[1]}' if len(bits) > 2 and bits[0] == area else None
    return unit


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
            if orders_folders(area, areas):
                folder = folder_of(parts, areas)
                if folder == '':
                    problems.append(f'{rel}: folder {parts[0]}/{parts[1]} is not a declared '
                                    f'folder of area {area}')
                elif folder:
                    problems += include_problems(rel, text, folder, folder_of_include(area),
                                                 'folder', reach, allowed, used)
            problems += namespace_problems(rel, area, text, areas, reach, allowed, used)
            problems += include_problems(rel, text, area, area_of_include(areas), 'area', reach,
                                         allowed, used)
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
