#!/usr/bin/env python3
"""Wiring figures of the host: how much of its wiring still goes through process-wide state.

Prints, for the sources under <src dir>:
- process-wide setters: namespace-scope functions in headers that store what they are given for
  the whole process (`set_*`/`use_*`/`register_*` of one argument returning nothing or the
  previous value, `*_for_tests`), split into production wiring (called somewhere in the sources)
  and test seams (a `_for_tests` name, or no caller outside tests);
- installers (`install_*` returning nothing), scheme registrars (`register_*scheme*`) and
  global registries (headers declaring `register_<noun>(kind, ...)` entry points);
- namespace-scope atomics and function-local statics (`static constexpr` left out: a constant);
- the hooks of `FollowUpServices` (its std::function members);
- the include knots among session_manager's folders (folders that reach each other through
  includes, largest first);
- the largest functions (lines of the body) and how many pass 80 and 120 lines.

The figures are heuristics over the text (comments and literals blanked first), made the same
way each time so that a before and an after compare.

usage: wiring_figures.py <src dir> [--top N] [--list]
"""
import os
import re
import sys

NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|R"(?P<d>[^(]*)\(.*?\)(?P=d)"|"(?:\\.|[^"\\\n])*"'
                   r"|'(?:\\.|[^'\\\n])*'", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SETTER = re.compile(r'^(?P<ret>[\w:][\w:<>, \t*&]*?)\s+(?P<name>(?:set|use|register)_\w+|\w+_for_tests)\s*'
                    r'\((?P<params>[^;{]*?)\)\s*;(?P<rest>[^\n]*)', re.M)
INSTALLER = re.compile(r'^void\s+(install_\w+)\s*\(', re.M)
SCHEME = re.compile(r'^void\s+(register_\w*scheme\w*)\s*\(', re.M)
REGISTRY = re.compile(r'^void\s+((?:register_(?!\w*scheme)|set_)\w+)\s*\(\s*(?:const\s+)?std::string'
                      r'(?:_view)?&?\s+(?:kind|scheme)\b', re.M)
NS_ATOMIC = re.compile(r'^(?:(?:static|inline|constinit)\s+)*std::atomic\b', re.M)
LOCAL_STATIC = re.compile(r'\bstatic\s+(?!constexpr\b|const\b|_)(?:thread_local\s+)?[\w:<>,\s*&]+?'
                          r'[\s*&](\w+)\s*(?:[=({;]|\[)')
# Setters by name that act on the machine or the data rather than wire the process.
ACTIONS = {'set_windows_overlay', 'set_contents', 'set_active_inspect', 'set_current_thread_name'}
CONTROL = re.compile(r'\b(if|for|while|switch|catch|do|else|try)\s*$')


def blank(match):
    return re.sub(r'[^\n]', ' ', match.group(0))


def sources(src, suffixes):
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if name.endswith(suffixes):
                path = os.path.join(dirpath, name)
                with open(path, encoding='utf-8', errors='replace') as f:
                    yield os.path.relpath(path, src), f.read()


def scopes(text):
    """Yields (kind, open offset, close offset, head) for every brace pair of the blanked text.

    kind is 'namespace', 'class', 'function' (the outermost body after a parameter list), or
    'block' (anything inside a function, lambdas included, and initialiser braces)."""
    stack, head_start, in_function = [], 0, 0
    for m in re.finditer(r'[{};]', text):
        ch, i = m.group(0), m.start()
        if ch == ';':
            head_start = i + 1
            continue
        if ch == '{':
            head = text[head_start:i].strip()
            if in_function:
                kind = 'block'
            elif re.search(r'\bnamespace\b', head) or head.startswith('extern'):
                kind = 'namespace'
            elif re.search(r'\b(class|struct|union|enum)\b', head) and not head.endswith(')'):
                kind = 'class'
            elif re.search(r'\)[\w\s:&<>,()*\->]*$', head) and not CONTROL.search(head):
                kind = 'function'
            else:
                kind = 'block'
            in_function += kind in ('function', 'block') and 1 or 0
            stack.append((kind, i, head))
        elif stack:
            kind, start, head = stack.pop()
            in_function -= kind in ('function', 'block') and 1 or 0
            yield kind, start, i, head
        head_start = i + 1


