"""The fake HTTP(S) servers of tests/fakes."""

import hashlib
import http.client
import json
import os
import ssl
import subprocess
import time
import unittest
import urllib.error
import urllib.request

from standin_testlib import FAKES, PYTHON, StandinCase

import fakeserver  # noqa: E402  (tests/fakes is on sys.path through standin_testlib)
import presets  # noqa: E402


def fetch(url, cafile=None, method="GET", data=None, timeout=10):
    context = ssl.create_default_context(cafile=cafile) if cafile else None
    request = urllib.request.Request(url, method=method, data=data)
    try:
        with urllib.request.urlopen(request, context=context, timeout=timeout) as response:
            return response.status, dict(response.headers), response.read()
    except urllib.error.HTTPError as error:
        return error.code, dict(error.headers), error.read()


class FakeServerTest(StandinCase):
    def test_https_with_the_generated_ca(self):
        routes = {"routes": [{"method": "GET", "path": "/stable", "body": "0.2.160\n"}]}
        with fakeserver.FakeServer(routes, tls=True, ca_dir=os.path.join(self.root, "ca")) as server:
            self.assertTrue(server.base_url.startswith("https://127.0.0.1:"))
            status, _, body = fetch(server.base_url + "/stable", cafile=server.ca_path)
            self.assertEqual((status, body), (200, b"0.2.160\n"))
            status, _, _ = fetch(f"https://localhost:{server.port}/stable", cafile=server.ca_path)
            self.assertEqual(status, 200)
            with self.assertRaises(urllib.error.URLError):
                fetch(server.base_url + "/stable", cafile=None)
            self.assertFalse(os.path.exists(os.path.join(server.ca_dir, "server.key")))

    def test_route_features(self):
        folder = os.path.join(self.root, "files")
        os.makedirs(folder)
        with open(os.path.join(folder, "a.txt"), "w", encoding="utf-8") as handle:
            handle.write("file a")
        sentinel = os.path.join(self.root, "sentinel.txt")
        with open(sentinel, "w", encoding="utf-8") as handle:
            handle.write("outside")
        os.symlink(sentinel, os.path.join(folder, "link.txt"))
        routes = [
            {"path": "/flaky", "times": 1, "status": 503, "body": "busy"},
            {"path": "/flaky", "body": "ok"},
            {"method": "POST", "path": "/echo", "status": 201, "headers": {"X-Test": "yes"}, "json": {"at": "${base}/x"}},
            {"path": "/slow", "delay": 0.3, "body": "late"},
            {"path": "/go", "redirect": "${base}/flaky"},
            {"pathPrefix": "/files/", "dir": folder},
            {"path": "/short", "body": "0123456789", "truncateAt": 4},
            {"path": "/drop", "close": True},
            {"path": "/q", "query": {"v": "2"}, "body": "two"},
        ]
        log = os.path.join(self.root, "requests.jsonl")
        with fakeserver.FakeServer(routes, log_path=log) as server:
            base = server.base_url
            self.assertEqual(fetch(base + "/flaky")[0], 503)
            self.assertEqual(fetch(base + "/flaky")[2], b"ok")
            status, headers, body = fetch(base + "/echo", method="POST", data=b'{"a":1}')
            self.assertEqual((status, headers["X-Test"], json.loads(body)), (201, "yes", {"at": base + "/x"}))
            started = time.monotonic()
            self.assertEqual(fetch(base + "/slow")[2], b"late")
            self.assertGreaterEqual(time.monotonic() - started, 0.3)
            self.assertEqual(fetch(base + "/go")[2], b"ok")
            self.assertEqual(fetch(base + "/files/a.txt")[2], b"file a")
            # Nothing that resolves outside the folder is served: a sentinel beside it, reached
            # by "..", an escaped "..", an absolute path or a link inside the folder.
            for target in ("/files/../sentinel.txt", "/files/%2e%2e/sentinel.txt",
                           "/files/" + sentinel, "/files/link.txt"):
                self.assertEqual(fetch(base + target)[0], 404, target)
            self.assertEqual(fetch(base + "/q?v=2")[2], b"two")
            self.assertEqual(fetch(base + "/q?v=3")[0], 404)
            with self.assertRaises(http.client.IncompleteRead):
                fetch(base + "/short")
            with self.assertRaises((http.client.RemoteDisconnected, ConnectionError, urllib.error.URLError)):
                fetch(base + "/drop")
            posted = [r for r in server.recorded() if r["path"] == "/echo"][0]
            self.assertEqual(posted["body"], '{"a":1}')
            status, _, body = fetch(base + "/__fake/requests")
            self.assertEqual(len(json.loads(body)), len(server.recorded()))
            fetch(base + "/__fake/routes", method="PUT", data=json.dumps([{"path": "/new", "body": "n"}]).encode())
            self.assertEqual(fetch(base + "/new")[2], b"n")
        with open(log, encoding="utf-8") as handle:
            self.assertEqual(json.loads(handle.readline())["path"], "/flaky")


