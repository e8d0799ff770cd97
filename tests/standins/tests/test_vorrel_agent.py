"""The vorrel stand-in as an agent: defaults, scenario kinds, transcript, TCP."""

import base64
import json
import os
import signal
import socket
import time
import unittest

from standin_testlib import VORREL, LineClient, StandinCase

INITIALIZE = {"capabilities": {"meta": {"zentari/bashOutputNoColor": True, "zentari/incrementalBashOutput": True}},
              "clientInfo": {"name": "vorrel-app", "version": "0.1.0"}, "protocolVersion": 1}


class DefaultAgentTest(StandinCase):
    def test_handshake_and_session_methods_answer_sensibly(self):
        client = self.agent()
        init = client.call("initialize", INITIALIZE)["result"]
        self.assertEqual(init["_meta"]["agentVersion"], "0.2.151")
        self.assertIn("zentari/rewind/execute", init["_meta"]["extMethods"])
        self.assertTrue(init["agentCapabilities"]["loadSession"])
        models = init["_meta"]["modelState"]["availableModels"]
        self.assertEqual(models[0]["modelId"], "vorrel-4.6")
        self.assertEqual(models[0]["_meta"]["totalContextTokens"], 200000)
        self.assertEqual(client.call("authenticate", {"methodId": "cached_token"})["result"], {})

        new = client.call("session/new", {"cwd": self.root, "mcpServers": []})["result"]
        session = new["sessionId"]
        self.assertTrue(session)
        self.assertEqual(new["models"]["currentModelId"], "vorrel-4.6")
        loaded = client.call("session/load", {"cwd": self.root, "mcpServers": [], "sessionId": session})
        self.assertEqual(loaded["result"]["sessionId"], session)
        forked = client.call("session/fork", {"cwd": self.root, "mcpServers": [], "sessionId": session})
        self.assertNotEqual(forked["result"]["sessionId"], session)
        zforked = client.call("_zentari/session/fork",
                              {"newCwd": self.root, "sourceCwd": self.root, "sourceSessionId": session})
        self.assertNotIn(zforked["result"]["sessionId"], (session, forked["result"]["sessionId"]))

        model = client.call("session/set_model", {"modelId": "vorrel-4.6-mini", "sessionId": session})
        self.assertEqual(model["result"]["models"]["currentModelId"], "vorrel-4.6-mini")
        self.assertEqual(client.call("session/set_mode", {"modeId": "plan", "sessionId": session})["result"], {})
        rewind = {"restoreFiles": True, "restore_files": True, "sessionId": session, "targetPromptIndex": 2}
        self.assertTrue(client.call("zentari/rewind/execute", rewind)["result"]["ok"])
        self.assertTrue(client.call("_zentari/rewind/execute", rewind)["result"]["ok"])
        evict = client.call("zentari/internal/evict_sessions", {"sessionIds": [session]})
        self.assertEqual(evict["result"]["evicted"], [session])
        unknown = client.call("fs/read_text_file", {"path": "/etc/hostname"})
        self.assertEqual(unknown["error"]["code"], -32601)
        self.assertIn("fs/read_text_file", unknown["error"]["message"])

    def test_prompt_streams_a_short_reply(self):
        client = self.agent()
        session = client.call("session/new", {"cwd": self.root, "mcpServers": []})["result"]["sessionId"]
        rpc_id = client.request("session/prompt", {"prompt": [{"text": "hello agent", "type": "text"}],
                                                   "sessionId": session})
        response, updates = client.read_until_response(rpc_id)
        self.assertEqual(response["result"]["stopReason"], "end_turn")
        self.assertGreater(response["result"]["usage"]["totalTokens"], 0)
        self.assertGreaterEqual(len(updates), 2)
        for update in updates:
            self.assertEqual(update["method"], "session/update")
            self.assertEqual(update["params"]["sessionId"], session)
            self.assertEqual(update["params"]["update"]["sessionUpdate"], "agent_message_chunk")
        text = "".join(u["params"]["update"]["content"]["text"] for u in updates)
        self.assertIn("hello agent", text)

    def test_cancel_ends_a_slow_prompt_with_cancelled(self):
        self.use_scenario({"reply": "one two three four five six seven eight nine", "chunkInterval": 0.4})
        client = self.agent()
        rpc_id = client.request("session/prompt", {"prompt": [{"text": "x", "type": "text"}], "sessionId": "s1"})
        first = client.read()
        self.assertEqual(first["method"], "session/update")
        client.notify("session/cancel", {"sessionId": "s1"})
        response, _ = client.read_until_response(rpc_id)
        self.assertEqual(response["result"]["stopReason"], "cancelled")

    def test_a_reply_streams_on_for_a_while_after_a_cancel(self):
        words = " ".join(f"w{n}" for n in range(60))
        self.use_scenario({"reply": words, "replyChunks": 60, "chunkInterval": 0.05, "streamAfterCancel": 0.3})
        client = self.agent()
        rpc_id = client.request("session/prompt", {"prompt": [{"text": "x", "type": "text"}], "sessionId": "s1"})
        self.assertEqual(client.read()["method"], "session/update")
        client.notify("session/cancel", {"sessionId": "s1"})
        cancelled_at = time.monotonic()
        response, updates = client.read_until_response(rpc_id)
        answered_after = time.monotonic() - cancelled_at
        self.assertEqual(response["result"]["stopReason"], "cancelled")
        # about 0.3 s of chunks at 0.05 s each, then the answer (not the whole reply)
        self.assertGreaterEqual(len(updates), 3)
        self.assertLess(len(updates), 40)
        self.assertGreaterEqual(answered_after, 0.25)

    def test_load_replays_history_before_answering(self):
        self.use_scenario({"loadReplay": [
            {"sessionUpdate": "user_message_chunk", "content": {"type": "text", "text": "old question"}},
            {"sessionUpdate": "agent_message_chunk", "content": {"type": "text", "text": "old answer"}}]})
        client = self.agent()
        rpc_id = client.request("session/load", {"cwd": "/", "mcpServers": [], "sessionId": "old"})
        response, replayed = client.read_until_response(rpc_id)
        self.assertEqual(response["result"]["sessionId"], "old")
        self.assertEqual([m["params"]["update"]["sessionUpdate"] for m in replayed],
                         ["user_message_chunk", "agent_message_chunk"])
        self.assertEqual(replayed[0]["params"]["sessionId"], "old")

    def test_unadvertised_rewind_is_method_not_found(self):
        self.use_scenario({"extMethods": ["_zentari/rewind/execute"]})
        client = self.agent()
        params = {"restoreFiles": False, "restore_files": False, "sessionId": "s", "targetPromptIndex": 0}
        self.assertEqual(client.call("zentari/rewind/execute", params)["error"]["code"], -32601)
        self.assertTrue(client.call("_zentari/rewind/execute", params)["result"]["ok"])

    def test_string_ids_are_echoed_as_strings(self):
        client = self.agent()
        response = client.call("initialize", INITIALIZE, rpc_id="12")
        self.assertEqual(response["id"], "12")
        self.assertIn("result", response)

    def test_exits_when_stdin_closes(self):
        client = self.agent()
        client.close()
        self.assertEqual(client.process.wait(timeout=10), 0)
        self.assertTrue(self.events("eof"))


