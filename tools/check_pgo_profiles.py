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


def profile_name(directory, words):
    """The file name g++ reads the object's profile from, and the folder it reads it in."""
    folder = option(words, '-fprofile-use')
    if folder is None:
        return None
    obj = words[words.index('-o') + 1]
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
        words = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
        name = profile_name(entry['directory'], words)
        if name is not None and not os.path.isfile(name):
            missing.append((entry['file'], name))
    return missing


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-3], file=sys.stderr)
        return 2
    with open(argv[1]) as f:
        entries = json.load(f)
    missing = missing_profiles(entries)
    for source, name in missing:
        print(f'{source}: no profile at {name}')
    if missing:
        print(f'{len(missing)} profile-guided compiles find no profile: train again (make build)')
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