def line_of(text, offset):
    return text.count('\n', 0, offset) + 1


def outside_angles(text):
    """The text with every <...> argument list dropped (a std::function signature included)."""
    while True:
        shorter = re.sub(r'<[^<>]*>', '', text)
        if shorter == text:
            return text
        text = shorter


def called_names(files):
    """The names called somewhere in these sources: a name followed by its argument list that
    does not open the name's own body (a definition) or end a declaration."""
    called = set()
    for _, raw in files:
        text = NOISE.sub(blank, raw)
        for m in re.finditer(r'\b(\w+)\s*\(', text):
            depth, end = 1, m.end()
            while depth and end < len(text):
                depth += {'(': 1, ')': -1}.get(text[end], 0)
                end += 1
            after = re.match(r'[\s\w&]*(?:->[^{;]*)?([{;]?)', text[end:end + 200])
            if after and after.group(1) == '{':
                continue
            line_start = text.rfind('\n', 0, m.start()) + 1
            before = text[line_start:m.start()].strip()
            if after and after.group(1) == ';' and re.fullmatch(r'[\w:<>,\s*&]*[\w*&>]', before) \
                    and not re.search(r'\b(return|co_return|co_await|else)$', before):
                continue  # a declaration: a type in front, nothing after the parameters
            called.add(m.group(1))
    return called


def count_setters(headers, called):
    production, seams = [], []
    for rel, raw in headers:
        text, lines = NOISE.sub(blank, raw), raw.splitlines()
        for m in SETTER.finditer(text):
            ret, name = m.group('ret').strip(), m.group('name')
            params = outside_angles(m.group('params')).strip()
            if ret.startswith(('return', 'using', 'typedef')) or '(' in params or name in ACTIONS:
                continue
            # A registrar handed something to fill (a command table) keeps nothing itself.
            if name.startswith('register_') and re.search(r'(?<!const )\b\w+&\s*\w*$', params):
                continue
            line = line_of(text, m.start())
            is_seam = name.endswith('_for_tests') or name not in called
            param_type = ' '.join(m.group('params').split()[:-1])
            stores = ret == 'void' or ret == param_type
            if not is_seam and not (stores and params and ',' not in params):
                continue
            (seams if is_seam else production).append(f'{rel}:{line} {name}')
    return production, seams


def count_pattern(files, pattern):
    found = []
    for rel, raw in files:
        text = NOISE.sub(blank, raw)
        for m in pattern.finditer(text):
            found.append(f'{rel}:{line_of(text, m.start())} {m.group(m.lastindex or 0)}')
    return found


def count_local_statics(files):
    found = []
    for rel, raw in files:
        text = NOISE.sub(blank, raw)
        bodies = [(a, b) for kind, a, b, _ in scopes(text) if kind == 'function']
        for m in LOCAL_STATIC.finditer(text):
            if any(a < m.start() < b for a, b in bodies):
                found.append(f'{rel}:{line_of(text, m.start())} {m.group(1)}')
    return found


def follow_up_hooks(src):
    path = os.path.join(src, 'settings', 'follow_up.hpp')
    if not os.path.exists(path):
        return []
    with open(path) as f:
        text = NOISE.sub(blank, f.read())
    m = re.search(r'struct\s+FollowUpServices\s*\{', text)
    if not m:
        return []
    depth, end = 1, m.end()
    while depth and end < len(text):
        depth += {'{': 1, '}': -1}.get(text[end], 0)
        end += 1
    body = text[m.end():end - 1]
    return re.findall(r'std::function<.*?>\s+(\w+)\s*;', body, re.S)


