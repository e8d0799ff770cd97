"""ssh, gh, launchctl, open and scutil stand-ins."""

import json
import os
import unittest

from standin_testlib import STANDINS, StandinCase


def tool(name):
    return os.path.join(STANDINS, name)


class SshTest(StandinCase):
    SSH_OPTIONS = ["-T", "-o", "BatchMode=yes", "-o", "ConnectTimeout=8", "-o", "PasswordAuthentication=no",
                   "-o", "StrictHostKeyChecking=yes", "-o", "RequestTTY=no", "-o", "ControlMaster=auto",
                   "-o", "ControlPath=/tmp/vorrel-ssh-%C", "-o", "ControlPersist=yes"]

    def test_runs_the_remote_command_locally_under_a_temporary_home(self):
        script = "cd ~ && echo home=$HOME && command -v vorrel >/dev/null && exec vorrel --version"
        result = self.run_tool([tool("ssh"), *self.SSH_OPTIONS, "devbox", f"exec /bin/sh -c '{script}'"])
        self.assertEqual(result.returncode, 0, result.stderr)
        home_line, version_line = result.stdout.splitlines()
        remote_home = home_line.split("=", 1)[1]
        self.assertNotEqual(remote_home, self.home)
        self.assertTrue(os.path.isdir(remote_home))
        self.assertEqual(version_line, "vorrel 0.2.151 (abc1234)")
        ssh_record = self.events("ssh", program="ssh")[0]
        self.assertEqual(ssh_record["alias"], "devbox")
        self.assertEqual(ssh_record["ssh_config"]["batchmode"], "yes")
        self.assertEqual(self.events("start", program="ssh")[0]["argv"][0], "-T")
        remote_vorrel = self.events("start")[0]
        self.assertEqual(remote_vorrel["env"]["HOME"], remote_home)

    def test_stdio_passes_through(self):
        result = self.run_tool([tool("ssh"), "-T", "box", "cat"], input_text="line one\n")
        self.assertEqual(result.stdout, "line one\n")

    def test_configured_host_failure(self):
        self.use_config({"ssh": {"hosts": {"badhost": {"exit": 255,
                                                       "stderr": "Permission denied (publickey)."}}}})
        result = self.run_tool([tool("ssh"), "-T", "badhost", "true"])
        self.assertEqual(result.returncode, 255)
        self.assertIn("Permission denied", result.stderr)

    def test_closed_loopback_port_fails_like_ssh(self):
        import socket
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        open_port = listener.getsockname()[1]
        listener.listen(1)
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        closed_port = closed.getsockname()[1]
        closed.close()
        try:
            self.use_config({"ssh": {"hosts": {"down": {"port": closed_port},
                                               "up": {"hostname": "127.0.0.1", "port": open_port}}}})
            for args in (["down", "echo connected"], ["-fN", "down"],
                         ["-p", str(closed_port), "box", "echo connected"]):
                result = self.run_tool([tool("ssh"), *args])
                self.assertEqual(result.returncode, 255, args)
                self.assertEqual(result.stdout, "", args)
                self.assertIn(f"port {closed_port}: Connection refused", result.stderr)
            self.assertEqual(self.run_tool([tool("ssh"), "up", "echo connected"]).stdout, "connected\n")
        finally:
            listener.close()

    def test_master_connection_check_and_exit(self):
        ssh = tool("ssh")
        self.assertEqual(self.run_tool([ssh, "-O", "check", "box"]).returncode, 255)
        self.assertEqual(self.run_tool([ssh, "-fN", "-o", "ControlMaster=auto", "box"]).returncode, 0)
        check = self.run_tool([ssh, "-O", "check", "box"])
        self.assertEqual(check.returncode, 0)
        self.assertIn("Master running", check.stderr)
        self.assertEqual(self.run_tool([ssh, "-O", "exit", "box"]).returncode, 0)
        self.assertEqual(self.run_tool([ssh, "-O", "check", "box"]).returncode, 255)


class SmallToolsTest(StandinCase):
    def test_gh(self):
        self.assertIn("gh version", self.run_tool([tool("gh"), "--version"]).stdout)
        self.assertEqual(self.run_tool([tool("gh"), "pr", "list", "--json", "number"]).stdout.strip(), "[]")
        self.use_config({"gh": {"commands": [{"prefix": ["pr", "view"], "stdoutJson": {"number": 7}}]}})
        self.assertEqual(json.loads(self.run_tool([tool("gh"), "pr", "view", "7", "--json", "number"]).stdout),
                         {"number": 7})

    def test_launchctl_keeps_track_of_loaded_agents(self):
        launchctl = tool("launchctl")
        plist = os.path.join(self.root, "com.vorrel.keepalive.plist")
        with open(plist, "wb") as handle:
            import plistlib
            plistlib.dump({"Label": "com.vorrel.keepalive"}, handle)
        self.assertEqual(self.run_tool([launchctl, "bootstrap", "gui/501", plist]).returncode, 0)
        self.assertEqual(self.run_tool([launchctl, "print", "gui/501/com.vorrel.keepalive"]).returncode, 0)
        self.assertEqual(self.run_tool([launchctl, "bootout", "gui/501/com.vorrel.keepalive"]).returncode, 0)
        self.assertEqual(self.run_tool([launchctl, "print", "gui/501/com.vorrel.keepalive"]).returncode, 113)
        argvs = [r["argv"] for r in self.events("start", program="launchctl")]
        self.assertEqual(argvs[0], ["bootstrap", "gui/501", plist])

    def test_open_records_and_can_fail(self):
        self.assertEqual(self.run_tool([tool("open"), "-R", "/tmp/x"]).returncode, 0)
        self.assertEqual(self.events("start", program="open")[0]["argv"], ["-R", "/tmp/x"])
        self.use_config({"open": {"commands": [{"contains": ["-a"], "exit": 1, "stderr": "Unable to find application"}]}})
        self.assertEqual(self.run_tool([tool("open"), "-a", "Nope", "/tmp"]).returncode, 1)

    def test_scutil_proxy(self):
        self.use_config({"scutil": {"proxy": {"HTTPSEnable": 1, "HTTPSProxy": "127.0.0.1", "HTTPSPort": 8080},
                                    "exceptions": ["*.local", "169.254/16"]}})
        text = self.run_tool([tool("scutil"), "--proxy"]).stdout
        self.assertIn("HTTPSProxy : 127.0.0.1", text)
        self.assertIn("ExceptionsList : <array> {", text)
        self.assertIn("0 : *.local", text)


if __name__ == "__main__":
    unittest.main()
