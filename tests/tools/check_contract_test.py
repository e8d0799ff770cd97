"""The page contract's writer and check on a small tree whose faults are known."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
TOOLS = os.path.join(ROOT, 'tools')
FIXTURE = os.path.join(ROOT, 'tests', 'fixtures', 'contract')
sys.path.insert(0, TOOLS)

import check_contract  # noqa: E402
import write_contract  # noqa: E402


def listing():
    with open(os.path.join(FIXTURE, 'listing.json'), encoding='utf-8') as f:
        return json.load(f)


class TreeCase(unittest.TestCase):
    """A copy of the fixture tree in a temporary folder, with the contract file written."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.tmp)
        for name in ('src', 'frontend'):
            shutil.copytree(os.path.join(FIXTURE, name), os.path.join(self.tmp, name))
        self.src = self.path('src')
        self.frontend = self.path('frontend')
        self.contract = self.path('frontend', 'src', 'host', 'contract.ts')
        os.makedirs(os.path.dirname(self.contract), exist_ok=True)
        self.write(self.contract, write_contract.render(listing(), self.operations()))

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def read(self, path):
        with open(path, encoding='utf-8') as f:
            return f.read()

    def write(self, path, text):
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)

    def operations(self):
        return write_contract.shell_operations(os.path.join(self.tmp, 'src', 'platform'))

    def problems(self, page_only=None):
        import pathlib
        return check_contract.problems(listing(), pathlib.Path(self.src),
                                       pathlib.Path(self.frontend), self.operations(),
                                       page_only if page_only is not None
                                       else {'mirror://local': 'own notice'})


