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


if __name__ == '__main__':
    unittest.main()
