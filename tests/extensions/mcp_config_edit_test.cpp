// Adding and removing MCP servers in the agent configuration, the switches file, and the MCP
// commands the Settings page calls.
#include "extensions/mcp_config_edit.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/logging.hpp"
#include "extensions/mcp_flags.hpp"
#include "providers/providers_fixture.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/file.hpp"
#include "support/unreadable_places.hpp"

namespace vorrel::extensions {
namespace {

// The tests work on two config files and one switches file. config() is the app's own agent file,
// user_config() the user's, and the session data mode decides which of the two an add writes to.
class McpEditTest : public providers::fixture::ProvidersDataRootTest {
 protected:
  // The base class is set up first because set_mode already saves settings. Every test then begins
  // in independent mode, where adds go to config().
  void SetUp() override {
    ProvidersDataRootTest::SetUp();
    states.manage(manager);
    commands::register_mcp_commands(table);
    set_mode("independent");
  }
  std::filesystem::path user_config() const { return root() / "home" / ".vorrel" / "config.toml"; }
  // The stored settings are loaded and saved back with one field changed, so a test can switch
  // modes midway without resetting the others.
  void set_mode(const std::string& mode) {
    auto s = store::load_settings();
    s.session_data_mode = mode;
    ASSERT_TRUE(store::save_settings(s));
  }
  commands::Result call(std::string name, commands::Json payload) {
    return commands::invoke_and_wait(table, app, std::move(name), std::move(payload));
  }

  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  std::shared_ptr<SessionManager> manager = SessionManager::create();
  commands::CommandTable table;
};

TEST_F(McpEditTest, AddRefusesBadNamesCommandsAndEnvNamesWithoutWriting) {
  // The file starts with an unrelated table, so any write during a refused add would show as a
  // change in its text.
  const std::string before = "[other]\nkey = 1\n";
  write_file(config(), before);
  // An underscore is allowed inside a server name but not as its first character, and 65 letters
  // are one over the limit. The env name with a line feed would open a table of its own if it were
  // written as it stands.
  const struct {
    std::string name, command;
    std::map<std::string, std::string> env;
    std::string error;
  } cases[] = {
      {"  ", "npx", {}, "MCP server name required"},
      {"-x", "npx", {}, "MCP server name must start with a letter or digit"},
      {"_x", "npx", {}, "MCP server name must start with a letter or digit"},
      {"a.b", "npx", {}, "MCP server name may only contain letters, digits, _ and -"},
      {"a b", "npx", {}, "MCP server name may only contain letters, digits, _ and -"},
      {std::string(65, 'a'), "npx", {}, "MCP server name too long (max 64)"},
      {"fs", "  ", {}, "MCP command required"},
      {"fs",
       "npx",
       {{"A\n[mcp_servers.x]", "v"}},
       "MCP env name must be a letter or _ followed by letters, digits or _"},
      {"fs",
       "npx",
       {{"1A", "v"}},
       "MCP env name must be a letter or _ followed by letters, digits or _"},
  };
  for (const auto& c : cases) {
    auto added = add_stdio_mcp_server(c.name, c.command, {}, c.env);
    ASSERT_FALSE(added) << c.name;
    EXPECT_EQ(added.error(), c.error) << c.name;
    EXPECT_EQ(read_file(config()), before) << c.name;
  }
  // 64 letters are exactly at the limit and pass; leaving out the env altogether is allowed too.
  EXPECT_TRUE(add_stdio_mcp_server(std::string(64, 'a'), "npx", {}, std::nullopt));
  // Validation answers the trimmed name, so callers should go on with its result and not with
  // their input.
  EXPECT_EQ(validate_mcp_server_name("  my-server "), "my-server");
}

TEST_F(McpEditTest, AddWritesTheBlockAndSwitchesTheServerOn) {
  // The switch starts off, so the true expected after the add must have been written by the add
  // itself.
  write_file(root() / "extensions.json", R"({"mcp": {"fs": false}})");
  // A table holding only the switch is no server: the add takes its place.
  write_file(config(), "[mcp_servers.fs]\nenabled = false\n");
  auto added = add_stdio_mcp_server("fs", "npx", {"-y", "pkg"},
                                    std::map<std::string, std::string>{{"ROOT", "/tmp"}});
  ASSERT_TRUE(added) << added.error();
  // The old table is gone rather than joined by a second one with the same header, which TOML
  // forbids. The env goes into a sub-table of its own after the plain keys.
  EXPECT_EQ(read_file(config()),
            "[mcp_servers.fs]\ncommand = \"npx\"\nargs = [\"-y\", \"pkg\"]\nenabled = true\n\n"
            "[mcp_servers.fs.env]\nROOT = \"/tmp\"\n");
  EXPECT_EQ(added->scope, "agent-home");
  EXPECT_EQ(added->transport, "stdio");
  EXPECT_EQ(load_prefs().mcp.at("fs"), true);

  // A second add of the name is refused unless it asks to replace: the server's command and
  // env are not lost unseen, by either kind of add.
  write_file(config(),
             read_file(config()) + "[mcp_servers.fs.headers]\nX = \"1\"\n\n\n[keep]\na = 1\n");
  const auto kept = read_file(config());
  // The name is trimmed before it is looked up, so padding does not get round the check for an
  // existing server.
  EXPECT_EQ(add_stdio_mcp_server(" fs ", "other", {}, std::nullopt).error(),
            "MCP server already exists: fs");
  EXPECT_EQ(add_http_mcp_server("fs", "https://x/mcp", std::nullopt, std::nullopt).error(),
            "MCP server already exists: fs");
  // Comparing the whole text shows that neither refused add touched the file.
  EXPECT_EQ(read_file(config()), kept);
  // Replacing drops its tables; values with quotes and controls stay on their line.
  ASSERT_TRUE(
      add_stdio_mcp_server("fs", "a\"b", {"tab\there", "line\nfeed", "\x01"}, std::nullopt, true));
  const auto text = read_file(config());
  EXPECT_EQ(text,
            "[keep]\na = 1\n\n[mcp_servers.fs]\ncommand = \"a\\\"b\"\n"
            "args = [\"tab\\there\", \"line\\nfeed\", \"\\u0001\"]\nenabled = true\n");
  const auto entries = parse_mcp_servers_toml(text);
  ASSERT_EQ(entries.size(), 1u);
  // An env left over from the replaced server would be read as part of the new one.
  EXPECT_FALSE(entries[0].env);
}

TEST_F(McpEditTest, SharedModeEditsTheUsersOwnFile) {
  set_mode("shared");
  // An empty env map writes no env table, as the exact text below shows.
  auto added = add_stdio_mcp_server("fs", "npx", {}, std::map<std::string, std::string>{});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(added->scope, "user");
  EXPECT_EQ(read_file(user_config()),
            "[mcp_servers.fs]\ncommand = \"npx\"\nargs = []\nenabled = true\n");
  // In shared mode the app's own file is not even created.
  EXPECT_FALSE(std::filesystem::exists(config()));
}

TEST_F(McpEditTest, AFileThatIsNotUtf8IsNeverReplaced) {
  // The byte 0xff cannot occur in UTF-8. An edit writes the whole text back, so a file that cannot
  // be read as text has to be left alone.
  const std::string bad = "[mcp_servers.a]\ncommand = \"\xff\"\n";
  write_file(config(), bad);
  auto added = add_stdio_mcp_server("fs", "npx", {}, std::nullopt);
  ASSERT_FALSE(added);
  EXPECT_EQ(read_file(config()), bad);
  // The table "a" is there to be removed, but the unreadable byte makes the whole edit fail
  // instead.
  EXPECT_FALSE(remove_mcp_server("a"));
  EXPECT_EQ(read_file(config()), bad);
}

TEST_F(McpEditTest, RemoveClearsBothFilesAndTheSwitch) {
  write_file(config(), "[mcp_servers.fs]\ncommand = \"npx\"\n[mcp_servers.fs.env]\nA = \"1\"\n");
  // fsx begins with the name being removed, so comparing only the start of the header would delete
  // it too. The kept lines come back with plain line feeds.
  write_file(user_config(),
             "[mcp_servers.fs]\r\nurl = \"https://x\"\r\n[mcp_servers.fsx]\r\nurl = \"u\"\r\n");
  write_file(root() / "extensions.json", R"({"mcp": {"fs": false, "other": false}})");
  ASSERT_TRUE(remove_mcp_server(" fs "));
  EXPECT_EQ(read_file(config()), "");
  EXPECT_EQ(read_file(user_config()), "[mcp_servers.fsx]\nurl = \"u\"\n");
  // The switch is erased and not set to true, so a server added later under this name does not
  // inherit an old choice.
  EXPECT_EQ(load_prefs().mcp, (std::map<std::string, bool>{{"other", false}}));

  logging::Capture logs;
  // Removing a name that has no table counts as success and leaves only a log line; a blank name
  // is an error.
  ASSERT_TRUE(remove_mcp_server("gone"));
  EXPECT_TRUE(logs.find("extensions: mcp remove gone — no config section found"));
  EXPECT_EQ(remove_mcp_server(" ").error(), "MCP server name required");
}

TEST_F(McpEditTest, MirroringCopiesOnlyTheUsersMissingRemoteServers) {
  // Of the user's five servers three are copied: a, b and flag. "have" already has a server in the
  // app's file and local runs by a command, so both are left out.
  write_file(
      user_config(),
      "[mcp_servers.b]\nurl = \"https://b\"\nenabled = false\n[mcp_servers.b.headers]\n"
      "K = \"v\"\n[mcp_servers.a]\nurl = \"https://a\"\n[mcp_servers.have]\nurl = \"https://x\"\n"
      "[mcp_servers.local]\ncommand = \"c\"\n[mcp_servers.flag]\nurl = \"https://f\"\n");
  write_file(config(),
             "[mcp_servers.have]\ncommand = \"mine\"\n[mcp_servers.flag]\nenabled = false\n");
  EXPECT_EQ(mirror_user_mcp_servers("independent"), 3u);
  const auto text = read_file(config());
  EXPECT_LT(text.find("[mcp_servers.a]"), text.find("[mcp_servers.b]")) << "in name order";
  // The user's enabled = false is not carried over: the copy is written as enabled, with its
  // transport spelled out and its headers beside it.
  EXPECT_NE(
      text.find("[mcp_servers.b]\nurl = \"https://b\"\nenabled = true\ntransport = \"http\"\n\n"
                "[mcp_servers.b.headers]\nK = \"v\"\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("[mcp_servers.flag]\nurl = \"https://f\""), std::string::npos)
      << "a table holding only its flag does not count";
  EXPECT_NE(text.find("command = \"mine\""), std::string::npos) << "a present server is kept";
  EXPECT_EQ(text.find("[mcp_servers.local]"), std::string::npos) << "stdio servers stay the user's";
  // A second run finds the copies as present servers, so running it repeatedly adds nothing.
  EXPECT_EQ(mirror_user_mcp_servers("independent"), 0u) << "nothing left to copy";
  EXPECT_EQ(mirror_user_mcp_servers("shared"), 0u);
}

TEST(McpTablesEdit, RemovalAndRemoteAppend) {
  // The name "x" matches no table, so what changes in those cases is the tidying alone: runs of
  // blank lines become one, CR LF becomes LF, and spare feeds at the end go. A blank name skips
  // even that and hands the text back as it was.
  const struct {
    const char* what;
    std::string text, name, want;
  } removals[] = {
      {"tables and sub-tables",
       "[mcp_servers.foo]\ncommand = \"a\"\n# c\n[mcp_servers.foo.env]\nA = \"1\"\n"
       "[mcp_servers.foo.bar]\nx = 1\n[mcp_servers.foobar]\ncommand = \"b\"\n"
       "[mcp_servers.\"foo\"]\ncommand = \"c\"\n",
       "foo", "[mcp_servers.foobar]\ncommand = \"b\"\n[mcp_servers.\"foo\"]\ncommand = \"c\"\n"},
      {"blank runs shrink", "a = 1\n\n\n\nb = 2\n", "x", "a = 1\n\nb = 2\n"},
      {"CR LF endings", "a = 1\r\nb = 2\r\n", "x", "a = 1\nb = 2\n"},
      {"two final feeds", "a = 1\n\n", "x", "a = 1\n"},
      {"no final feed", "a = 1", "x", "a = 1"},
      {"blank name", "a = 1\r\n", " ", "a = 1\r\n"},
  };
  for (const auto& c : removals)
    EXPECT_EQ(remove_mcp_server_toml(c.text, c.name), c.want) << c.what;

  // An empty file gets no blank line in front of the block, and without a given transport no
  // transport line is written.
  EXPECT_EQ(append_http_mcp_server_toml("", "docs", " https://d ", std::nullopt, std::nullopt),
            "[mcp_servers.docs]\nurl = \"https://d\"\nenabled = true\n");
  // The blank line already at the end is not doubled. Headers follow the map's byte order, so "A"
  // comes before "a" and "b".
  EXPECT_EQ(
      append_http_mcp_server_toml(
          "x = 1\n\n", "docs", "https://d",
          std::map<std::string, std::string>{{"b", "2"}, {"A", "q\""}, {"a", "1"}}, "http"),
      "x = 1\n\n[mcp_servers.docs]\nurl = \"https://d\"\nenabled = true\ntransport = \"http\"\n\n"
      "[mcp_servers.docs.headers]\nA = \"q\\\"\"\na = \"1\"\nb = \"2\"\n");
}

TEST_F(McpEditTest, TheSwitchesFileIsReadWhenUsableAndWrittenWhole) {
  // The file may be an object or a list read by position, with mcp first and the discover flag
  // third; a fourth element makes the list unusable. Unknown keys are ignored, a repeated server
  // name takes its last value, and unusable content gives defaults instead of an error.
  const struct {
    std::string file;
    std::map<std::string, bool> mcp;
    std::optional<bool> discover;
  } cases[] = {
      {R"({"mcp": {"s": false}, "other": 1, "discoverExternalSkills": null})", {{"s", false}}, {}},
      {R"([{"s": false}])", {{"s", false}}, {}},
      {R"([{}, {}, true])", {}, true},
      {R"([{}, {}, true, 1])", {}, {}},
      {R"({"mcp": {"s": false}, "mcp": {}})", {}, {}},
      {R"({"mcp": {"s": false, "s": true}})", {{"s", true}}, {}},
      {R"({"mcp": null})", {}, {}},
      {R"({"mcp": {"s": 1}})", {}, {}},
      {R"({"mcp": {"s": false}} x)", {}, {}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    write_file(root() / "extensions.json", c.file);
    const auto prefs = load_prefs();
    EXPECT_EQ(prefs.mcp, c.mcp) << c.file;
    EXPECT_EQ(prefs.discover_external_skills, c.discover) << c.file;
  }
  // The last case left an empty file, so this is written from defaults. Both maps are written even
  // when empty, while the unset discover flag is left out.
  ASSERT_TRUE(set_mcp_enabled(" s ", false));
  EXPECT_EQ(read_file(root() / "extensions.json"),
            "{\n  \"mcp\": {\n    \"s\": false\n  },\n  \"skills\": {}\n}");
}

TEST_F(McpEditTest, TwoSwitchesAtOnceBothStay) {
  // Each switch reads the file, changes one name and writes everything back. If two of these
  // overlapped, the later write would drop the earlier name and fewer than eight would remain.
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] { ASSERT_TRUE(set_mcp_enabled("s" + std::to_string(i), false)); });
  // All threads must be joined before the files are read, and destroying a thread that has not
  // been joined ends the program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(load_prefs().mcp.size(), 8u);
  // A table that holds only a flag is not read as a server, so this loop should find nothing and
  // reports whatever it does find.
  for (const auto& e : parse_mcp_servers_toml(read_file(config()))) ADD_FAILURE() << e.name;
  EXPECT_NE(read_file(config()).find("[mcp_servers.s7]\nenabled = false\n"), std::string::npos)
      << "a switch without a table gets one holding its flag";
}

TEST_F(McpEditTest, TheCommandsAnswerThePage) {
  auto got = call("extensions_get", commands::Json::object());
  ASSERT_TRUE(got) << got.error();
  // The answer is compared as text, so the order of its keys is checked as well.
  EXPECT_EQ(got->dump(), R"({"mcp":{},"skills":{}})");

  auto added = call(
      "mcp_add",
      {{"name", " fs "}, {"command", "npx"}, {"args", {"-y", "pkg"}}, {"env", {{"ROOT", "/tmp"}}}});
  ASSERT_TRUE(added) << added.error();
  // The env that was sent does not appear in the answer.
  EXPECT_EQ(
      added->dump(),
      R"({"ok":true,"name":"fs","command":"npx","args":["-y","pkg"],"transport":"stdio","enabled":true})");
  auto refused = call("mcp_add", {{"name", "fs"}, {"command", " "}});
  ASSERT_FALSE(refused);
  // The server fs exists by now, yet the blank command is what gets reported, so the arguments are
  // checked before the name is looked up.
  EXPECT_EQ(refused.error(), "MCP command required");
  // A url in place of a command makes this a remote add, and the name is shared between both
  // kinds.
  EXPECT_EQ(call("mcp_add", {{"name", "fs"}, {"url", "https://x/mcp"}}).error(),
            "MCP server already exists: fs");
  auto replaced = call("mcp_add", {{"name", "fs"}, {"url", "https://x/mcp"}, {"replace", true}});
  ASSERT_TRUE(replaced) << replaced.error();
  // One entry shows that the remote server took the command server's place and was not put next to
  // it.
  ASSERT_EQ(parse_mcp_servers_toml(read_file(config())).size(), 1u);
  EXPECT_EQ(parse_mcp_servers_toml(read_file(config()))[0].url, "https://x/mcp");
  // The command server is put back so that the switch steps below have a table to change.
  ASSERT_TRUE(call("mcp_add", {{"name", "fs"},
                               {"command", "npx"},
                               {"args", {"-y", "pkg"}},
                               {"env", {{"ROOT", "/tmp"}}},
                               {"replace", true}}));

  auto switched = call("extensions_set_mcp", {{"name", "fs"}, {"enabled", false}});
  ASSERT_TRUE(switched) << switched.error();
  EXPECT_EQ(switched->dump(), R"({"mcp":{"fs":false},"skills":{}})");
  // A switch is kept in two places: the switches file, seen in the answer, and the enabled line of
  // the server's table.
  EXPECT_EQ(parse_mcp_servers_toml(read_file(config()))[0].enabled, false);
  // The list may name a server that has no table yet; " new " is trimmed and switched on all the
  // same.
  auto all = call("extensions_enable_all_mcp", {{"names", {"fs", " new "}}});
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->dump(), R"({"mcp":{"fs":true,"new":true},"skills":{}})");

