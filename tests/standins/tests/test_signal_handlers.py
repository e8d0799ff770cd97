"""Signal handlers of the test programs (fakes, stand-ins, fixtures).

A Python signal handler runs on the main thread between two of its steps. One that takes a lock
(`Event.set`, `Condition.notify`, `with lock:`) can find it held by the very wait it interrupted
and block for ever: the program then never ends on SIGTERM and the test that stops it hangs.
"""

import ast
import os
import signal
import subprocess
import sys
import time
import unittest

from standin_testlib import FAKES, PYTHON, REPO, StandinCase

# Calls that take or wait for a lock of the threading module (`get`, `put` or `join` are left out:
# dictionaries and paths share their names).
LOCKING_CALLS = {"set", "acquire", "wait", "wait_for", "notify", "notify_all"}


def handler_bodies(tree):
    """(line, handler node) for every `signal.signal(number, handler)` of the module whose
    handler is a lambda or a function of the module."""
    functions = {}
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            functions.setdefault(node.name, node)
    for node in ast.walk(tree):
        if not (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute)
                and node.func.attr == "signal" and isinstance(node.func.value, ast.Name)
                and node.func.value.id == "signal" and len(node.args) == 2):
            continue
        handler = node.args[1]
        if isinstance(handler, ast.Lambda):
            yield node.lineno, handler
        elif isinstance(handler, ast.Name) and handler.id in functions:
            yield node.lineno, functions[handler.id]


def locking_steps(handler):
    """The steps of a handler that take or wait for a lock."""
    found = []
    for node in ast.walk(handler):
        if (isinstance(node, ast.Call) and isinstance(node.func, ast.Attribute)
                and node.func.attr in LOCKING_CALLS):
            found.append(f"line {node.lineno}: .{node.func.attr}()")
        if isinstance(node, ast.With):
            for item in node.items:
                expr = item.context_expr
                opens_a_file = (isinstance(expr, ast.Call) and isinstance(expr.func, ast.Name)
                                and expr.func.id == "open")
                if not opens_a_file:
                    found.append(f"line {node.lineno}: with {ast.unparse(expr)}")
    return found


def python_files():
    for folder, dirs, files in os.walk(os.path.join(REPO, "tests")):
        dirs[:] = [d for d in dirs if d not in ("node_modules", "__pycache__")]
        for name in files:
            if name.endswith(".py"):
                yield os.path.join(folder, name)


class SignalHandlersTakeNoLock(unittest.TestCase):
    def test_the_scan_sees_a_handler_that_sets_an_event(self):
        planted = ast.parse("import signal, threading\n"
                            "done = threading.Event()\n"
                            "def stop(*_):\n    done.set()\n"
                            "signal.signal(signal.SIGTERM, stop)\n"
                            "signal.signal(signal.SIGINT, lambda *_: done.set())\n"
                            "lock = threading.Lock()\n"
                            "def other(*_):\n    with lock:\n        pass\n"
                            "signal.signal(signal.SIGHUP, other)\n")
        self.assertEqual([bool(locking_steps(h)) for _, h in handler_bodies(planted)],
                         [True, True, True])

    def test_no_handler_of_a_test_program_takes_a_lock(self):
        handlers = 0
        offenders = []
        for path in python_files():
            with open(path, encoding="utf-8") as handle:
                tree = ast.parse(handle.read(), filename=path)
            for line, handler in handler_bodies(tree):
                handlers += 1
                for step in locking_steps(handler):
                    offenders.append(f"{os.path.relpath(path, REPO)}:{line} ({step})")
        self.assertGreater(handlers, 5)  # the scan finds the handlers it is meant for
        self.assertEqual(offenders, [])


class FakesEndOnSigterm(StandinCase):
    def test_each_fake_ends_cleanly_on_sigterm_at_any_moment(self):
        programs = {
            "serve.py": [os.path.join(FAKES, "serve.py"), "--routes-json", "[]"],
            "imfake.py": [os.path.join(FAKES, "imfake.py"), "--plain"],
        }
        for name, argv in programs.items():
            for delay in (0.0, 0.13, 0.51, 0.77):
                with self.subTest(program=name, delay=delay):
                    process = subprocess.Popen([PYTHON] + argv, stdin=subprocess.PIPE,
                                               stdout=subprocess.PIPE, env=self.env)
                    self.processes.append(process)
                    self.assertIn(b'"ready"', process.stdout.readline())
                    time.sleep(delay)
                    process.send_signal(signal.SIGTERM)
                    self.assertEqual(process.wait(timeout=20), 0)


if __name__ == "__main__":
    sys.exit(unittest.main())
