#!/usr/bin/env python3
"""Fails when a message catalogue of the page does not match the English one.

The English catalogue is frontend/src/i18n/en.ts; every other catalogue is a file of
frontend/src/i18n/locales, named by its catalogue id ("de.ts", "pt-BR.ts"). Each is one object
literal of quoted keys and quoted texts. A problem is:
- a key of English that a catalogue lacks, or a key of a catalogue that English does not have;
- a key whose text names other `{placeholder}`s than English's text of that key (a translation
  that drops "{count}" shows the reader a sentence without its number; one that adds or renames a
  placeholder shows the braces as written);
- a key written twice in one catalogue (the later one silently wins), or a text left empty;
- a file that is not one such object literal;
- a plural text that lacks a form its language needs. A text that depends on a number is written
  as `<key>_one`, `<key>_other` (and `_zero`, `_two`, `_few`, `_many` where the language has them);
  English holds the forms English needs, each catalogue those of its own language (PLURAL_FORMS),
  and every form's placeholders are those of English's `<key>_other`.

A catalogue still being translated is listed, one a line, as "id  why" in
tools/catalogues_awaiting.txt (beside this script, or --awaiting): its missing keys are counted
but not reported one by one; every other problem of it still fails. A listed catalogue that is
complete, or that does not exist, fails too, so that the list only shrinks.

Usage:
  check_catalogues.py --i18n DIR [--awaiting FILE] [--self-test FIXTURE_DIR]
With --self-test, the check first proves itself on the fixture, then checks DIR.
"""
import argparse
import pathlib
import re
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from check_commands import read_unnamed as read_awaiting  # noqa: E402  ("id  why" lines)

PLACEHOLDER = re.compile(r"\{([A-Za-z0-9_]+)\}")
DEFAULT_AWAITING = pathlib.Path(__file__).resolve().parent / "catalogues_awaiting.txt"
FORMS = ("zero", "one", "two", "few", "many", "other")
# The forms each language needs for whole numbers (the page falls back to `_other` for the rest).
PLURAL_FORMS = {
    "ru": ("one", "few", "many", "other"),
    "uk": ("one", "few", "many", "other"),
    "id": ("other",),
    "ja": ("other",),
    "ko": ("other",),
    "zh": ("other",),
    "zh-TW": ("other",),
}
DEFAULT_FORMS = ("one", "other")
ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "b": "\b", "f": "\f", "v": "\v", "0": "\0"}


class ParseError(Exception):
    pass


def _skip_space(text, i):
    """Index of the next character that is neither blank nor inside a comment."""
    while i < len(text):
        if text[i].isspace():
            i += 1
        elif text.startswith("//", i):
            end = text.find("\n", i)
            i = len(text) if end < 0 else end + 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            if end < 0:
                raise ParseError(f"unclosed comment at offset {i}")
            i = end + 2
        else:
            break
    return i


def _string(text, i):
    """(value, next index) of the string literal at i: '...', "..." or `...` without ${}."""
    quote = text[i]
    if quote not in "'\"`":
        raise ParseError(f"expected a quoted text at line {text.count(chr(10), 0, i) + 1}")
    out = []
    i += 1
    while i < len(text):
        c = text[i]
        if c == quote:
            return "".join(out), i + 1
        if c == "\\":
            nxt = text[i + 1]
            if nxt == "u":
                if text[i + 2] == "{":
                    end = text.index("}", i + 3)
                    out.append(chr(int(text[i + 3:end], 16)))
                    i = end + 1
                else:
                    out.append(chr(int(text[i + 2:i + 6], 16)))
                    i += 6
                continue
            if nxt == "x":
                out.append(chr(int(text[i + 2:i + 4], 16)))
                i += 4
                continue
            if nxt == "\n":
                i += 2
                continue
            out.append(ESCAPES.get(nxt, nxt))
            i += 2
            continue
        if c == "\n" and quote != "`":
            break
        if quote == "`" and text.startswith("${", i):
            raise ParseError("a template text with ${...} is not a fixed text")
        out.append(c)
        i += 1
    raise ParseError(f"unclosed text at line {text.count(chr(10), 0, i) + 1}")


def parse_catalogue(text):
    """[(key, text, line)] of the first object literal after "= {", in written order."""
    start = re.search(r"=\s*\{", text)
    if not start:
        raise ParseError("no object literal found")
    i = start.end()
    entries = []
    while True:
        i = _skip_space(text, i)
        if i >= len(text):
            raise ParseError("the object literal is not closed")
        if text[i] == "}":
            return entries
        line = text.count("\n", 0, i) + 1
        key, i = _string(text, i)
        i = _skip_space(text, i)
        if i >= len(text) or text[i] != ":":
            raise ParseError(f"expected ':' after {key!r} at line {line}")
        i = _skip_space(text, i + 1)
        value, i = _string(text, i)
        i = _skip_space(text, i)
        while i < len(text) and text[i] == "+":
            more, i = _string(text, _skip_space(text, i + 1))
            value += more
            i = _skip_space(text, i)
        entries.append((key, value, line))
        if i < len(text) and text[i] == ",":
            i += 1
        elif i >= len(text) or text[i] != "}":
            raise ParseError(f"expected ',' or '}}' after {key!r} at line {line}")


def placeholders(text):
    return sorted(set(PLACEHOLDER.findall(text)))


