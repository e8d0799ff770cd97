#!/usr/bin/env python3
"""Twin structs: a struct of an area (outside core/results) whose members are copied one by one
into a record declared with `fields()` (an answer, an event payload or an argument record), or a
record copied one by one into it. Such a struct says twice what the record says once; the area
fills the record (or the record takes the members the area needs) instead.

A copy is found in two forms, each from one source object into one target:
  - a designated initializer: `{.x = s.x, .y = std::move(s.y), .z = s.z.value_or(0)}`;
  - assignments in one function: `rec.x = s.x; rec.y = s.y; ...`.
At least three members copied under their own names make a copy, or every member of a struct of
two; a copy of at most half a struct's members is a projection and does not count. (A positional
initializer, `{s.a, s.b}`, is not read.) The struct of the copy is the
declared type of its source (for a copy out of the struct) or of its target (for a copy into it),
else the one struct whose members hold every copied name; the other side is a record that holds
them all.

A struct that is truly different (it holds working state the record does not carry) is listed
in REVIEWED with its reason; every other one found fails the check, and so does a listed one the
scan no longer finds, so that the list only shrinks.

usage: record_twins.py <source dir>
"""
import math
import pathlib
import re
import sys

# A struct kept beside a record it is copied to or from, and why.
REVIEWED = {
    # Kept: the struct holds or means something its record does not.
    'AutomationInput':
        'the create and update input of an automation, every member optional (left out: the '
        'default at create, the stored value at update); the record is the stored automation',
    'BridgePersistedConfig':
        'the bridge file (bridge-config.json) with its own reader and writer, copied into the '
        "bridge's live state, which is no record",
    'ChannelInstance':
        "the engine's channel with its secrets, which never go to the page; filled from the "
        'instance record with the secrets beside it',
    'CliSettings':
        'the four settings the CLI runners read, taken from the settings record (owned by '
        'settings/) at every call: a projection handed to code that sees no other setting',
    'ShellSettings':
        'the four settings the shell handlers read, taken from the settings record (owned by '
        'settings/): a projection, as CliSettings',
    'ComposerPrefsUpdate':
        'a patch: each present member replaces the stored one in the session or project row, '
        'an absent one leaves it; the copies are guarded one by one',
    'ContextCompactSnapshot':
        "the binding's last compaction (ScopeBinding), also read back from the journal's marker "
        'text; the event adds the session, the marker and its text',
    'HookRunRequest':
        'the runner\'s request: the roots the path is confined to and the trust of the project '
        'are the caller\'s, not the argument\'s',
    'InterjectRequest':
        'holds the attachments parsed and checked; the argument carries them as raw JSON, read '
        'with its own error text',
    'SendRequest':
        'holds the attachments parsed and checked; the argument carries them as raw JSON, read '
        'with its own error text',
    'StartRequest':
        "the voice session's start input (keepAgentsOnEnd left out means true); one of the "
        'sources of the running state record',
    'PendingPlanReview':
        'a waiting request of the plan gate, queued and compared per session by its request id '
        '(always there; the event\'s is optional); the event adds the session and whether it '
        'waits',
    'PluginInspectInfo':
        "an entry of the inspection's index by path or name; its scope is one of three sources "
        'of the row\'s, read where it is set',
    'PersistedQueueItem':
        "the send queue's stored item: it holds the submission's idempotency key, which no page "
        'may see, and its own creation time; the announcement tells the time it is told and '
        'its source',
}

