#!/usr/bin/env python3
"""Awaited-call check: no `co_await` operand may build a value through a conditional expression
(`c ? a : b`), and no `co_await` may stand in a branch of one. g++ 12 gives the temporaries of such
a conditional inside a coroutine the wrong life: one is destroyed from a frame slot it was never
built in, and the process aborts in free(). The fix is always the same: give the value a name on
the line before (or write an if/else) and await with the name.

Comments, string and character literals are blanked before the search, and the bodies of lambdas
written inside the operand are left out (they are functions of their own). A conditional of plain
numbers is harmless, but the check cannot tell types apart, so every conditional is reported;
name the value anyway.

usage: check_coawait.py <src dir> [<src dir> ...]
       exits 1 and lists every offending `co_await` as file:line.
"""
import os
import re
import sys

SOURCE_SUFFIXES = ('.cpp', '.hpp', '.h', '.ipp')
AWAIT = re.compile(r'\bco_await\b')


def blank(text):
    """The text with comments and literals replaced by spaces (newlines kept, so lines count)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith('//', i):
            j = text.find('\n', i)
            j = n if j < 0 else j
            out.append(' ' * (j - i))
            i = j
        elif text.startswith('/*', i):
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r'[^\n]', ' ', text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not text[i - 1].isalnum()):
            open_end = text.find('(', i + 2)
            delim = text[i + 2:open_end]
            close = text.find(')' + delim + '"', open_end)
            j = n if close < 0 else close + len(delim) + 2
            out.append('""' + re.sub(r'[^\n]', ' ', text[i + 2:j])[2:])
            i = j
        elif c in '"\'':
            # a digit separator (1'000) is no literal
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != '\n':
                j += 2 if text[j] == '\\' else 1
            j = min(j + 1, n)
            out.append(c + ' ' * (j - i - 2) + c if j - i >= 2 else text[i:j])
            i = j
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def lambda_body(code, brace):
    """Whether the `{` at BRACE opens a lambda's body: it follows the capture list or the
    parameter list, a specifier, or a trailing return type."""
    k = brace - 1
    while k >= 0 and code[k].isspace():
        k -= 1
    if k < 0:
        return False
    if code[k] in ')]':
        return True
    head = code[max(0, brace - 300):brace]  # a lambda's head is short
    word = re.search(r'(\w+)\s*$', head)
    if word and word.group(1) in ('mutable', 'noexcept', 'constexpr'):
        return True
    # `-> type {`: a trailing return type since the last closing parenthesis
    arrow, paren = head.rfind('->'), head.rfind(')')
    return arrow > paren >= 0 and not re.search(r'[;{}=(]', head[arrow + 2:])


def operand(code, start):
    """The operand text of the co_await at START, up to the end of its statement or of the
    enclosing bracket, with lambda bodies blanked."""
    depth = 0
    out = []
    i, n = start, len(code)
    while i < n:
        c = code[i]
        if c in '([':
            depth += 1
        elif c in ')]':
            if depth == 0:
                break
            depth -= 1
        elif c == '{':
            if lambda_body(code, i):
                level, j = 1, i + 1
                while j < n and level:
                    level += {'{': 1, '}': -1}.get(code[j], 0)
                    j += 1
                out.append('{}')
                i = j
                continue
            depth += 1
        elif c == '}':
            if depth == 0:
                break
            depth -= 1
        elif c in ';,' and depth == 0:
            break
        out.append(c)
        i += 1
    return ''.join(out)


def inside_conditional(code, start):
    """Whether the co_await at START is an operand of a conditional expression (its second or
    third part): a `?` before it in its statement that no comma or bracket has closed."""
    depth = 0
    closed = False  # a comma ended the expressions at this level: their `?` is not ours
    i = start - 1
    while i >= 0:
        c = code[i]
        if c in ')]}':
            depth += 1
        elif c in '([{':
            if depth == 0:
                if c == '{':
                    return False
                closed = False
            else:
                depth -= 1
        elif depth == 0:
            if c == ';':
                return False
            if c == ',':
                closed = True
            elif c == '?' and not closed:
                return True
        i -= 1
    return False


def offences(text):
    """Line numbers of the co_await expressions holding a conditional or held by one."""
    code = blank(text)
    lines = []
    for m in AWAIT.finditer(code):
        # `?` is only ever the conditional operator once literals are gone
        if '?' in operand(code, m.end()) or inside_conditional(code, m.start()):
            lines.append(code.count('\n', 0, m.start()) + 1)
    return sorted(set(lines))


def sources(root):
    """(shown name, path) of every source under ROOT; ROOT itself when it is a file."""
    if os.path.isfile(root):
        yield os.path.basename(root), root
        return
    for dirpath, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                path = os.path.join(dirpath, name)
                yield os.path.relpath(path, root), path


def check(roots):
    problems = []
    for root in roots:
        for shown, path in sources(root):
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
            for line in offences(text):
                problems.append(f'{shown}:{line}: a conditional expression and a co_await in one '
                                'expression; name the value before the co_await')
    return problems


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    problems = check(argv[1:])
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