  auto skill = call("extensions_set_skill", {{"name", " s "}, {"enabled", false}});
  ASSERT_TRUE(skill) << skill.error();
  EXPECT_EQ(skill->dump(), R"({"mcp":{"fs":true,"new":true},"skills":{"s":false}})");
  // A blank name in a list is skipped and not refused. Despite the command's name only the listed
  // skills are turned on, so s stays off.
  auto skills = call("extensions_enable_all_skills", {{"names", {"t", "  "}}});
  ASSERT_TRUE(skills) << skills.error();
  EXPECT_EQ(skills->dump(), R"({"mcp":{"fs":true,"new":true},"skills":{"s":false,"t":true}})");

  auto removed = call("mcp_remove", {{"name", " fs "}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(removed->dump(), R"({"ok":true,"name":"fs"})");
  // Switching "new" on did not make it a server, so nothing is left once fs is gone.
  EXPECT_TRUE(parse_mcp_servers_toml(read_file(config())).empty());
  EXPECT_EQ(call("mcp_remove", {{"name", ""}}).error(), "MCP server name required");
  EXPECT_EQ(call("mcp_remove", {{"name", std::string(65, 'a')}}).error(),
            "MCP server name too long (max 64)");
}

TEST_F(McpEditTest, AUrlServerIsAddedWithItsTransportAndHeaders) {
  // The padded address, the upper-case transport and the quote in a header value are each meant to
  // come back changed or escaped below.
  auto added = call("mcp_add", {{"name", "docs"},
                                {"url", " https://docs.example/mcp "},
                                {"transport", "SSE"},
                                {"headers", {{"X-Team", "a\"b"}, {"Authorization", "Bearer t"}}}});
  ASSERT_TRUE(added) << added.error();
  EXPECT_EQ(
      added->dump(),
      R"({"ok":true,"name":"docs","url":"https://docs.example/mcp","headers":["Authorization","X-Team"],"transport":"sse","enabled":true})")
      << "header values stay out of the answer";
  const auto entries = parse_mcp_servers_toml(read_file(config()));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].url, "https://docs.example/mcp");
  EXPECT_EQ(entries[0].transport, "sse");
  EXPECT_EQ(entries[0].enabled, true);
  EXPECT_EQ(entries[0].headers,
            (std::map<std::string, std::string>{{"Authorization", "Bearer t"}, {"X-Team", "a\"b"}}))
      << "written escaped, read back as the value";
  EXPECT_EQ(load_prefs().mcp.at("docs"), true);

  // Whatever would leave its line, or is no web address, is refused before the file is touched.
  const auto before = read_file(config());
  // Every case here would break a line, the address form or the allowed transports. The second url
  // starts correctly and fails only because of its line feed, with the same message as a wrong
  // scheme.
  const struct {
    commands::Json args;
    std::string error;
  } refused[] = {
      {{{"url", "ftp://x/mcp"}}, "MCP server URL must be an http:// or https:// address"},
      {{{"url", "https://x/\n[mcp_servers.evil]"}},
       "MCP server URL must be an http:// or https:// address"},
      {{{"url", "https://x/mcp"}, {"transport", "stdio"}}, "MCP transport must be http or sse"},
      {{{"url", "https://x/mcp"}, {"headers", {{"A = 1\n[x]", "v"}}}},
       "MCP header name may only contain letters, digits, _ and -"},
      {{{"url", "https://x/mcp"}, {"headers", {{"A", "v\r\n[mcp_servers.evil]"}}}},
       "MCP header value may not contain control characters"},
  };
  // Each case is taken by copy so that the name can be added to it. "web" is not in use, so an
  // error about an existing server cannot hide the expected one.
  for (auto c : refused) {
    c.args["name"] = "web";
    auto answer = call("mcp_add", c.args);
    ASSERT_FALSE(answer) << c.args.dump();
    EXPECT_EQ(answer.error(), c.error) << c.args.dump();
    EXPECT_EQ(read_file(config()), before) << c.args.dump();
  }
}

TEST_F(McpEditTest, SwitchesThatCannotBeReadAreNotReplaced) {
  const auto prefs = root() / "extensions.json";
  for (const auto& place : vorrel::testing::unreadable_places(root() / "scratch")) {
    vorrel::testing::put_unreadable(prefs, place);
    // Unlike content that is merely unusable, a file that cannot be read must fail the edit.
    // Starting from defaults would write back only this one switch and lose the rest.
    EXPECT_FALSE(edit_prefs([](ExtensionsPrefs& p) { p.mcp["fs"] = false; })) << place.kind;
    EXPECT_TRUE(vorrel::testing::left_as_it_was(prefs, place));
  }
}
}  // namespace
}  // namespace vorrel::extensions
