#!/usr/bin/env python3
"""Planted faults that must stop the build: each file under the folder compiles as it stands and
fails with -DPLANTED, with the compiler's message holding the file's "// expect:" text.

A file holds one fault behind `#ifdef PLANTED` and its sound form in the `#else`, so that a file
which fails for another reason (a header moved, a name changed) is reported instead of passing.

usage: check_planted.py <c++ compiler> <source dir> <planted dir>
"""
import os
import pathlib
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

EXPECT = re.compile(r'^// expect: (.+)$', re.M)


def compile_file(compiler, source_dir, path, planted):
    command = [compiler, '-std=c++23', '-fsyntax-only', '-I', source_dir, str(path)]
    if planted:
        command.insert(1, '-DPLANTED')
    return subprocess.run(command, capture_output=True, text=True)


def check(compiler, source_dir, path):
    text = path.read_text(encoding='utf-8')
    expect = EXPECT.search(text)
    if not expect:
        return f'{path.name}: no "// expect:" line'
    sound = compile_file(compiler, source_dir, path, planted=False)
    if sound.returncode != 0:
        return f'{path.name}: the sound form does not compile:\n{sound.stderr[-2000:]}'
    planted = compile_file(compiler, source_dir, path, planted=True)
    if planted.returncode == 0:
        return f'{path.name}: the planted fault compiles'
    if expect.group(1) not in planted.stderr:
        return (f'{path.name}: the planted fault fails, but not with "{expect.group(1)}":\n'
                f'{planted.stderr[-2000:]}')
    return None


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    compiler, source_dir, planted_dir = argv[1:]
    files = sorted(pathlib.Path(planted_dir).glob('*.cpp'))
    if not files:
        print(f'check_planted: no planted files in {planted_dir}', file=sys.stderr)
        return 1
    with ThreadPoolExecutor(max_workers=min(4, os.cpu_count() or 1)) as pool:
        faults = [f for f in pool.map(lambda p: check(compiler, source_dir, p), files) if f]
    for fault in faults:
        print(fault, file=sys.stderr)
    if not faults:
        print(f'check_planted: {len(files)} planted faults each stop the build')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
