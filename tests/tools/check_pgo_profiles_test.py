"""The profile check against g++ itself: an instrumented build in one folder writes the profile,
and the check must find it under the name g++ reads in another folder, as `make build` lays the
two out (build/pgo-gen, build). The build runs the check over its own compiles as the test
tools.check_pgo_profiles."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
sys.path.insert(0, os.path.join(ROOT, 'tools'))

import check_pgo_profiles  # noqa: E402

SOURCE = 'int twice(int x) { return x > 3 ? 2 * x : x; }\nint main(int c, char**) { return twice(c) & 1; }\n'
OBJECT = os.path.join('CMakeFiles', 'host.dir', 'Unity', 'unity_0_cxx.cxx.o')


@unittest.skipUnless(shutil.which('g++'), 'no g++')
class ProfileNamesTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        self.source = os.path.join(self.root, 'x.cpp')
        with open(self.source, 'w') as f:
            f.write(SOURCE)
        self.profiles = os.path.join(self.root, 'build', 'pgo-profile')

    def train(self, gen):
        """Builds and runs the instrumented program in `gen`; its profile lands in the profiles."""
        os.makedirs(os.path.join(gen, os.path.dirname(OBJECT)), exist_ok=True)
        flags = ['-O2', f'-fprofile-generate={self.profiles}', f'-fprofile-prefix-path={gen}']
        subprocess.run(['g++', *flags, '-c', self.source, '-o', OBJECT], cwd=gen, check=True)
        subprocess.run(['g++', f'-fprofile-generate={self.profiles}', OBJECT, '-o', 'host'],
                       cwd=gen, check=True)
        subprocess.run([os.path.join(gen, 'host')], cwd=gen)

    def entry(self, build, prefix):
        words = ['g++', '-O2', f'-fprofile-use={self.profiles}', f'-fprofile-prefix-path={prefix}',
                 '-c', self.source, '-o', OBJECT]
        return {'directory': build, 'file': self.source, 'command': ' '.join(words)}

    def test_the_profile_written_in_the_instrumented_folder_is_found_for_the_build(self):
        build = os.path.join(self.root, 'build')
        self.train(os.path.join(build, 'pgo-gen'))
        self.assertEqual(check_pgo_profiles.missing_profiles([self.entry(build, build)]), [])
        # g++ reads the same file: with the profile found it gives no missing-profile warning.
        os.makedirs(os.path.join(build, os.path.dirname(OBJECT)), exist_ok=True)
        compiled = subprocess.run(
            ['g++', '-O2', f'-fprofile-use={self.profiles}', f'-fprofile-prefix-path={build}',
             '-Wmissing-profile', '-c', self.source, '-o', OBJECT],
            cwd=build, capture_output=True, text=True, check=True)
        self.assertNotIn('missing-profile', compiled.stderr)

    def test_a_build_that_looks_elsewhere_is_reported(self):
        build = os.path.join(self.root, 'build')
        self.train(os.path.join(build, 'pgo-gen'))
        cases = {
            'no prefix taken off': self.entry(build, os.path.join(self.root, 'other')),
            'another object': dict(self.entry(build, build),
                                   command=self.entry(build, build)['command'].replace(
                                       'host.dir', 'renamed.dir')),
        }
        for name, entry in cases.items():
            with self.subTest(name):
                self.assertEqual(len(check_pgo_profiles.missing_profiles([entry])), 1)

    def test_a_link_in_the_build_path_names_the_same_profile(self):
        real = os.path.join(self.root, 'real')
        os.makedirs(real)
        linked = os.path.join(self.root, 'linked')
        os.symlink(real, linked)
        self.train(os.path.join(real, 'pgo-gen'))
        self.assertEqual(check_pgo_profiles.missing_profiles([self.entry(linked, real)]), [])

    def test_compiles_without_profiles_and_precompiled_headers_are_left_out(self):
        plain = {'directory': self.root, 'file': self.source,
                 'command': f'g++ -O2 -c {self.source} -o x.o'}
        header = dict(self.entry(self.root, self.root),
                      command=self.entry(self.root, self.root)['command'].replace(
                          OBJECT, 'cmake_pch.hxx.gch'))
        self.assertEqual(check_pgo_profiles.missing_profiles([plain, header]), [])

    def test_the_instrumented_objects_are_those_compiled_to_write_profiles(self):
        gen = os.path.join(self.root, 'pgo-gen')
        entries = [
            {'directory': gen, 'file': 'a.cpp',
             'command': f'g++ -O2 -fprofile-generate={self.profiles} -c a.cpp -o {OBJECT}'},
            {'directory': gen, 'file': 'b.cpp', 'command': 'g++ -O2 -c b.cpp -o b.o'},
            {'directory': gen, 'file': 'c.cpp',
             'arguments': ['g++', '-fprofile-generate', '-c', 'c.cpp', '-o', 'c d.o']},
            dict(self.entry(gen, gen), file='e.cpp'),
        ]
        self.assertEqual(check_pgo_profiles.instrumented_objects(entries), [OBJECT, 'c d.o'])

    def test_the_command_line_exits_one_and_names_each_missing_profile(self):
        listing = os.path.join(self.root, 'compile_commands.json')
        with open(listing, 'w') as f:
            json.dump([self.entry(self.root, self.root)], f)
        run = subprocess.run([sys.executable, os.path.join(ROOT, 'tools', 'check_pgo_profiles.py'),
                              listing], capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn('no profile at', run.stdout)


if __name__ == '__main__':
    unittest.main()
