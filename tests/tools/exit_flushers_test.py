"""Every deferred writer of the host is flushed at exit.

A file in src/ that arms a timer, sleeps in a coroutine, sets a write scheduler or hands work to
the blocking pool may hold data in memory that it writes later: a quit before that moment loses
it unless the exit writes it first. Each such file is either named by a row of the exit's flusher
table (src/app/exit_flush.cpp, run by `on_exit`) or listed below with the reason it holds nothing
unwritten. A deferred writer added later fails here until it is given a row or a reason.
"""
import os
import re
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, '..', '..'))
SRC = os.path.join(ROOT, 'src')
TABLE = os.path.join(SRC, 'app', 'exit_flush.cpp')

# What defers work: a timer armed, a coroutine's sleep, a write scheduler, a hand-off to the pool.
DEFERS = re.compile(
    r'(?:\.|->)expires_(?:after|at)\('
    r'|\bpost_blocking\('
    r'|\bset_scheduler\('
    r'|co_await\s+(?:[a-z_]+::)*sleep_(?:for|until)\('
)

# Files that defer work but hold nothing for a later write, with the reason.
HOLDS_NOTHING = {
    'src/acp_client/mock_agent.cpp': 'the stand-in agent of the tests; the host writes nothing',
    'src/acp_client/prompt.cpp': 'polls a stopped prompt for its answer; writes nothing',
    'src/acp_client/rpc.cpp': 'watches a prompt for activity; writes nothing',
    'src/acp_client/session_open.cpp': 'waits for an ssh failure text; writes nothing',
    'src/acp_client/transport.cpp': 'paces a stream\'s reads between windows; writes nothing',
    'src/app/desktop_entry.cpp': 'the desktop entry is made from constants, again at every start',
    'src/app/lib.cpp': 'the heartbeat loop stamps a file each round from nothing held',
    'src/automations/automation_runner.cpp': 'the schedule tick writes a run under the store lock '
                                             'when it claims it, nothing held between ticks',
    'src/core/net/local_listener.cpp': 'a pause between accepts; writes nothing',
    'src/core/net/server.cpp': 'a connection\'s read deadline; writes nothing',
    'src/core/net/ws_client.cpp': 'a connect deadline; writes nothing',
    'src/core/runtime.cpp': 'the blocking pool itself',
    'src/core/runtime.hpp': 'the blocking pool itself',
    'src/desktop/pet_window.cpp': 'cursor polling; the pet\'s place is written when it moves and '
                                  'again by on_exit',
    'src/media/media_server.cpp': 'reads a media file for a request; writes nothing',
    'src/mirror/host.cpp': 'starts the mirror server off the main thread; writes nothing held',
    'src/platform/shell_page_ops.cpp': 'shows a desktop notification; writes nothing',
    'src/remote_im/channels/weibo.cpp': 'a reconnect pause; writes nothing',
    'src/session_api/http_api.cpp': 'the queue drain: each prompt is in the queue file from its '
                                    'enqueue on, and the exit closes the drain '
                                    '(close_session_api_queue)',
    'src/session_manager/connect/prewarm.cpp': 'a start delay before a prewarm; writes nothing',
    'src/session_manager/connect/record.cpp': 'polls for a connect; writes nothing held',
    'src/session_manager/registry/capacity.cpp': 'polls for a free pool slot; writes nothing',
    'src/session_manager/registry/deadline.hpp': 'the coroutine sleep itself',
    'src/session_manager/turn/prompt_task.cpp': 'polls a prompt still in flight; writes nothing',
    'src/session_manager/turn/send_road.cpp': 'polls a held turn; writes nothing',
    'src/session_manager/watchdog/maintenance_loop.cpp': 'recycles idle agents and reaps '
                                                         'prewarms each tick; writes nothing held',
    'src/session_manager/watchdog/stream_watchdog.cpp': 'the stall watchdog\'s tick; writes '
                                                        'nothing held',
    'src/store/journal_book.hpp': 'declares the journals\' scheduler (its writer has a row)',
}


def deferring_files():
    found = set()
    for folder, _, files in os.walk(SRC):
        for name in files:
            if not name.endswith(('.cpp', '.hpp')):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding='utf-8') as f:
                if DEFERS.search(f.read()):
                    found.add(os.path.relpath(path, ROOT).replace(os.sep, '/'))
    return found


def flushed_files():
    with open(TABLE, encoding='utf-8') as f:
        text = f.read()
    return set(re.findall(r'\.sources\s*=\s*"([^"]+)"', text))


class ExitFlushersTest(unittest.TestCase):
    def test_the_scan_sees_each_form_of_deferral(self):
        for snippet in ['timer.expires_after(400ms);', 'timer->expires_at(t);',
                        'app.runtime().post_blocking([] {});', 'journal_book::set_scheduler(f);',
                        'co_await session_manager::sleep_for(d);', 'co_await sleep_until(t);']:
            with self.subTest(snippet=snippet):
                self.assertTrue(DEFERS.search(snippet))
        for snippet in ['p.expires_at = x;', 'if (c->expires_at) {}', 'co_await run_blocking(j);']:
            with self.subTest(snippet=snippet):
                self.assertFalse(DEFERS.search(snippet))

    def test_every_deferred_writer_is_flushed_at_exit_or_holds_nothing(self):
        flushed = flushed_files()
        self.assertIn('src/session_manager/stream/quiet_checkpoint.cpp', flushed)
        missing = sorted(deferring_files() - flushed - set(HOLDS_NOTHING))
        self.assertEqual(missing, [], 'files that defer work with no exit flusher row in '
                         'src/app/exit_flush.cpp and no reason here')

    def test_every_row_and_reason_names_a_file_that_still_defers(self):
        deferring = deferring_files()
        flushed = flushed_files()
        self.assertEqual(sorted(flushed & set(HOLDS_NOTHING)), [], 'both flushed and exempt')
        for path in sorted(flushed | set(HOLDS_NOTHING)):
            with self.subTest(path=path):
                self.assertIn(path, deferring, 'a stale row or reason')


if __name__ == '__main__':
    unittest.main()