IDENT = r'[A-Za-z_]\w*'
COMMENT = re.compile(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|//[^\n]*|/\*.*?\*/', re.S)
STRUCT = re.compile(r'\b(?:struct|class)\s+(' + IDENT + r')\s*(?:final\s*)?(?::\s*([^{;]*))?\{')
ALIAS = re.compile(r'\busing\s+(' + IDENT + r')\s*=\s*([\w:]+)\s*;')
FIELDS = re.compile(r'\bstatic\s+constexpr\s+auto\s+fields\s*\(')
DESIGNATED = re.compile(r'\{\s*\.' + IDENT + r'\s*=')
# `target.member = source.member` (a source may be wrapped in std::move and read through
# `.value_or(...)`).
ASSIGN = re.compile(r'(?<![\w.>])(' + IDENT + r'(?:(?:\.|->)' + IDENT + r')*)(?:\.|->)(' + IDENT +
                    r')\s*=\s*(?:std::move\(\s*)?(' + IDENT + r'(?:(?:\.|->)' + IDENT +
                    r')*)(?:\.|->)\2\b(?!\s*\()')
SOURCE = re.compile(r'^(?:std::move\(\s*)?\*?(' + IDENT + r'(?:(?:\.|->)' + IDENT + r')*)(?:\.|->)(' +
                    IDENT + r')\s*\)?\s*(?:\.value_or\(.*\))?\s*$', re.S)
KEYWORDS = {'return', 'const', 'auto', 'static', 'constexpr', 'inline', 'struct', 'class', 'new'}
# A copy is at least this many members; a struct of two members copied whole counts too.
MIN_COPIED = 3
MIN_WHOLE = 2


def strip(text):
    """Comments and literals become spaces, newlines kept."""
    return COMMENT.sub(lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text)


def closing(text, at, open_='{', close='}'):
    """The index just past the bracket that closes the one at `at`."""
    depth = 0
    for i in range(at, len(text)):
        c = text[i]
        if c == open_:
            depth += 1
        elif c == close:
            depth -= 1
            if depth == 0:
                return i + 1
    return len(text)


def split_top(text, sep):
    """`text` split at `sep` outside every bracket."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in '([{<':
            depth += 1
        elif c in ')]}>':
            depth = max(0, depth - 1)
        elif c == sep and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return parts


def members_of(body):
    """The data members a struct body declares (nested bodies and functions left out)."""
    names = []
    depth, start, i = 0, 0, 0
    statements = []
    while i < len(body):
        c = body[i]
        if c == '{':
            if depth == 0 and re.search(r'\)\s*(?:const\s*)?(?:noexcept\s*)?$', body[start:i]):
                # a function's body: skip it with its head
                i = closing(body, i)
                start = i
                continue
            depth += 1
        elif c == '}':
            depth -= 1
        elif c == ';' and depth == 0:
            statements.append(body[start:i])
            start = i + 1
        i += 1
    for statement in statements:
        s = re.sub(r'\b(?:public|private|protected)\s*:', ' ', statement).strip()
        if not s or re.match(r'(?:static|using|friend|template|typedef|enum|struct|class)\b', s):
            continue
        if 'operator' in s:
            continue
        declarators = split_top(s, ',')
        head = re.sub(r'\s*(?:=.*|\{.*)$', '', declarators[0], flags=re.S).strip()
        if re.search(r'\)\s*(?:const)?\s*$', head) and '(' in head:
            continue  # a function declared
        found = re.search(r'(' + IDENT + r')\s*(?:\[[^\]]*\])?\s*$', head)
        if not found or ' ' not in head.replace('\n', ' ').strip() and '>' not in head:
            continue
        kind = type_word(head[:found.start()])
        names.append((found.group(1), kind))
        for more in declarators[1:]:
            more = re.sub(r'\s*(?:=.*|\{.*)$', '', more, flags=re.S).strip()
            if re.fullmatch(IDENT, more):
                names.append((more, kind))
    return names


def type_word(text):
    """The struct a declared type names: `T`, `const T&`, `std::optional<T>`, `std::shared_ptr<T>`
    give T (the last name, without its namespace)."""
    text = re.sub(r'\b(?:const|mutable|inline|volatile)\b', ' ', text)
    # a list stands for its element: a loop over it reads one
    inner = re.search(r'std::(?:optional|shared_ptr|unique_ptr|expected|vector)<\s*([\w:]+)\s*[,>]',
                      text)
    if inner:
        return inner.group(1).split('::')[-1]
    plain = re.fullmatch(r'\s*([\w:]+)\s*[&*]*\s*', text)
    return plain.group(1).split('::')[-1] if plain else None


class Struct:
    def __init__(self, name, path, line, members, is_record, bases):
        self.name, self.path, self.line = name, path, line
        self.members = [n for n, _ in members]
        self.member_types = dict(members)
        self.is_record, self.bases = is_record, bases


def read_tree(source):
    """Every struct of the tree, its aliases, and the stripped text of each file."""
    structs, aliases, texts = {}, {}, {}
    for path in sorted(list(source.rglob('*.hpp')) + list(source.rglob('*.cpp'))):
        relative = path.relative_to(source).as_posix()
        text = strip(path.read_text(encoding='utf-8', errors='replace'))
        texts[relative] = text
        for m in ALIAS.finditer(text):
            aliases.setdefault(m.group(1), m.group(2).split('::')[-1])
        for m in STRUCT.finditer(text):
            end = closing(text, m.end() - 1)
            body = text[m.end():end - 1]
            bases = [b.split('::')[-1] for b in re.findall(r'([\w:]+)\s*(?:<[^>]*>)?\s*(?:,|$)',
                                                           m.group(2) or '')]
            structs.setdefault(m.group(1), []).append(
                Struct(m.group(1), relative, text.count('\n', 0, m.start()) + 1, members_of(body),
                       bool(FIELDS.search(body)), [b for b in bases if b and b not in
                                                   ('public', 'private', 'protected')]))
    return structs, aliases, texts


def all_members(structs, s, seen=()):
    names = set(s.members)
    for base in s.bases:
        for b in structs.get(base, []):
            if b.name not in seen:
                names |= all_members(structs, b, seen + (s.name,))
    return names


def enclosing_function_start(text, at):
    """Where the function around `at` starts: the last line before it that begins at column 0
    with a name (a definition's head), else the file's start."""
    heads = [m.start() for m in re.finditer(r'^(?![ \t}#/])\S', text[:at], re.M)]
    return heads[-1] if heads else 0


def declared_type(text, name, before, start):
    """The type `name` is declared with between `start` and `before`, last one wins."""
    pattern = re.compile(r'([\w:]+\s*(?:<[^;(){}=]*>)?)\s*(?:const\s*)?[&*]{0,2}\s*\b' +
                         re.escape(name) + r'\s*(?=[,)=;{\[]|$)', re.M)
    found = None
    for m in pattern.finditer(text, start, before):
        word = type_word(m.group(1))
        if word and word not in KEYWORDS and not word.isdigit():
            found = word
    return found


def member_type(structs, aliases, type_name, member, seen=()):
    """The struct a member of `type_name` is declared as (its bases searched too)."""
    for s in structs.get(aliases.get(type_name, type_name), []):
        if member in s.member_types:
            return s.member_types[member]
        for base in s.bases:
            if base not in seen:
                found = member_type(structs, aliases, base, member, seen + (type_name,))
                if found:
                    return found
    return None


def path_type(structs, aliases, text, path, at, start, depth=0):
    """The type of `a.b->c`: the declaration of `a` in the function (a loop's `auto` variable has
    the element type of what it loops over), then each member's type."""
    parts = re.split(r'\.|->', path)
    word = declared_type(text, parts[0], at, start)
    loops = list(re.finditer(r'\bfor\s*\(\s*(?:const\s+)?auto\s*&{0,2}\s*' + re.escape(parts[0]) +
                             r'\s*:\s*\*?(' + IDENT + r'(?:(?:\.|->)' + IDENT + r')*)\s*\)',
                             text[start:at]))
    if loops and depth < 3:
        word = path_type(structs, aliases, text, loops[-1].group(1), start + loops[-1].start(),
                         start, depth + 1)
    for member in parts[1:]:
        if not word:
            return None
        word = member_type(structs, aliases, word, member)
    return word


def target_type(text, brace):
    """The type a designated initializer at `brace` makes: `Type{`, `Type name{`, `Type{...}` in
    a return, or a return's declared result."""
    before = text[max(0, brace - 200):brace]
    m = re.search(r'([\w:]+)\s*(?:<[^;(){}]*>)?\s*(?:' + IDENT + r'\s*)?(?:\(\s*)?$', before)
    if m:
        word = m.group(1).split('::')[-1]
        if word not in KEYWORDS and word not in ('push_back', 'emplace_back'):
            return word
    return None


def copies(text):
    """(line, source path, target type or name, copied names) of each copy in a file."""
    out = []
    for m in DESIGNATED.finditer(text):
        brace = m.start()
        end = closing(text, brace)
        by_source = {}
        for entry in split_top(text[brace + 1:end - 1], ','):
            e = re.match(r'\s*\.(' + IDENT + r')\s*=\s*(.*)$', entry, re.S)
            if not e:
                continue
            s = SOURCE.match(e.group(2).strip())
            if s and s.group(2) == e.group(1):
                by_source.setdefault(s.group(1), []).append(e.group(1))
        for source, names in by_source.items():
            if len(names) >= MIN_WHOLE:
                out.append((brace, source, ('type', target_type(text, brace)), names))
    by_pair = {}
    for m in ASSIGN.finditer(text):
        target, member, source = m.group(1), m.group(2), m.group(3)
        if target == source:
            continue
        key = (enclosing_function_start(text, m.start()), target, source)
        by_pair.setdefault(key, (m.start(), []))[1].append(member)
    for (_, target, source), (at, names) in by_pair.items():
        if len(set(names)) >= MIN_WHOLE:
            out.append((at, source, ('name', target), sorted(set(names))))
    return out


def resolve(structs, aliases, word):
    if not word:
        return []
    word = aliases.get(word, word)
    return structs.get(word, [])


def twins(source):
    """Each struct outside core/results found copied to or from a record: name -> its sites."""
    source = pathlib.Path(source)
    structs, aliases, texts = read_tree(source)
    area = [s for group in structs.values() for s in group
            if not s.is_record and not s.path.startswith('core/results/')]
    records = [s for group in structs.values() for s in group if s.is_record]
    found = {}
    for relative, text in texts.items():
        if relative.startswith('core/results/'):
            continue
        for at, source_path, (how, target), names in copies(text):
            wanted = set(names)
            start = enclosing_function_start(text, at)
            source_type = path_type(structs, aliases, text, source_path, at, start)
            if how == 'type':
                target_type_ = target
            else:
                target_type_ = path_type(structs, aliases, text, target, at, start)
            sides = []
            for word in (source_type, target_type_):
                sides.append([s for s in resolve(structs, aliases, word)
                              if wanted <= all_members(structs, s)])
            has_record = any(s.is_record for side in sides for s in side) or any(
                wanted <= all_members(structs, r) for r in records)
            if not has_record:
                continue
            candidates = [s for side in sides for s in side if s in area]
            if not candidates and not any(side for side in sides):
                # neither side is known by its type: the one area struct that holds every name
                # and is mostly copied
                holders = [s for s in area if wanted <= set(s.members) and
                           len(wanted) >= math.ceil(0.6 * len(s.members))]
                if len(holders) == 1:
                    candidates = holders
            if any(s.is_record for s in candidates):
                continue
            line = text.count('\n', 0, at) + 1
            for s in {id(s): s for s in candidates}.values():
                members = all_members(structs, s)
                if len(wanted) * 2 <= len(members):
                    continue  # a few members of a larger struct: a projection, not a twin
                if len(wanted) < MIN_COPIED and wanted != members:
                    continue
                site = (f'{relative}:{line}: {s.name} ({s.path}:{s.line}) copied member by member '
                        f'({len(wanted)} of {len(members)}: {", ".join(sorted(wanted))})')
                if site not in found.get(s.name, []):
                    found.setdefault(s.name, []).append(site)
    return found


def unreviewed(found, reviewed=None):
    """The twins found that the list does not give a reason for."""
    reviewed = REVIEWED if reviewed is None else reviewed
    return {name: sites for name, sites in found.items() if name not in reviewed}


def stale(found, reviewed=None):
    """The listed structs the scan no longer finds: mended or gone, they leave the list."""
    reviewed = REVIEWED if reviewed is None else reviewed
    return sorted(name for name in reviewed if name not in found)


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    found = twins(argv[1])
    for name in sorted(found):
        mark = 'reviewed' if name in REVIEWED else 'TWIN'
        for site in found[name]:
            print(f'{mark}: {site}')
    for name in stale(found):
        print(f'STALE: {name} is listed but no longer found: take it off the list')
    return 1 if unreviewed(found) or stale(found) else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
