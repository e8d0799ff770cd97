"""scripts/test-suites: the lead is told when the suites beside it have ended, and every suite's
answer decides the run's."""
import os
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
SCRIPT = os.path.join(ROOT, 'scripts', 'test-suites')


def run(folder, *args):
    return subprocess.run(['bash', SCRIPT, '--logs', 'logs', *args], cwd=folder,
                          capture_output=True, text=True, timeout=60)


class TestSuitesTest(unittest.TestCase):
    def test_the_lead_sees_the_end_of_the_suites_beside_it_from_any_folder(self):
        # the logs named relative to the run's folder, the lead working in another one (the page
        # suites run in frontend/): the file it waits for must still be found
        with tempfile.TemporaryDirectory() as tmp:
            os.mkdir(os.path.join(tmp, 'elsewhere'))
            # (the markers are worked out, so that the commands' own text in the summary holds neither)
            lead = ('cd elsewhere; test -e "$VORREL_SUITES_ALONE" && echo early-$((1 + 1)); '
                    'touch ../lead-waiting; '
                    'for i in $(seq 100); do test -e "$VORREL_SUITES_ALONE" && break; sleep 0.1; done; '
                    'test -e "$VORREL_SUITES_ALONE" && echo alone-$((1 + 1))')
            beside = 'while [ ! -e lead-waiting ]; do sleep 0.05; done'
            result = run(tmp, '--lead', lead, '--beside', beside)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertNotIn('early-2', result.stdout)
            self.assertIn('alone-2', result.stdout)

    def test_a_failed_suite_beside_the_lead_fails_the_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            result = run(tmp, '--lead', 'true', '--beside', 'echo said by the suite; exit 3',
                         '--beside', 'true')
            self.assertEqual(result.returncode, 1)
            self.assertIn('said by the suite', result.stdout)
            self.assertIn('FAILED (3): echo said by the suite; exit 3', result.stdout)
            self.assertIn('passed: true', result.stdout)

    def test_the_last_lines_of_the_run_name_what_failed(self):
        # a CI log keeps the run's last lines: what failed must be there, however much the suites
        # printed after it (the C++ suites' log follows the lead's output)
        with tempfile.TemporaryDirectory() as tmp:
            # (as above, the markers are worked out: the commands' text is in the summary too)
            lead = ('echo ok - first; printf "\\033[31mnot ok - check %s\\033[0m\\n" $((1 + 1)); '
                    'for i in $(seq 10); do echo "  at line $i"; done; '
                    'echo "1 passed, $((0 + 1)) failed"; exit 2')
            beside = ('for i in $(seq 300); do echo "line $i"; done; '
                      'echo "The following tests FAILED:"; '
                      'printf "\\t 12 - Store.Keeps%sRows (Failed)\\n" $((1 + 1)); '
                      'for i in $(seq 40); do echo "after $i"; done; exit 8')
            result = run(tmp, '--lead', lead, '--beside', beside)
            self.assertEqual(result.returncode, 1)
            tail = '\n'.join(result.stdout.splitlines()[-20:])
            self.assertIn('not ok - check 2', tail)
            self.assertNotIn('\033', tail)
            self.assertIn('12 - Store.Keeps2Rows (Failed)', tail)
            self.assertIn('1 passed, 1 failed', tail)
            with open(os.path.join(tmp, 'logs', 'lead.log')) as log:
                self.assertIn('not ok - check 2', log.read())


if __name__ == '__main__':
    unittest.main()