class ServeScriptTest(StandinCase):
    def test_serve_py_prints_ready_line_logs_and_ends_with_stdin(self):
        routes = self.write_json("routes.json", {"routes": [{"path": "/stable", "body": "0.2.151\n"}]})
        log = os.path.join(self.root, "log.jsonl")
        ca_dir = os.path.join(self.root, "ca")
        process = subprocess.Popen([PYTHON, os.path.join(FAKES, "serve.py"), "--routes", routes, "--tls",
                                    "--ca-out", ca_dir, "--log", log], stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, env=self.env)
        self.processes.append(process)
        ready = json.loads(process.stdout.readline())
        self.assertTrue(ready["ready"])
        self.assertEqual(ready["ca"], os.path.join(ca_dir, "ca.pem"))
        self.assertEqual(fetch(ready["baseUrl"] + "/stable", cafile=ready["ca"])[2], b"0.2.151\n")
        with open(log, encoding="utf-8") as handle:
            self.assertEqual(json.loads(handle.readline())["path"], "/stable")
        process.stdin.close()
        self.assertEqual(process.wait(timeout=10), 0)

    def test_mirror_names_that_climb_out_are_refused_before_any_write(self):
        # The case's own folder stands for "outside": each name would land in it, beside the mirror.
        case = os.path.join(self.root, "case")
        mirror = os.path.join(case, "mirror")
        for version, platform, channel in (("0.2.160", "linux-x64", "../escaped"),
                                           ("0.2.160", "x/../../escaped", "stable"),
                                           ("..", "linux-x64", "stable")):
            with self.subTest(version=version, platform=platform, channel=channel):
                with self.assertRaises(ValueError):
                    presets.build_mirror_dir(mirror, version, platform, checksums=("versioned",),
                                             channel=channel)
                self.assertEqual(os.listdir(case), ["mirror"])
                self.assertEqual(os.listdir(mirror), [])

    def test_cli_mirror_preset(self):
        mirror = os.path.join(self.root, "mirror")
        name = presets.build_mirror_dir(mirror, "0.2.160", "linux-x64", checksums=("SHA256SUMS", "sha256"))
        process = subprocess.Popen([PYTHON, os.path.join(FAKES, "serve.py"), "--mirror", mirror],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=self.env)
        self.processes.append(process)
        base = json.loads(process.stdout.readline())["baseUrl"]
        self.assertEqual(fetch(base + "/stable")[2].decode().splitlines()[0], "0.2.160")
        status, headers, binary = fetch(base + "/" + name)
        self.assertEqual(status, 200)
        self.assertGreaterEqual(len(binary), 1024)
        self.assertEqual(int(headers["Content-Length"]), len(binary))
        sums = fetch(base + "/SHA256SUMS")[2].decode()
        self.assertEqual(sums.split()[0], hashlib.sha256(binary).hexdigest())
        self.assertEqual(fetch(base + "/checksums.txt")[0], 404)
        # The mirror serves its folder read-only under "/": a file beside the folder stays out of
        # reach however the path climbs, and nothing but GET and HEAD is answered from it.
        with open(os.path.join(self.root, "sentinel.txt"), "w", encoding="utf-8") as handle:
            handle.write("outside")
        for target in ("/../sentinel.txt", "/%2e%2e/sentinel.txt", "//" + os.path.join(self.root, "sentinel.txt")):
            self.assertEqual(fetch(base + target)[0], 404, target)
        self.assertEqual(fetch(base + "/" + name, method="PUT", data=b"x")[0], 404)
        self.assertEqual(fetch(base + "/" + name)[2], binary)
        target = os.path.join(self.root, "downloaded")
        with open(target, "wb") as handle:
            handle.write(binary)
        os.chmod(target, 0o755)
        self.assertEqual(self.run_tool([target, "--version"]).stdout.strip(), "vorrel 0.2.160 (mirror)")
        self.assertIn("0.2.151", self.run_tool([target, "update", "--check", "--json"]).stdout)


if __name__ == "__main__":
    unittest.main()
