"""The command-layer check on small sources whose answer is known."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
CHECKER = os.path.join(ROOT, 'tools', 'check_command_bodies.py')
sys.path.insert(0, os.path.join(ROOT, 'tools'))
import check_command_bodies  # noqa: E402

REGISTRATION = textwrap.dedent('''\
    namespace vorrel::commands {
    struct Args {
      std::string name;
      static constexpr auto fields() { return std::tuple{arg("name", &Args::name)}; }
    };
    void register_things(CommandTable& t) {
      t.add_async("thing", &things::thing_command);
      t.add_sync("other", [](Args a) { return Json(a.name); });
    }
    }  // namespace vorrel::commands
    ''')

BODY = textwrap.dedent('''\
    namespace vorrel::commands {
    namespace {
    // a "brace" { in a comment
    std::string label(const Json& j) {
      if (j.is_string()) return j.get<std::string>();
      return "{";
    }
    }  // namespace
    Result thing_command(App& app, Args a) const {
      auto l = label(a.name);
      return Json(l);
    }
    }  // namespace vorrel::commands
    ''')


class CheckCommandBodiesTest(unittest.TestCase):
    def test_lines_counted_per_kind_of_code(self):
        cases = {'registrations and records': (REGISTRATION, 0),
                 'bodies and file-local helpers': (BODY, 4),
                 'one-line body': ('int f() { return 1; }\n', 1),
                 'a struct with a decoder is no body': ('struct D { static R from(const J& j) {\n'
                                                        '  return j;\n} };\n', 0)}
        for name, (text, lines) in cases.items():
            with self.subTest(name):
                self.assertEqual(check_command_bodies.logic_lines(text), lines)

    def run_on(self, files, waiting):
        with tempfile.TemporaryDirectory() as tmp:
            for rel, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(tmp, rel)), exist_ok=True)
                with open(os.path.join(tmp, rel), 'w') as f:
                    f.write(text)
            listed = os.path.join(tmp, 'waiting.txt')
            with open(listed, 'w') as f:
                f.write(waiting)
            return subprocess.run([sys.executable, CHECKER, tmp, listed], capture_output=True,
                                  text=True)

    def test_a_body_fails_unless_the_waiting_list_holds_it(self):
        fails = self.run_on({'things.cpp': BODY, 'reg.cpp': REGISTRATION}, '')
        self.assertEqual(fails.returncode, 1)
        self.assertIn('things.cpp: 4 lines of logic in the command layer', fails.stderr)
        self.assertNotIn('reg.cpp', fails.stderr)
        listed = self.run_on({'sub/things.cpp': BODY}, 'sub/things.cpp 4\n')
        self.assertEqual(listed.returncode, 0, listed.stderr)

    def test_the_list_only_shrinks(self):
        grown = self.run_on({'things.cpp': BODY}, 'things.cpp 3\n')
        self.assertEqual(grown.returncode, 1)
        self.assertIn('the waiting list allows 3', grown.stderr)
        # A figure that can be lowered, or a file that is gone, fails until the list says so.
        cases = {'a figure above what the file holds': ('things.cpp 9\n', 'lower its figure to 4'),
                 'a file that is gone': ('things.cpp 4\ngone.cpp 3\n',
                                         'gone.cpp: no longer exists')}
        for name, (waiting, said) in cases.items():
            with self.subTest(name):
                shrunk = self.run_on({'things.cpp': BODY}, waiting)
                self.assertEqual(shrunk.returncode, 1, shrunk.stderr)
                self.assertIn(said, shrunk.stderr)


if __name__ == '__main__':
    unittest.main()
