"""`make test` with its build folder outside the checkout: the page suites' runners, started by the
Makefile's own recipes, write below that folder (inside the read-only net the rest of the checkout
takes no write).

The recipes run as they stand, with an `npm` first on PATH that runs each runner script of
frontend/package.json with a pattern that picks no check (and passes over lint and Vitest): every
runner starts, makes its folders and ends, without a browser or a host started.
"""
import json
import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
FRONTEND = os.path.join(ROOT, 'frontend')
NO_CHECK = '^no check is named so$'

# Runs `npm run [--silent] NAME` as npm would run the script NAME of the package.json in the
# working folder, with the arguments that pick no check; the suites that are no runner of checks
# (lint, Vitest) are only noted.
FAKE_NPM = textwrap.dedent('''\
    #!/usr/bin/env python3
    import json, os, shlex, shutil, subprocess, sys
    args = [a for a in sys.argv[1:] if a != '--silent']
    if len(args) != 1 + 1 or args[0] != 'run':
        sys.exit('npm stand-in: only `npm run NAME`, not ' + ' '.join(sys.argv[1:]))
    name = args[1]
    runners = json.loads(os.environ['SUITE_FOLDERS_RUNNERS'])
    status, made = 0, None
    if name in runners:
        script = json.load(open('package.json'))['scripts'][name]
        status = subprocess.call(['sh', '-c', script + ' ' + ' '.join(map(shlex.quote, runners[name]))])
        # what this runner made, taken away again for the next one
        expected = os.environ['SUITE_FOLDERS_ARTIFACTS']
        made = os.path.isdir(expected)
        shutil.rmtree(expected, ignore_errors=True)
    with open(os.environ['SUITE_FOLDERS_RECORD'], 'a') as record:
        record.write(json.dumps({'script': name, 'made': made}) + '\\n')
    sys.exit(status)
''')


def runner_scripts():
    """The scripts of package.json that run browser checks, with the arguments that pick none."""
    with open(os.path.join(FRONTEND, 'package.json')) as f:
        scripts = json.load(f)['scripts']
    runners = {}
    for name, command in scripts.items():
        if command.startswith('node e2e/host_run.mjs'):
            # one check file in this process: the whole run would start a process per file
            runners[name] = ['--file', 'french.check.mjs', NO_CHECK]
        elif command.startswith('node e2e/'):
            runners[name] = [NO_CHECK]
    return runners


@unittest.skipUnless(os.path.isdir(os.path.join(FRONTEND, 'node_modules', 'playwright-core'))
                     and shutil.which('node'), 'the front end\'s modules are not installed')
class SuiteFoldersTest(unittest.TestCase):
    def test_the_page_suites_write_below_a_build_folder_outside_the_checkout(self):
        runners = runner_scripts()
        self.assertEqual(sorted(runners), ['e2e', 'e2e:host'])
        with tempfile.TemporaryDirectory() as tmp:
            build = os.path.join(tmp, 'build')
            fake_bin = os.path.join(tmp, 'bin')
            os.makedirs(build)
            os.makedirs(fake_bin)
            npm = os.path.join(fake_bin, 'npm')
            with open(npm, 'w') as f:
                f.write(FAKE_NPM)
            os.chmod(npm, 0o755)
            # the real-host runner wants the host binary there; no check of this run starts it
            with open(os.path.join(build, 'vorrel-app'), 'w'):
                pass
            record = os.path.join(tmp, 'record.jsonl')
            env = {k: v for k, v in os.environ.items()
                   if k not in ('MAKEFLAGS', 'MFLAGS', 'MAKELEVEL', 'VORREL_E2E_ARTIFACTS',
                                'VORREL_APP_BIN', 'VORREL_SUITES_ALONE')}
            env.update(PATH=fake_bin + os.pathsep + env.get('PATH', '/usr/bin:/bin'),
                       SUITE_FOLDERS_RECORD=record, SUITE_FOLDERS_RUNNERS=json.dumps(runners),
                       SUITE_FOLDERS_ARTIFACTS=os.path.join(build, 'e2e-artifacts'))
            result = subprocess.run(
                ['make', '-C', ROOT, '--no-print-directory', 'test-frontend', f'BUILD={build}'],
                env=env, capture_output=True, text=True, timeout=45)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            with open(record) as f:
                made = {line['script']: line['made'] for line in map(json.loads, f)
                        if line['script'] in runners}
            self.assertEqual(made, {name: True for name in runners},
                             'which runner made its artifacts folder below the build folder\n'
                             + result.stdout + result.stderr)


if __name__ == '__main__':
    unittest.main()