class ScenarioTest(StandinCase):
    def test_expect_with_params_result_error_and_delay(self):
        self.use_scenario({"steps": [
            {"expect": "initialize", "params": {"clientInfo": {"name": "vorrel-app"}},
             "result": {"_meta": {"agentVersion": "9.9.9"}}},
            {"expect": "session/new", "error": {"code": -32000, "message": "401 unauthorized"}},
            {"expect": "session/new", "delay": 0.5, "result": {"sessionId": "delayed"}},
        ]})
        client = self.agent()
        self.assertEqual(client.call("initialize", INITIALIZE)["result"]["_meta"]["agentVersion"], "9.9.9")
        error = client.call("session/new", {"cwd": "/", "mcpServers": []})["error"]
        self.assertEqual(error, {"code": -32000, "message": "401 unauthorized"})
        started = time.monotonic()
        self.assertEqual(client.call("session/new", {"cwd": "/"})["result"]["sessionId"], "delayed")
        self.assertGreaterEqual(time.monotonic() - started, 0.45)
        # Once the steps are done the defaults answer.
        self.assertIn("sessionId", client.call("session/new", {"cwd": "/"})["result"])

    def test_unmatched_messages_get_defaults_while_a_step_waits(self):
        self.use_scenario({"steps": [
            {"expect": "session/prompt", "params": {"sessionId": "wanted"}, "result": {"stopReason": "refusal"}},
        ]})
        client = self.agent()
        self.assertIn("result", client.call("initialize", INITIALIZE))
        prompt = {"prompt": [{"text": "a", "type": "text"}]}
        other = client.call("session/prompt", {**prompt, "sessionId": "other"})
        self.assertEqual(other["result"]["stopReason"], "end_turn")
        wanted = client.call("session/prompt", {**prompt, "sessionId": "wanted"})
        self.assertEqual(wanted["result"]["stopReason"], "refusal")

    def test_no_reply_then_respond_later_with_notifications_between(self):
        self.use_scenario({"steps": [
            {"expect": "session/prompt", "noReply": True, "as": "turn"},
            {"thought": "thinking about ${prompt}"},
            {"chunk": "part ${index}", "repeat": 3, "interval": 0.05},
            {"toolCall": {"toolCallId": "t9", "title": "ls", "kind": "execute"}},
            {"toolCallUpdate": {"status": "completed", "rawOutput": {"stdout": "a\n"}}},
            {"plan": [{"content": "step one", "status": "pending", "priority": "high"}]},
            {"usage": {"inputTokens": 10, "outputTokens": 5, "totalTokens": 15}},
            {"compaction": {"tokens_before": 1000, "tokens_after": 100, "summary": "short"}},
            {"retry": {"attempt": 2}},
            {"update": {"sessionUpdate": "task_backgrounded", "toolCallId": "t9"},
             "method": "_zentari/session/update"},
            {"promptComplete": "end_turn"},
            {"respond": "turn", "result": {"stopReason": "end_turn", "sessionId": "${params.sessionId}"}},
        ]})
        client = self.agent()
        rpc_id = client.request("session/prompt", {"prompt": [{"text": "the task", "type": "text"}],
                                                   "sessionId": "s7"})
        response, seen = client.read_until_response(rpc_id)
        self.assertEqual(response["result"], {"stopReason": "end_turn", "sessionId": "s7"})
        kinds = [m["params"].get("update", {}).get("sessionUpdate") for m in seen if m["method"].endswith("update")]
        self.assertEqual(kinds, ["agent_thought_chunk", "agent_message_chunk", "agent_message_chunk",
                                 "agent_message_chunk", "tool_call", "tool_call_update", "plan", "usage",
                                 "compaction", "retry_state", "task_backgrounded"])
        self.assertEqual(seen[0]["params"]["update"]["content"]["text"], "thinking about the task")
        self.assertEqual(seen[3]["params"]["update"]["content"]["text"], "part 2")
        self.assertEqual(seen[5]["params"]["update"]["toolCallId"], "t9")
        self.assertEqual(seen[9]["params"]["update"]["attempt"], 2)
        self.assertEqual(seen[10]["method"], "_zentari/session/update")
        self.assertEqual(seen[-1]["method"], "_zentari/session/prompt_complete")
        self.assertEqual(seen[-1]["params"], {"sessionId": "s7", "stopReason": "end_turn"})
        self.assertTrue(all(m["params"]["sessionId"] == "s7" for m in seen))

    def test_agent_requests_record_the_answers(self):
        self.use_scenario({"steps": [
            {"expect": "session/prompt", "noReply": True, "as": "turn"},
            {"permission": {"toolCall": {"toolCallId": "t1", "title": "rm -rf build", "kind": "execute"}},
             "as": "perm"},
            {"askUser": {}, "as": "question", "id": "string"},
            {"exitPlan": {"planContent": "the plan"}, "as": "plan"},
            {"respond": "turn", "result": {"stopReason": "${answers.perm.result.outcome.optionId}"}},
        ]})
        client = self.agent()
        rpc_id = client.request("session/prompt", {"prompt": [{"text": "go", "type": "text"}], "sessionId": "s"})
        permission = client.read()
        self.assertEqual(permission["method"], "session/request_permission")
        self.assertEqual(permission["params"]["sessionId"], "s")
        self.assertEqual(permission["params"]["toolCall"]["title"], "rm -rf build")
        self.assertEqual(permission["params"]["options"][0]["optionId"], "allow_once")
        client.send({"id": permission["id"], "jsonrpc": "2.0",
                     "result": {"outcome": {"optionId": "allow_always", "outcome": "selected"}}})
        question = client.read()
        self.assertEqual(question["method"], "_zentari/ask_user_question")
        self.assertIsInstance(question["id"], str)
        self.assertEqual(question["params"]["questions"][0]["question"], "Proceed?")
        client.send({"id": int(question["id"]), "jsonrpc": "2.0",
                     "result": {"answers": {"q1": "Yes"}, "outcome": "accepted", "partial_answers": {}}})
        plan = client.read()
        self.assertEqual(plan["method"], "_zentari/exit_plan_mode")
        self.assertEqual(plan["params"]["planContent"], "the plan")
        client.send({"id": plan["id"], "jsonrpc": "2.0", "result": {"outcome": "approved"}})
        response, _ = client.read_until_response(rpc_id)
        self.assertEqual(response["result"]["stopReason"], "allow_always")
        answers = {a["name"]: a for a in self.events("answer")}
        self.assertEqual(answers["perm"]["result"]["outcome"]["optionId"], "allow_always")
        self.assertEqual(answers["question"]["result"]["answers"], {"q1": "Yes"})
        self.assertEqual(answers["plan"]["result"], {"outcome": "approved"})

    def test_request_without_id_and_end_exit(self):
        self.use_scenario({"steps": [
            {"askUser": {"questions": ["Which one?"]}, "method": "zentari/ask_user_question", "id": "none"},
            {"sleep": 0.1},
        ], "end": "exit", "exitCode": 5})
        client = self.agent()
        question = client.read()
        self.assertNotIn("id", question)
        self.assertEqual(question["method"], "zentari/ask_user_question")
        self.assertEqual(question["params"]["questions"], ["Which one?"])
        self.assertEqual(client.process.wait(timeout=10), 5)

    def test_stderr_exit_code_and_runs(self):
        self.use_scenario({"runs": [
            {"steps": [{"stderr": ["bwrap: setting up uid map: Permission denied"]}, {"exit": 3}]},
            {"steps": [{"expect": "initialize", "result": {"run": 2}}]},
        ]})
        first = self.agent()
        self.assertEqual(first.process.wait(timeout=10), 3)
        self.assertIn(b"setting up uid map", first.process.stderr.read())
        first.expect_eof()
        second = self.agent()
        self.assertEqual(second.call("initialize", INITIALIZE)["result"], {"run": 2})
        third = self.agent()
        self.assertEqual(third.call("initialize", INITIALIZE)["result"], {"run": 2})

    def test_exit_by_signal(self):
        self.use_scenario({"steps": [{"expect": "initialize", "noReply": True}, {"signal": "SIGKILL"}]})
        client = self.agent()
        client.request("initialize", INITIALIZE)
        self.assertEqual(client.process.wait(timeout=10), -signal.SIGKILL)

    def test_stop_reading_stops_consuming_stdin(self):
        self.use_scenario({"steps": [{"expect": "initialize"}, {"stopReading": True}, {"hang": True}]})
        client = self.agent()
        self.assertIn("result", client.call("initialize", INITIALIZE))
        self.wait_for(lambda: self.events("stop_reading"), message="stop_reading")
        client.request("session/new", {"cwd": "/"})
        time.sleep(0.3)
        methods = [r["message"].get("method") for r in self.events("recv") if r.get("message")]
        self.assertEqual(methods, ["initialize"])
        self.assertIsNone(client.process.poll())

    def test_close_stdout_keeps_the_process_running(self):
        self.use_scenario({"steps": [{"closeStdout": True}, {"sleep": 30}]})
        client = self.agent()
        client.expect_eof()
        self.assertIsNone(client.process.poll())

    def test_handlers_with_times_and_strict_mode(self):
        self.use_scenario({"handlers": [
            {"method": "session/set_mode", "params": {"modeId": "agent"}, "times": 1,
             "error": {"code": -32602, "message": "unknown mode agent"}},
        ]})
        client = self.agent()
        params = {"modeId": "agent", "sessionId": "s"}
        self.assertEqual(client.call("session/set_mode", params)["error"]["code"], -32602)
        self.assertEqual(client.call("session/set_mode", params)["result"], {})
        self.use_scenario({"strict": True})
        strict = self.agent()
        self.assertEqual(strict.call("initialize", INITIALIZE)["error"]["code"], -32600)

    def test_send_raw_lines_and_reply_id_forms(self):
        self.use_scenario({"steps": [
            {"stdout": "this is not json"},
            {"send": {"jsonrpc": "2.0", "method": "session/request_permission",
                      "params": {"toolCall": {"title": "x"}}}},
            {"expect": "initialize", "replyId": "string", "result": {}},
        ]})
        client = self.agent()
        self.assertEqual(client.read_line(), "this is not json")
        self.assertNotIn("id", client.read())
        client.request("initialize", INITIALIZE, rpc_id=5)
        self.assertEqual(client.read()["id"], "5")


