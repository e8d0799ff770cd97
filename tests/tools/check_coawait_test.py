"""The awaited-conditional check on snippets whose answer is known (the build runs it over src/
as the test tools.check_coawait)."""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
CHECKER = os.path.join(ROOT, 'tools', 'check_coawait.py')
sys.path.insert(0, os.path.join(ROOT, 'tools'))

import check_coawait  # noqa: E402

FLAGGED = [
    # the form that aborted the host: a conditional's temporary in an awaited call
    'co_return co_await run(app, argv,\n    "x: " + (name.empty() ? std::string("all") : name), r);',
    'auto n = co_await take(name.empty() ? std::string("all") : name);',
    'auto a = co_await (fast ? quick(x) : slow(x));',
    # awaits in the branches of a conditional
    'auto r = secure ? co_await up(tls) : co_await up(plain);',
    'auto r = ready ? cached : co_await fetch(key);',
    'f(a, b ? c : co_await d());',
    'co_return ok ? co_await g([&] { return 1; }) : x;',
]

PASSED = [
    'const auto shown = name.empty() ? std::string("all") : name;\nco_await take(shown);',
    'co_await take("x: " + name);',
    'co_await take("is it? yes: no"); // a comment? with: colons',
    "co_await take('?');",
    'co_await take(R"(a ? b : c)");',
    '/* c ? a : b */ co_await take(x);',
    # a conditional in a lambda written inside the awaited call is the lambda's own
    'co_await pool([&] { return a ? b : c; });',
    'co_await pool([&]() -> int { return a ? b : c; });',
    'co_await pool([&]() mutable { return a ? b : c; });',
    # a conditional that ended before the await, in another argument or statement
    'f(c ? a : b, co_await g());',
    'x = c ? a : b;\nco_await g();',
    'if (c ? a : b) {\n  co_await g();\n}',
    'auto n = 1\'000;\nco_await g(n);',
]


class CheckCoawaitTest(unittest.TestCase):
    def test_conditionals_meeting_an_await_are_flagged(self):
        for snippet in FLAGGED:
            with self.subTest(snippet=snippet):
                self.assertEqual(check_coawait.offences(snippet), [1])

    def test_named_values_literals_lambdas_and_finished_conditionals_pass(self):
        for snippet in PASSED:
            with self.subTest(snippet=snippet):
                self.assertEqual(check_coawait.offences(snippet), [])

    def test_a_tree_reports_file_and_line_and_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            os.makedirs(os.path.join(tmp, 'area'))
            with open(os.path.join(tmp, 'area', 'a.cpp'), 'w') as f:
                f.write('// header\n\nco_await g(c ? s1 : s2);\n')
            with open(os.path.join(tmp, 'area', 'b.cpp'), 'w') as f:
                f.write('co_await g(s);\n')
            result = subprocess.run([sys.executable, CHECKER, tmp], capture_output=True,
                                    text=True)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stdout.splitlines(),
                             ['area/a.cpp:3: a conditional expression and a co_await in one '
                              'expression; name the value before the co_await'])


if __name__ == '__main__':
    unittest.main()
