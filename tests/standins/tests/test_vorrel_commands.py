"""The vorrel stand-in's subcommands."""

import json
import os
import socket
import stat
import subprocess
import tarfile
import time
import unittest

from standin_testlib import PYTHON, VORREL, StandinCase


class VersionTest(StandinCase):
    def test_default_version_line(self):
        result = self.run_tool([VORREL, "--version"])
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, "vorrel 0.2.151 (abc1234)\n")

    def test_version_from_environment_and_config(self):
        self.use_config({"vorrel": {"version": "vorrel 0.2.111 (old)"}})
        self.assertEqual(self.run_tool([VORREL, "--version"]).stdout.strip(), "vorrel 0.2.111 (old)")
        self.env["VORREL_STANDIN_VERSION"] = "0.2.150"
        self.assertEqual(self.run_tool([VORREL, "--version"]).stdout.strip(), "0.2.150")

    def test_runs_with_debian_python(self):
        result = self.run_tool([PYTHON, VORREL, "--version"])
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_agent_version_follows_the_configured_version(self):
        self.use_config({"vorrel": {"version": "vorrel 0.2.140 (x)"}})
        client = self.agent()
        result = client.call("initialize", {"protocolVersion": 1})["result"]
        self.assertEqual(result["_meta"]["agentVersion"], "0.2.140")


class RulesTest(StandinCase):
    def test_canned_outputs_per_subcommand(self):
        self.use_config({"vorrel": {"commands": [
            {"words": ["leader", "list"], "stdout": "[{\"pid\": 42}]", "exit": 0},
            {"args": ["update", "--check", "--json"], "times": 1, "stderr": "network down", "exit": 1},
            {"words": ["doctor"], "stdoutJson": {"ok": False}, "exit": 4, "delay": 0.2},
        ]}})
        self.assertEqual(self.run_tool([VORREL, "leader", "list", "--json"]).stdout.strip(), '[{"pid": 42}]')
        failed = self.run_tool([VORREL, "update", "--check", "--json"])
        self.assertEqual((failed.returncode, failed.stderr.strip()), (1, "network down"))
        again = self.run_tool([VORREL, "update", "--check", "--json"])
        self.assertEqual(again.returncode, 0)
        self.assertEqual(json.loads(again.stdout)["currentVersion"], "0.2.151")
        started = time.monotonic()
        doctor = self.run_tool([VORREL, "doctor", "--json"])
        self.assertGreaterEqual(time.monotonic() - started, 0.2)
        self.assertEqual((doctor.returncode, json.loads(doctor.stdout)), (4, {"ok": False}))

    def test_passthrough_rule_delays_the_agent(self):
        self.use_config({"vorrel": {"commands": [
            {"words": ["agent"], "stderr": "starting slowly", "delay": 0.1, "passthrough": True}]}})
        client = self.agent()
        self.assertIn("result", client.call("initialize", {"protocolVersion": 1}))

    def test_unknown_subcommand(self):
        result = self.run_tool([VORREL, "frobnicate"])
        self.assertEqual(result.returncode, 2)
        self.assertIn("unrecognized subcommand", result.stderr)


class UpdateTest(StandinCase):
    def test_check_and_install(self):
        self.use_config({"vorrel": {"updateCheck": {"latestVersion": "0.2.160"}}})
        check = json.loads(self.run_tool([VORREL, "update", "--check", "--json"]).stdout)
        self.assertEqual(check["latestVersion"], "0.2.160")
        self.assertTrue(check["updateAvailable"])
        install = self.run_tool([VORREL, "update", "--version", "0.2.155"])
        self.assertEqual(install.stdout.strip(), "Updated to 0.2.155.")
        self.assertEqual(self.run_tool([VORREL, "--version"]).stdout.strip(), "vorrel 0.2.155 (abc1234)")