def session_manager_knots(src):
    root = os.path.join(src, 'session_manager')
    edges = {}
    for rel, raw in sources(root, ('.cpp', '.hpp')):
        parts = rel.split(os.sep)
        folder = parts[0] if len(parts) > 1 else '.'
        edges.setdefault(folder, set())
        for inc in INCLUDE.findall(NOISE.sub(lambda m: m.group(0) if m.group(0).startswith('"')
                                             else blank(m), raw)):
            bits = inc.split('/')
            if len(bits) > 2 and bits[0] == 'session_manager' and bits[1] != folder:
                edges[folder].add(bits[1])
    return strongly_connected(edges), edges


def listed_against_order(src, area):
    """The includes of the area's folders that tools/layer_exceptions.txt lets go the wrong way
    ("none ordered" while the build declares no order of its folders)."""
    root = os.path.dirname(os.path.abspath(src))
    cmake = os.path.join(root, 'CMakeLists.txt')
    if not os.path.exists(cmake) or f'vorrel_area_folder({area} ' not in open(cmake).read():
        return 'none ordered'
    path = os.path.join(root, 'tools', 'layer_exceptions.txt')
    with open(path) as f:
        return sum(1 for line in f if line.startswith(area + '/') and ':' + area + '/' in line)


def strongly_connected(edges):
    index, low, on, stack, out, counter = {}, {}, set(), [], [], [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(edges.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                out.append(sorted(group))

    for v in sorted(edges):
        if v not in index:
            visit(v)
    return sorted(out, key=len, reverse=True)


def largest_functions(files):
    found = []
    for rel, raw in files:
        text = NOISE.sub(blank, raw)
        for kind, a, b, head in scopes(text):
            if kind != 'function':
                continue
            name = re.search(r'([~\w:]+)\s*\([^()]*(?:\([^()]*\)[^()]*)*\)[^)]*$', head)
            found.append((line_of(text, b) - line_of(text, a) - 1, f'{rel}:{line_of(text, a)}',
                          name.group(1) if name else '?'))
    return sorted(found, reverse=True)


def report(title, items, show):
    print(f'{title}: {len(items)}')
    if show:
        for item in items:
            print(f'  {item}')


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    src, show = argv[1], '--list' in argv
    top = int(argv[argv.index('--top') + 1]) if '--top' in argv else 10
    headers = list(sources(src, ('.hpp', '.h')))
    everything = list(sources(src, ('.cpp', '.hpp', '.h')))
    production, seams = count_setters(headers, called_names(sources(src, ('.cpp',))))
    print(f'process-wide setters: {len(production) + len(seams)} '
          f'({len(production)} production wiring, {len(seams)} test seams)')
    if show:
        for item in production:
            print(f'  wiring {item}')
        for item in seams:
            print(f'  seam   {item}')
    report('installers', count_pattern(headers, INSTALLER), show)
    report('scheme registrars', count_pattern(headers, SCHEME), show)
    registries = sorted({item.split(':')[0] for item in count_pattern(headers, REGISTRY)})
    report('global registries', registries, show)
    report('namespace-scope atomics', count_pattern(everything, NS_ATOMIC), show)
    report('function-local statics', count_local_statics(everything), show)
    report('hooks in FollowUpServices', follow_up_hooks(src), show)
    knots, _ = session_manager_knots(src)
    print(f'include knots in session_manager: {len(knots)}'
          + ''.join(f'\n  {len(k)} folders: {" ".join(k)}' for k in knots))
    print(f'session_manager includes against its folders\' order: '
          f'{listed_against_order(src, "session_manager")}')
    functions = largest_functions(everything)
    print(f'functions over 80 lines: {sum(1 for f in functions if f[0] > 80)}, '
          f'over 120: {sum(1 for f in functions if f[0] > 120)}')
    print(f'largest functions:')
    for lines, where, name in functions[:top]:
        print(f'  {lines:5d} {where} {name}')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
