"""The include-direction check on small trees whose answer is known."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
CHECKER = os.path.join(ROOT, 'tools', 'check_layers.py')
FIXTURES = os.path.join(ROOT, 'tests', 'fixtures', 'layers')
AREAS = os.path.join(FIXTURES, 'areas.txt')


def run(tree, *extra, areas=AREAS):
    return subprocess.run([sys.executable, CHECKER, areas, os.path.join(FIXTURES, tree, 'src'),
                           *extra], capture_output=True, text=True)


class CheckLayersTest(unittest.TestCase):
    def test_includes_down_the_layers_pass_and_write_the_stamp(self):
        with tempfile.TemporaryDirectory() as tmp:
            stamp = os.path.join(tmp, 'stamp')
            result = run('good', stamp)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertTrue(os.path.exists(stamp))

    def test_a_lower_area_including_a_higher_one_fails_without_a_stamp(self):
        with tempfile.TemporaryDirectory() as tmp:
            stamp = os.path.join(tmp, 'stamp')
            result = run('bad', stamp)
            self.assertEqual(result.returncode, 1)
            self.assertIn('low/base.cpp:2: area low includes "high/top.hpp" from area high',
                          result.stderr)
            self.assertFalse(os.path.exists(stamp))

    def test_a_listed_exception_passes_and_a_stale_one_is_only_reported(self):
        listed = run('bad', '--exceptions', os.path.join(FIXTURES, 'bad_exceptions.txt'))
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(listed.stderr, '')
        stale = run('bad', '--exceptions', os.path.join(FIXTURES, 'stale_exceptions.txt'))
        self.assertEqual(stale.returncode, 0, stale.stderr)
        self.assertIn('exception no longer needed: mid/gone.cpp:high/top.hpp', stale.stderr)

    def test_an_exception_covers_only_its_own_include(self):
        with tempfile.TemporaryDirectory() as tmp:
            other = os.path.join(tmp, 'exceptions.txt')
            with open(other, 'w') as f:
                f.write('low/base.cpp:high/other.hpp\n')
            self.assertEqual(run('bad', '--exceptions', other).returncode, 1)

    def test_opening_a_higher_areas_namespace_fails_and_a_listed_one_passes(self):
        result = run('namespaces')
        self.assertEqual(result.returncode, 1)
        problems = [line.split(': area')[0] for line in result.stderr.splitlines()
                    if ': area ' in line]
        # The nested forward declaration and the joined name fail; the lower area's namespace in
        # the higher one and the words in a comment and a literal do not.
        self.assertEqual(problems, ['low/declares.hpp:4', 'low/opens.cpp:2'])
        self.assertIn('area low opens namespace vorrel::high of area high', result.stderr)
        listed = run('namespaces', '--exceptions',
                     os.path.join(FIXTURES, 'namespaces_exceptions.txt'))
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(listed.stderr, '')

    def test_folders_of_an_area_follow_their_declared_order(self):
        areas = ('low:\nhigh: low\nhigh/base: \nhigh/mid: high/base\nhigh/top: high/mid\n')
        sources = {
            'low/a.hpp': '',
            'high/base/b.hpp': '#include "low/a.hpp"\n#include "high/base/c.hpp"\n',
            'high/base/c.hpp': '',
            'high/mid/m.hpp': '#include "high/base/b.hpp"\n',
            'high/top/t.cpp': '#include "high/base/b.hpp"\n#include "high/mid/m.hpp"\n',
            'high/base/wrong.cpp': '#include "high/mid/m.hpp"\n',
            'high/mid/wrong.cpp': '// #include "high/top/t.hpp"\n#include "high/top/t.hpp"\n',
            'high/stray/s.cpp': '',
        }
        with tempfile.TemporaryDirectory() as tmp:
            for rel, text in sources.items():
                os.makedirs(os.path.dirname(os.path.join(tmp, 'src', rel)), exist_ok=True)
                with open(os.path.join(tmp, 'src', rel), 'w') as f:
                    f.write(text)
            with open(os.path.join(tmp, 'areas.txt'), 'w') as f:
                f.write(areas)
            result = subprocess.run([sys.executable, CHECKER, os.path.join(tmp, 'areas.txt'),
                                     os.path.join(tmp, 'src')], capture_output=True, text=True)
            problems = sorted(line.split(': ')[0] for line in result.stderr.splitlines()
                              if line.startswith('high/'))
            self.assertEqual(result.returncode, 1)
            self.assertEqual(problems, ['high/base/wrong.cpp:1', 'high/mid/wrong.cpp:2',
                                        'high/stray/s.cpp'])
            self.assertIn('folder high/base includes "high/mid/m.hpp" from folder high/mid',
                          result.stderr)
            exceptions = os.path.join(tmp, 'exceptions.txt')
            with open(exceptions, 'w') as f:
                f.write('high/base/wrong.cpp:high/mid/m.hpp\nhigh/mid/wrong.cpp:high/top/t.hpp\n')
            os.remove(os.path.join(tmp, 'src', 'high/stray/s.cpp'))
            listed = subprocess.run([sys.executable, CHECKER, os.path.join(tmp, 'areas.txt'),
                                     os.path.join(tmp, 'src'), '--exceptions', exceptions],
                                    capture_output=True, text=True)
            self.assertEqual(listed.returncode, 0, listed.stderr)
            self.assertEqual(listed.stderr, '')

    def test_broken_declarations_are_refused(self):
        cases = {'cycle': 'low: high\nmid: low\nhigh: mid\n', 'unknown area': 'low: nowhere\n',
                 'undeclared folder': 'low:\nmid: low\n',
                 'folder of another area': 'low:\nmid: low\nhigh: mid\nlow/a:\nhigh/b: low/a\n'}
        for name, text in cases.items():
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                areas = os.path.join(tmp, 'areas.txt')
                with open(areas, 'w') as f:
                    f.write(text)
                self.assertNotEqual(run('good', areas=areas).returncode, 0)


if __name__ == '__main__':
    unittest.main()