class CheckContractTest(TreeCase):
    def test_each_kind_of_fault_is_reported_once(self):
        got = self.problems()
        expected = [
            'the page listens to `session://ghost`',
            '`session://unsent` is declared in the event catalogue but no host source sends it',
            '`session://stray` is sent (',
            'the page invokes `plugin:notification|notify`',
            '`session_send` is sent the key `sesionId`',
            '`session_send` is sent the key `nested`',
            '`session_send` is sent the key `bogus`',
            '`no_args` is sent the key `extra`',
            '`no_args` is sent the key `f`',
        ]
        self.assertEqual(len(got), len(expected), '\n'.join(got))
        for line, start in zip(got, expected):
            self.assertTrue(line.startswith(start), f'{line!r} does not start with {start!r}')
        # the words are looked for in what the check says, not in the tree's own path
        joined = '\n'.join(got).replace(self.tmp, '<tree>')
        for absent in ('test_only', 'commented', 'example.com', 'untyped_cmd', 'notAKey',
                       'inner', 'deep', 'window|show', 'mirror://local'):
            self.assertNotIn(absent, joined)
        self.assertIn('emit.cpp:3', joined, 'the sending line is named')

    def test_a_stale_or_missing_contract_file_fails(self):
        self.assertFalse(any('stale' in p for p in self.problems()))
        self.write(self.contract, self.read(self.contract).replace(
            "'session://state'", "'session://old'"))
        self.assertTrue(any('contract.ts is stale' in p for p in self.problems()))
        os.remove(self.contract)
        self.assertTrue(any('contract.ts is stale' in p for p in self.problems()))

    def test_the_page_only_list_is_kept_honest(self):
        entries = check_contract.read_page_only(
            __import__('pathlib').Path(FIXTURE, 'page_only.txt'))
        got = [p for p in self.problems(entries) if 'page-only' in p]
        self.assertEqual(got, [
            '`mirror://gone` is listed as page-only but the page no longer names it: remove it',
            '`mirror://noreason` is listed as page-only without its reason',
            '`mirror://noreason` is listed as page-only but the page no longer names it: '
            'remove it',
            '`session://state` is listed as page-only but the catalogue declares it: remove it',
        ])
        without = self.problems({})
        self.assertTrue(any(p.startswith('the page listens to `mirror://local`') for p in without))

    def test_a_consistent_tree_passes_from_the_command_line(self):
        self.write(self.path('frontend', 'src', 'app.ts'),
                   "listen('session://state', () => {});\n"
                   "void invoke('plugin:window|show');\n"
                   "void invoke('session_send', { text: 'hi', sessionId });\n"
                   "void invoke('untyped_cmd', { any: 1 });\n")
        self.write(self.path('src', 'session', 'emit.cpp'),
                   'void f() { emit("session://state", 1); emit("session://unsent", 2); }\n')
        list_path = self.path('listing.json')
        shutil.copy(os.path.join(FIXTURE, 'listing.json'), list_path)
        page_only = self.path('page_only.txt')
        self.write(page_only, '')
        run = subprocess.run([sys.executable, os.path.join(TOOLS, 'check_contract.py'),
                              '--list', list_path, '--src', self.src, '--frontend',
                              self.frontend, '--page-only', page_only],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.write(self.path('src', 'session', 'emit.cpp'), 'void f() {}\n')
        run = subprocess.run([sys.executable, os.path.join(TOOLS, 'check_contract.py'),
                              '--list', list_path, '--src', self.src, '--frontend',
                              self.frontend, '--page-only', page_only],
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertIn('check_contract: 2 problem(s)', run.stderr)


class WriteContractTest(TreeCase):
    def test_the_file_types_events_records_commands_and_shell_operations(self):
        text = write_contract.render(listing(), ['plugin:window|show'])
        for line in [
            'export interface Gate {',
            '  rpcId: number;',
            '  options?: unknown[];',
            "  /** the state */",
            "  'session://state': { sessionId: string | null; state: string; };",
            "  'session://unsent': Gate[];",
            '  no_args: Record<string, never>;',
            '  session_send: { text?: unknown; sessionId?: unknown; };',
            '  untyped_cmd: Record<string, unknown>;',
            "  | 'plugin:window|show';",
        ]:
            self.assertIn(line + '\n', text)
        self.assertLess(text.index('no_args'), text.index('untyped_cmd'))

    def test_arguments_and_results_are_typed_as_the_host_reads_and_declares_them(self):
        typed = listing()
        typed['commands'].append({
            'name': 'typed_cmd', 'kind': 'sync', 'keys': ['text', 'count', 'chrome', 'paths'],
            'args': [{'key': 'text', 'type': 'string', 'optional': False},
                     {'key': 'count', 'type': 'number | null', 'optional': True},
                     {'key': 'chrome', 'type': 'object', 'optional': False},
                     {'key': 'paths', 'type': 'string[]', 'optional': False}],
            'result': 'sessionId: string | null, gates?: Gate[]'})
        text = write_contract.render(typed, [])
        self.assertIn('  typed_cmd: { text: string; count?: number | null; chrome: object; '
                      'paths: string[]; };\n', text)
        results = text[text.index('export interface HostResults {'):]
        self.assertIn("  typed_cmd: { sessionId: string | null; gates?: Gate[]; };\n", results)
        self.assertNotIn('no_args', results, 'a command without a declared result has none')
        typed['commands'][-1]['args'][0]['type'] = 'strng'
        with self.assertRaises(write_contract.ContractError) as raised:
            write_contract.render(typed, [])
        self.assertIn('command typed_cmd', str(raised.exception))

    def test_quoted_words_close_a_text_to_their_set(self):
        worded = listing()
        worded['events'][0] = {'name': 'session://state',
                               'payload': "state: 'idle' | 'awaiting_permission', was: 'ready' | null"}
        text = write_contract.render(worded, [])
        self.assertIn("  'session://state': { state: 'idle' | 'awaiting_permission'; "
                      "was: 'ready' | null; };\n", text)

    def test_a_map_is_an_object_of_one_value_type(self):
        mapped = listing()
        mapped['events'][0] = {'name': 'session://state',
                               'payload': 'byId: Record<string>, lists?: Record<Gate[]>[] | null'}
        text = write_contract.render(mapped, [])
        self.assertIn("  'session://state': { byId: Record<string, string>; "
                      "lists?: Record<string, Gate[]>[] | null; };\n", text)

    def test_a_malformed_catalogue_is_refused_with_its_place(self):
        cases = {
            'unknown type': ('session://state', 'sessionId: strin', 'unknown type `strin`'),
            'not a field': ('session://state', 'sessionId string, a: number', 'is not a field'),
            'key twice': ('session://state', 'a: number, a: string', 'key `a` twice'),
            'not a type': ('session://state', 'a: number[', 'is not a type'),
            'not a word': ('session://state', "state: 'ready' | 'Ready!'", 'is not a type'),
            'unquoted word': ('session://state', "state: 'ready' | idle", 'unknown type `idle`'),
            'unknown map value': ('session://state', 'm: Record<strin>', 'unknown type `strin`'),
            'map of two types': ('session://state', 'm: Record<string, number>', 'is not a type'),
        }
        for name, (event, payload, message) in cases.items():
            with self.subTest(name):
                broken = listing()
                broken['events'][0] = {'name': event, 'payload': payload}
                with self.assertRaises(write_contract.ContractError) as raised:
                    write_contract.render(broken, [])
                self.assertIn(message, str(raised.exception))
                self.assertIn(f'event {event}', str(raised.exception))
        twice = listing()
        twice['events'].append(dict(twice['events'][0]))
        with self.assertRaises(write_contract.ContractError):
            write_contract.render(twice, [])

    def test_the_mirror_table_is_the_hosts_methods_that_call_a_command(self):
        text = write_contract.render(listing(), [])
        table = text[text.index('export const MIRROR_METHODS = {'):]
        self.assertTrue(table.startswith("export const MIRROR_METHODS = {\n"
                                         "  session_send: 'session.send',\n"
                                         "  no_args: 'app.noArgs',\n"
                                         "} as const satisfies"), table[:200])
        self.assertNotIn('session.delete', text, 'a method that calls no command is not offered')
        cases = {
            'unknown command': ({'method': 'session.ghost', 'command': 'ghost_cmd'},
                                'which the command table lacks'),
            'method twice': ({'method': 'session.send', 'command': 'untyped_cmd'}, 'twice'),
            'command twice': ({'method': 'session.sendAgain', 'command': 'session_send'},
                              'served by two mirror methods'),
            'not a method name': ({'method': 'session send', 'command': 'untyped_cmd'},
                                  'a method is'),
        }
        for name, (row, message) in cases.items():
            with self.subTest(name):
                broken = listing()
                broken['mirror'].append({**row, 'writes': False})
                with self.assertRaises(write_contract.ContractError) as raised:
                    write_contract.render(broken, [])
                self.assertIn(message, str(raised.exception))
                self.assertIn(row['method'], str(raised.exception))

    def test_the_file_is_rewritten_only_when_its_text_changes(self):
        list_path = self.path('listing.json')
        shutil.copy(os.path.join(FIXTURE, 'listing.json'), list_path)

        def run(*extra):
            return subprocess.run([sys.executable, os.path.join(TOOLS, 'write_contract.py'),
                                   '--list', list_path, '--shell-sources',
                                   self.path('src', 'platform'), '--out', self.contract, *extra],
                                  capture_output=True, text=True)

        os.utime(self.contract, (1, 1))
        self.assertEqual(run().returncode, 0)
        self.assertEqual(os.stat(self.contract).st_mtime, 1, 'an unchanged file is not touched')
        self.write(self.contract, 'old\n')
        stale = run('--check')
        self.assertEqual(stale.returncode, 1)
        self.assertIn('is stale', stale.stderr)
        self.assertEqual(self.read(self.contract), 'old\n')
        self.assertEqual(run().returncode, 0)
        self.assertEqual(run('--check').returncode, 0)


if __name__ == '__main__':
    unittest.main()