def check(i18n, awaiting, only=None):
    """(problems, notes): problems fail the check, notes only inform. `only` limits the
    catalogues looked at to those ids (and the awaiting list to them)."""
    problems, notes = [], []
    try:
        english = parse_catalogue((i18n / "en.ts").read_text(encoding="utf-8"))
    except (OSError, ParseError) as error:
        return [f"en.ts: {error}"], notes
    en = {}
    for key, value, line in english:
        if key in en:
            problems.append(f"en.ts:{line}: `{key}` is written twice")
        en[key] = value
    plural = {key[: -len("_other")] for key in en if key.endswith("_other")}

    def plural_base(key):
        base, _, form = key.rpartition("_")
        return base if form in FORMS and base in plural else None

    found = set()
    for path in sorted((i18n / "locales").glob("*.ts")):
        if ".test." in path.name or (only is not None and path.stem not in only):
            continue
        locale = path.stem
        found.add(locale)
        name = f"locales/{path.name}"
        try:
            entries = parse_catalogue(path.read_text(encoding="utf-8"))
        except ParseError as error:
            problems.append(f"{name}: {error}")
            continue
        seen = {}
        for key, value, line in entries:
            if key in seen:
                problems.append(f"{name}:{line}: `{key}` is written twice")
            seen[key] = value
            base = plural_base(key)
            if base is not None:
                forms = PLURAL_FORMS.get(locale, DEFAULT_FORMS)
                if key[len(base) + 1:] not in forms:
                    problems.append(f"{name}:{line}: `{key}` is not a plural form of this language")
                    continue
            elif key not in en:
                problems.append(f"{name}:{line}: `{key}` is not a key of en.ts")
                continue
            if not value.strip():
                problems.append(f"{name}:{line}: `{key}` has an empty text")
            english_text = en[f"{base}_other"] if base is not None else en[key]
            want, got = placeholders(english_text), placeholders(value)
            if want != got:
                problems.append(f"{name}:{line}: `{key}` has placeholders {{{', '.join(got)}}}"
                                f", English has {{{', '.join(want)}}}")
        forms = PLURAL_FORMS.get(locale, DEFAULT_FORMS)
        missing = [key for key in en if plural_base(key) is None and key not in seen]
        missing += [f"{base}_{form}" for base in sorted(plural) for form in forms if f"{base}_{form}" not in seen]
        if locale in awaiting:
            if not missing:
                problems.append(f"{locale} is listed as awaiting its translation but is complete:"
                                " remove it from the list")
            else:
                notes.append(f"{name}: {len(missing)} of {len(en)} keys still to translate")
            if not awaiting[locale]:
                problems.append(f"{locale} is listed as awaiting without its reason")
        else:
            problems.extend(f"{name}: lacks `{key}`" for key in missing)
    for locale in sorted(a for a in awaiting if a not in found and (only is None or a in only)):
        problems.append(f"{locale} is listed as awaiting but locales/{locale}.ts does not exist")
    return problems, notes


def self_test(fixture):
    """The check must catch each kind of fault in the fixture and pass once it is fixed."""
    got, notes = check(fixture, read_awaiting(fixture / "awaiting.txt"))
    expected = [
        "locales/bad.ts:3: `setup.title` is written twice",
        "locales/bad.ts:4: `sidebar.sessionCount` has placeholders {}, English has {count}",
        "locales/bad.ts:5: `chat.saved` has placeholders {name, nom}, English has {name}",
        "locales/bad.ts:6: `chat.gone` is not a key of en.ts",
        "locales/bad.ts:7: `chat.empty` has an empty text",
        "locales/bad.ts: lacks `chat.multi`",
        "locales/broken.ts: expected ',' or '}' after 'setup.title' at line 2",
        "done is listed as awaiting its translation but is complete: remove it from the list",
        "partial is listed as awaiting without its reason",
        "ghost is listed as awaiting but locales/ghost.ts does not exist",
    ]
    failures = []
    if got != expected:
        failures.append("unexpected report:\n  " + "\n  ".join(got))
    if notes != ["locales/partial.ts: 4 of 6 keys still to translate"]:
        failures.append("unexpected notes:\n  " + "\n  ".join(notes))
    # ok.ts uses escapes, concatenation, comments and another order of keys; done.ts is complete.
    clean, _ = check(fixture, {}, only={"ok", "done"})
    if clean:
        failures.append("consistent catalogues must pass:\n  " + "\n  ".join(clean))
    failures += plural_self_test()
    for failure in failures:
        print("self-test:", failure, file=sys.stderr)
    return 1 if failures else 0


def plural_self_test():
    """Plural texts: each catalogue needs its own language's forms, and only those."""
    import tempfile

    files = {
        "en.ts": "const en = { 'run_one': 'Run in {count} project', 'run_other': 'Run in {count} projects' };",
        "locales/ja.ts": "const c = { 'run_other': '{count} 件で実行' };",
        "locales/ru.ts": "const c = { 'run_one': '{count} проект', 'run_few': '{count} проекта',"
                         " 'run_other': 'проекты' };",
        "locales/de.ts": "const c = { 'run_one': 'In {count} Projekt', 'run_other': 'In {count} Projekten',"
                         " 'run_few': 'In {count} Projekten' };",
    }
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        (root / "locales").mkdir()
        for rel, text in files.items():
            (root / rel).write_text(text, encoding="utf-8")
        got, _ = check(root, {})
    expected = [
        "locales/de.ts:1: `run_few` is not a plural form of this language",
        "locales/ru.ts:1: `run_other` has placeholders {}, English has {count}",
        "locales/ru.ts: lacks `run_many`",
    ]
    return [] if got == expected else ["unexpected plural report:\n  " + "\n  ".join(got)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--i18n", type=pathlib.Path, required=True)
    parser.add_argument("--awaiting", type=pathlib.Path, default=DEFAULT_AWAITING)
    parser.add_argument("--self-test", type=pathlib.Path)
    args = parser.parse_args()
    if args.self_test and self_test(args.self_test):
        return 1
    problems, notes = check(args.i18n, read_awaiting(args.awaiting))
    for note in notes:
        print(note)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"{len(problems)} catalogue problem(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
