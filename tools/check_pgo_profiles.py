#!/usr/bin/env python3
"""Profile check of a profile-guided build (cmake/pgo.cmake): every object compiled with
`-fprofile-use` finds its profile. A missing profile is no error to the compiler (the build says
-Wno-missing-profile, so that sources new since the training still build), so a training whose
profiles are named otherwise than the build looks for them (another folder prefix, a link in the
path, a renamed target) would leave the host built without them, silently.

g++ names a profile after the object it was compiled into: the object's absolute path, less the
-fprofile-prefix-path prefix, less its suffix, with every "/" made "#", plus ".gcda", in the
-fprofile-use folder.

usage: check_pgo_profiles.py <compile_commands.json>
       exits 1 and lists every object whose profile is missing; 0 when there are none, or when no
       compile uses profiles.
       check_pgo_profiles.py --instrumented <compile_commands.json>
       lists the objects an instrumented build compiles with -fprofile-generate, one a line, as
       the listing names them (scripts/pgo-build trains again when one is newer than the profiles).
"""
import json
import os
import shlex
import sys


def option(words, name):
    """The value of the last `name=value` among the words, or None."""
    value = None
    for word in words:
        if word.startswith(name + '='):
            value = word[len(name) + 1:]
    return value


def words_of(entry):
    """The compile command of a listing's entry, a word each."""
    return entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])


def object_of(words):
    return words[words.index('-o') + 1]


def instrumented_objects(entries):
    """The objects compiled to write profiles, as the listing names them."""
    return [object_of(words) for words in map(words_of, entries)
            if any(w.startswith('-fprofile-generate') for w in words)]


def profile_name(directory, words):
    """The file name g++ reads the object's profile from, and the folder it reads it in."""
    folder = option(words, '-fprofile-use')
    if folder is None:
        return None
    obj = object_of(words)
    if obj.endswith('.gch'):
        return None  # a precompiled header: no code of its own to profile
    path = os.path.realpath(os.path.join(directory, obj))
    prefix = option(words, '-fprofile-prefix-path')
    if prefix and path.startswith(os.path.realpath(prefix) + os.sep):
        path = path[len(os.path.realpath(prefix)) + 1:]
    stem, _ = os.path.splitext(path)
    return os.path.join(folder, stem.replace(os.sep, '#') + '.gcda')


def missing_profiles(entries):
    missing = []
    for entry in entries:
        name = profile_name(entry['directory'], words_of(entry))
        if name is not None and not os.path.isfile(name):
            missing.append((entry['file'], name))
    return missing


def main(argv):
    listing = argv[1:2] == ['--instrumented']
    if len(argv) != (3 if listing else 2):
        print('usage: ' + __doc__.split('usage: ')[1].strip(), file=sys.stderr)
        return 2
    with open(argv[-1]) as f:
        entries = json.load(f)
    if listing:
        for obj in instrumented_objects(entries):
            print(obj)
        return 0
    missing = missing_profiles(entries)
    for source, name in missing:
        print(f'{source}: no profile at {name}')
    if missing:
        print(f'{len(missing)} profile-guided compiles find no profile: train again (make build)')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