class TranscriptTest(StandinCase):
    def test_records_argv_cwd_env_and_every_line(self):
        workdir = os.path.join(self.root, "project")
        os.makedirs(workdir)
        self.env["VORREL_MEMORY"] = "0"
        client = self.agent(extra_args=["--model", "vorrel-4.6"], cwd=workdir)
        client.call("initialize", INITIALIZE)
        client.send_raw("")
        client.send_raw("garbage")
        client.close()
        client.process.wait(timeout=10)
        start = self.events("start")[0]
        self.assertEqual(start["argv"][-1], "stdio")
        self.assertIn("--no-auto-update", start["argv"])
        self.assertEqual(start["options"]["--model"], "vorrel-4.6")
        self.assertEqual(start["words"], ["agent", "stdio"])
        self.assertEqual(os.path.realpath(start["cwd"]), os.path.realpath(workdir))
        self.assertEqual(start["env"]["VORREL_MEMORY"], "0")
        received = self.events("recv")
        self.assertEqual(received[0]["message"]["method"], "initialize")
        self.assertEqual(json.loads(received[0]["line"]), received[0]["message"])
        self.assertTrue(received[1]["blank"])
        self.assertIn("invalid", received[2])
        sent = self.events("send")
        self.assertEqual(sent[0]["message"]["id"], 1)
        self.assertEqual(self.events("exit")[-1]["code"], 0)

    def test_transcript_is_readable_while_running(self):
        client = self.agent()
        client.call("initialize", INITIALIZE)
        self.assertIsNone(client.process.poll())
        self.assertEqual(len(self.events("send")), 1)


