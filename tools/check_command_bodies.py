#!/usr/bin/env python3
"""The command layer holds argument records and registrations; every body lives in its area.

Counts, per source of the commands folder, the lines inside function bodies at namespace level
that are not registrations (`register_*`). Member functions of records (`fields()`, decoders)
are inside their struct and not counted. A waiting list names the files that still hold logic,
one "path lines" per line (paths under the commands folder): a file may hold at most its figure,
a file not on the list none. The command table itself (table.hpp, table.cpp) is the layer's own
machinery and is not counted. A figure above what a file now holds, or a line for a file that is
gone, fails too, so that the list only shrinks: lower the figure as the body moves.

usage: check_command_bodies.py <commands dir> <waiting list>
"""
import os
import re
import sys

TABLE = {'table.hpp', 'table.cpp'}
TOKEN = re.compile(r'//[^\n]*|/\*.*?\*/|R"(?P<d>[^(]*)\(.*?\)(?P=d)"|"(?:\\.|[^"\\\n])*"'
                   r"|'(?:\\.|[^'\\\n])*'", re.S)
NAME = re.compile(r'([A-Za-z_~][\w:<>~]*)\s*\($')


def blank(match):
    """Comments and literals become spaces, newlines kept, so that braces in them do not count."""
    return re.sub(r'[^\n]', ' ', match.group(0))


def function_name(head):
    """The name of the function a `{` opens, from the text before it, or None when it is not one."""
    head = head.rstrip()
    # Trailing qualifiers, a return type after ->, a member initialiser list end with ")".
    head = re.sub(r'\)\s*(const|noexcept|override|final|&|&&|\s)*(->[^{;()]*)?$', ')', head)
    if not head.endswith(')'):
        return None
    depth = 0
    for i in range(len(head) - 1, -1, -1):
        if head[i] == ')':
            depth += 1
        elif head[i] == '(':
            depth -= 1
            if depth == 0:
                m = NAME.search(head[:i + 1])
                return m.group(1) if m else None
    return None


def logic_lines(text):
    """Lines inside non-registration function bodies at namespace level."""
    text = TOKEN.sub(blank, text)
    total = 0
    stack = []  # 'ns', 'other', or ('fn', start line, counted)
    last = 0    # where the text before the next brace starts
    for m in re.finditer(r'[{};]', text):
        ch = m.group(0)
        at_namespace = all(s == 'ns' for s in stack)
        if ch == ';':
            if at_namespace:
                last = m.end()
            continue
        if ch == '{':
            head = text[last:m.start()]
            last = m.end()
            if not at_namespace:
                stack.append('other')
                continue
            if re.search(r'\bnamespace\b[\w:\s]*$', head) or re.search(r'extern\s+"C"\s*$', head):
                stack.append('ns')
                continue
            name = function_name(head)
            if name is None:
                stack.append('other')
                continue
            counted = not name.split('::')[-1].startswith('register_')
            stack.append(('fn', text.count('\n', 0, m.start()), counted))
            continue
        # '}'
        if not stack:
            continue
        top = stack.pop()
        if isinstance(top, tuple):
            _, start, counted = top
            end = text.count('\n', 0, m.start())
            if counted:
                total += max(end - start - 1, 0) + (1 if end == start else 0)
        if all(s == 'ns' for s in stack):
            last = m.end()
    return total


def read_waiting(path):
    waiting = {}
    with open(path) as f:
        for line in f:
            line = line.split('#', 1)[0].strip()
            if line:
                name, _, figure = line.rpartition(' ')
                waiting[name.strip()] = int(figure)
    return waiting


def check(commands_dir, waiting):
    problems, notes, held = [], [], {}
    for dirpath, _, files in os.walk(commands_dir):
        for name in sorted(files):
            if not name.endswith(('.cpp', '.hpp')):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, commands_dir)
            if rel in TABLE:
                continue
            with open(path, encoding='utf-8', errors='replace') as f:
                lines = logic_lines(f.read())
            if lines:
                held[rel] = lines
            allowed = waiting.get(rel, 0)
            if lines > allowed:
                problems.append(f'{rel}: {lines} lines of logic in the command layer'
                                + (f' (the waiting list allows {allowed})' if allowed else '')
                                + '; move the bodies into their area')
            elif lines < allowed:
                notes.append(f'{rel}: holds {lines} lines of logic now; lower its figure to {lines}')
    for rel in sorted(set(waiting) - set(held)):
        if waiting[rel] and not os.path.exists(os.path.join(commands_dir, rel)):
            notes.append(f'{rel}: no longer exists; remove it from the waiting list')
    return problems, notes, held


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    problems, notes, held = check(argv[1], read_waiting(argv[2]))
    for n in notes:
        print(f'check_command_bodies: {n}', file=sys.stderr)
    for p in problems:
        print(p, file=sys.stderr)
    print(f'check_command_bodies: {sum(held.values())} lines of logic in {len(held)} files')
    return 1 if problems or notes else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