class LeaderTest(StandinCase):
    def test_leader_lifecycle(self):
        help_text = self.run_tool([VORREL, "agent", "leader", "--help"]).stdout
        self.assertIn("--leader-socket", help_text)
        self.assertIn("--no-exit-on-disconnect", help_text)
        self.assertIn("kill", self.run_tool([VORREL, "leader", "--help"]).stdout)
        sock_path = os.path.join(self.home, ".vorrel", "leader.sock")
        process = subprocess.Popen([VORREL, "agent", "leader", "--no-exit-on-disconnect", "--no-auto-update",
                                    "--leader-socket", sock_path], env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.processes.append(process)
        self.wait_for(lambda: os.path.exists(sock_path) and stat.S_ISSOCK(os.stat(sock_path).st_mode),
                      message="leader socket")
        client = socket.socket(socket.AF_UNIX)
        client.connect(sock_path)
        self.assertEqual(json.loads(client.makefile().readline())["leader"], "standin")
        client.close()
        listed = json.loads(self.run_tool([VORREL, "leader", "list", "--json"]).stdout)["leaders"]
        self.assertEqual([(e["pid"], e["socket_path"]) for e in listed], [(process.pid, sock_path)])
        info = json.loads(self.run_tool([VORREL, "leader", "info", "--json", "--pid", str(process.pid)]).stdout)
        self.assertEqual(info["info"]["version"], "0.2.151")
        self.assertEqual(self.run_tool([VORREL, "leader", "kill"]).returncode, 0)
        self.assertEqual(process.wait(timeout=10), 0)
        self.assertFalse(os.path.exists(sock_path))
        self.assertEqual(json.loads(self.run_tool([VORREL, "leader", "list", "--json"]).stdout)["leaders"], [])
        self.assertEqual(self.run_tool([VORREL, "leader", "info", "--json"]).returncode, 1)


class OtherCommandsTest(StandinCase):
    def test_trace_writes_an_archive(self):
        archive = os.path.join(self.root, "out", "trace.tar.gz")
        result = self.run_tool([VORREL, "trace", "sess-1", "--local", "-o", archive, "--json"])
        report = json.loads(result.stdout)
        self.assertEqual((report["uploaded"], report["local_path"]), (False, archive))
        with tarfile.open(archive) as handle:
            self.assertEqual(handle.getnames(), ["trace/sess-1.json"])
        uploaded = json.loads(self.run_tool([VORREL, "trace", "sess-1", "-o", archive, "--json"]).stdout)
        self.assertEqual(uploaded["status"], "uploaded")

    def test_login_and_logout(self):
        vorrel_home = os.path.join(self.root, "agent-home")
        self.env["VORREL_HOME"] = vorrel_home
        device = self.run_tool([VORREL, "login", "--device-auth"])
        self.assertEqual(device.returncode, 0)
        lines = device.stdout.splitlines()
        self.assertTrue(any(line.startswith("https://") for line in lines))
        self.assertIn("Code: STAND-1234", lines)
        with open(os.path.join(vorrel_home, "auth.json"), encoding="utf-8") as handle:
            entry = json.load(handle)["standin-user"]
        self.assertEqual(entry["access_token"], "standin-access-STAND-1234")
        self.assertRegex(entry["expires_at"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.run_tool([VORREL, "logout"])
        self.assertFalse(os.path.exists(os.path.join(vorrel_home, "auth.json")))
        pasted = self.run_tool([VORREL, "login", "--oauth"], input_text="CODE-99\n")
        self.assertEqual(pasted.returncode, 0)
        self.assertEqual(self.events("login_code")[0]["code"], "CODE-99")
        with open(os.path.join(vorrel_home, "auth.json"), encoding="utf-8") as handle:
            self.assertEqual(json.load(handle)["standin-user"]["access_token"], "standin-access-CODE-99")

    def test_headless_prompt(self):
        result = self.run_tool([VORREL, "-p", "name this chat", "--always-approve", "--max-turns", "1",
                                "--effort", "low", "--output-format", "plain"])
        self.assertEqual(result.returncode, 0)
        self.assertIn("name this chat", result.stdout)

    def test_title_request_is_answered_with_a_title_of_the_message(self):
        cases = [
            ("Write a short session title for the user message below.\nRequirements: output the title only.\n\n"
             "User message:\nfix the flaky login test on CI please\nand more", "Fix the flaky login test on"),
            ("Write a short session title in German for the user message below.\nRequirements: at most 8 words.\n\n"
             "User message:\nwrite a haiku.", "Write a haiku"),
            ("为下面这条用户消息起一个简短会话标题。要求：只输出标题。\n\n用户消息：\n解释这个链接错误", "解释这个链接错误"),
        ]
        for prompt, title in cases:
            result = self.run_tool([VORREL, "-p", prompt, "--effort", "low", "--max-turns", "2"])
            self.assertEqual(result.returncode, 0)
            self.assertEqual(result.stdout.strip(), title)
        other = self.run_tool([VORREL, "-p", "list the files"])
        self.assertEqual(other.stdout.strip(), "Stand-in headless reply: list the files")

    def test_inspect_lists_the_skills_of_the_home(self):
        home = os.path.join(self.root, "agent-home")
        for folder, text in [("greeter", "---\nname: greeter\ndescription: Greets people\n---\n# Greeter\n"),
                             ("quiet", "---\nname: quiet\nuser-invocable: false\n---\n"),
                             ("notes", None), (".hidden", "---\nname: hidden\n---\n")]:
            os.makedirs(os.path.join(home, "skills", folder))
            if text is not None:
                with open(os.path.join(home, "skills", folder, "SKILL.md"), "w", encoding="utf-8") as handle:
                    handle.write(text)
        self.env["VORREL_HOME"] = home
        report = json.loads(self.run_tool([VORREL, "inspect", "--json"]).stdout)
        self.assertEqual([(s["name"], s["description"], s["userInvocable"]) for s in report["skills"]],
                         [("greeter", "Greets people", True), ("quiet", "", False)])
        self.assertEqual(report["skills"][0]["path"], os.path.join(home, "skills", "greeter", "SKILL.md"))

    def test_the_agent_caches_its_models_once_in_its_home(self):
        home = os.path.join(self.root, "cache-home")
        self.env["VORREL_HOME"] = home
        self.run_tool([VORREL, "agent", "stdio"], input_text="")
        with open(os.path.join(home, "models_cache.json"), encoding="utf-8") as handle:
            cache = json.load(handle)
        self.assertEqual({k: v["info"]["name"] for k, v in cache["models"].items()},
                         {"vorrel-4.6": "Vorrel 4.6", "vorrel-4.6-mini": "Vorrel 4.6 Mini"})
        self.assertEqual([e["id"] for e in cache["models"]["vorrel-4.6-mini"]["info"]["reasoning_efforts"]],
                         ["low", "medium", "high", "xhigh"])
        with open(os.path.join(home, "models_cache.json"), "w", encoding="utf-8") as handle:
            handle.write('{"models": {"own": {}}}')
        self.run_tool([VORREL, "agent", "stdio"], input_text="")
        with open(os.path.join(home, "models_cache.json"), encoding="utf-8") as handle:
            self.assertEqual(json.load(handle), {"models": {"own": {}}})

    def test_json_reports_of_later_subcommands(self):
        for args in (["plugin", "list", "--json"], ["mcp", "list", "--json"], ["marketplace", "list", "--json"],
                     ["inspect", "--json"], ["doctor", "--json"], ["mcp", "doctor", "--json"],
                     ["worktree", "db", "stats", "--json"]):
            result = self.run_tool([VORREL, *args])
            self.assertEqual(result.returncode, 0, args)
            json.loads(result.stdout)
        self.assertTrue(self.run_tool([VORREL, "worktree", "db", "path"]).stdout.strip().endswith(".sqlite"))

    def test_mcp_list_and_inspect_report_the_configured_tables(self):
        home = os.path.join(self.root, "agent-home")
        os.makedirs(home)
        with open(os.path.join(home, "config.toml"), "w", encoding="utf-8") as handle:
            handle.write('[mcp_servers.fs]\ncommand = "npx"\nargs = ["-y", "pkg"]\n\n'
                         '[mcp_servers.fs.env]\nROOT = "/tmp"\n\n'
                         '[mcp_servers.docs]\nurl = "https://d.example/mcp"\nenabled = false\n\n'
                         '[mcp_servers.flag]\nenabled = true\n')
        self.env["VORREL_HOME"] = home
        listed = json.loads(self.run_tool([VORREL, "mcp", "list", "--json"]).stdout)
        self.assertEqual([s["name"] for s in listed], ["docs", "fs"])
        self.assertEqual(listed[1], {"name": "fs", "command": "npx", "args": ["-y", "pkg"],
                                     "env": {"ROOT": "/tmp"}, "transport": "stdio"})
        self.assertEqual(listed[0]["transport"], "http")
        self.assertFalse(listed[0]["enabled"])
        inspected = json.loads(self.run_tool([VORREL, "inspect", "--json"]).stdout)["mcpServers"]
        self.assertEqual([(s["name"], s["target"]) for s in inspected],
                         [("docs", "https://d.example/mcp"), ("fs", "npx -y pkg")])
        del self.env["VORREL_HOME"]
        self.assertEqual(json.loads(self.run_tool([VORREL, "mcp", "list", "--json"]).stdout), [])


if __name__ == "__main__":
    unittest.main()