class TcpTest(StandinCase):
    def start_listener(self, *extra):
        process = self.spawn([VORREL, "--listen", "127.0.0.1:0", *extra])
        ready = json.loads(process.stdout.readline())
        return process, ready["port"]

    def connect(self, port):
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.addCleanup(sock.close)
        return sock

    def test_probe_request_gets_version_and_model(self):
        _, port = self.start_listener()
        sock = self.connect(port)
        probe = ('{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1,'
                 '"clientInfo":{"name":"vorrel-app-probe","version":"0"},"capabilities":{}}}\n')
        sock.sendall(probe.encode())
        line = sock.makefile("rb").readline()
        result = json.loads(line)["result"]
        self.assertEqual(result["_meta"]["agentVersion"], "0.2.151")
        self.assertEqual(result["_meta"]["modelState"]["currentModelId"], "vorrel-4.6")
        sock.close()

    def test_each_connection_runs_the_scenario(self):
        self.use_scenario({"connections": [
            {"steps": [{"expect": "initialize", "result": {"conn": "${conn}"}}]},
            {"steps": [{"expect": "initialize", "error": {"code": 1, "message": "second"}}]},
        ]})
        _, port = self.start_listener()
        first = LineClient(sock=self.connect(port))
        self.assertEqual(first.call("initialize", INITIALIZE)["result"], {"conn": 1})
        second = LineClient(sock=self.connect(port))
        self.assertEqual(second.call("initialize", INITIALIZE)["error"]["message"], "second")
        prompt = first.call("session/prompt", {"prompt": [{"text": "x", "type": "text"}], "sessionId": "a"})
        self.assertEqual(prompt["result"]["stopReason"], "end_turn")
        conns = {r["conn"] for r in self.events("recv")}
        self.assertEqual(conns, {1, 2})

    def test_once_ends_with_the_first_connection(self):
        process, port = self.start_listener("--once")
        client = LineClient(sock=self.connect(port))
        client.call("initialize", INITIALIZE)
        client.sock.shutdown(socket.SHUT_WR)
        self.assertEqual(process.wait(timeout=10), 0)

    def test_listener_ends_when_its_stdin_closes(self):
        process, _ = self.start_listener()
        process.stdin.close()
        self.assertEqual(process.wait(timeout=10), 0)


class ServeTest(StandinCase):
    def ws_connect(self, port, path):
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.addCleanup(sock.close)
        key = base64.b64encode(os.urandom(16)).decode()
        sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
                      f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                     .encode())
        reader = sock.makefile("rb")
        status = reader.readline().decode()
        while reader.readline() not in (b"\r\n", b""):
            pass
        return sock, reader, status

    @staticmethod
    def ws_send(sock, text):
        data = text.encode()
        mask = os.urandom(4)
        head = bytes([0x81, 0x80 | len(data)]) if len(data) < 126 else \
            bytes([0x81, 0x80 | 126]) + len(data).to_bytes(2, "big")
        sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    @staticmethod
    def ws_read(reader):
        head = reader.read(2)
        length = head[1] & 0x7F
        if length == 126:
            length = int.from_bytes(reader.read(2), "big")
        elif length == 127:
            length = int.from_bytes(reader.read(8), "big")
        return reader.read(length).decode()

    def test_websocket_serve_checks_the_secret_and_speaks_json_rpc(self):
        process = self.spawn([VORREL, "agent", "serve", "--bind", "127.0.0.1:0", "--secret", "s3cret"])
        port = json.loads(process.stdout.readline())["port"]
        _, _, status = self.ws_connect(port, "/ws?server-key=wrong")
        self.assertIn("401", status)
        sock, reader, status = self.ws_connect(port, "/ws?server-key=s3cret")
        self.assertIn("101", status)
        self.ws_send(sock, json.dumps({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": INITIALIZE}))
        reply = json.loads(self.ws_read(reader))
        self.assertEqual(reply["result"]["_meta"]["agentVersion"], "0.2.151")
        help_text = self.run_tool([VORREL, "agent", "serve", "--help"]).stdout.lower()
        for word in ("bind", "secret", "websocket"):
            self.assertIn(word, help_text)


if __name__ == "__main__":
    unittest.main()
