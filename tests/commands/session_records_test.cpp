// The session records: creation, renames (and the live session's state event), the flag
// setters, deletion, the per-session agent options and what reaches the live agent.
#include <gtest/gtest.h>

#include "commands/command_fixture.hpp"
#include "store/journal.hpp"

namespace vorrel::commands::session_record_tests {
namespace {

namespace fs = std::filesystem;
using store::SessionMeta;

// Reads rows back from the index on disk, so the tests see what was stored and not only what a
// command replied. Respawns are seen indirectly, through a note that the request removes.
class SessionRecordsTest : public testing::CommandTest {
 protected:
  static std::optional<SessionMeta> stored(const std::string& id) {
    for (auto& r : store::load_sessions_index())
      if (r.id == id) return r;
    return std::nullopt;
  }
  // Makes `id` the live session, with a soft respawn noted for it: a soft respawn asked for
  // the live session (which has no agent here) forgets the note.
  void make_live(const std::string& id) {
    manager->set_live(session_manager::LiveSession{id, "chat", ""});
    manager->with_pending_soft_respawns([&](auto& m) { m[id] = "noted"; });
  }
  // Means something only after make_live for the same id: without a note planted first it is true
  // whatever happened.
  bool respawn_asked(const std::string& id) { return !manager->pending_soft_respawn(id); }
  std::string index_bytes() { return read_file(store::sessions_index_path()); }
};

TEST_F(SessionRecordsTest, CreateNormalisesTheProjectAndKeepsTheTitleAsGiven) {
  // Only an absent title gives New chat; an empty or padded one is kept. The project id is
  // trimmed, and a blank one or system:general becomes null. p1 is accepted although this test
  // saves no such project, and a null scheduled counts as false.
  struct Case {
    Json args;
    Json project;
    std::string title;
    bool scheduled;
  } cases[] = {
      {Json::object(), nullptr, "New chat", false},
      {{{"projectId", "system:general"}}, nullptr, "New chat", false},
      {{{"projectId", "  system:general "}, {"scheduled", nullptr}}, nullptr, "New chat", false},
      {{{"projectId", "   "}}, nullptr, "New chat", false},
      {{{"projectId", " p1 "}, {"title", ""}, {"scheduled", true}}, "p1", "", true},
      {{{"title", "  spaced  "}}, nullptr, "  spaced  ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    const Json got = ok("session_create", c.args);
    EXPECT_EQ(got["projectId"], c.project);
    EXPECT_EQ(got["title"], c.title);
    EXPECT_EQ(got["scheduled"], c.scheduled);
    EXPECT_EQ(got["archived"], false);
    EXPECT_EQ(got["agentSessionId"], nullptr);
    EXPECT_TRUE(fs::exists(root() / "sessions" / got["id"].get<std::string>() / "messages.json"));
  }
  EXPECT_FALSE(call("session_create", {{"scheduled", "yes"}}));
  // One row for each case: the refused call above left none behind.
  EXPECT_EQ(ok("sessions_list").size(), std::size(cases));
}

TEST_F(SessionRecordsTest, RenameTrimsRefusesBlankTitlesAndTellsTheFrontEndAboutTheLiveSession) {
  write_sessions({session_row("s1"), session_row("s2")});
  const std::string before = index_bytes();
  EXPECT_EQ(call("session_rename", {{"id", "s1"}, {"title", " \n "}}).error(), "title empty");
  EXPECT_EQ(call("session_rename", {{"id", "nope"}, {"title", "x"}}).error(), "session not found");
  // Ids are not trimmed, unlike titles, so the leading blank makes this one invalid. rfind with
  // position 0 tests for a prefix.
  EXPECT_EQ(call("session_rename", {{"id", " s1"}, {"title", "x"}})
                .error()
                .rfind("invalid session id", 0),
            0u);
  EXPECT_EQ(index_bytes(), before);

  EXPECT_EQ(ok("session_rename", {{"id", "s2"}, {"title", "  Other  "}})["title"], "Other");
  EXPECT_TRUE(events_named("session://state").empty());  // s2 is not live

  manager->set_live(session_manager::LiveSession{"s1", "chat", ""});
  ok("session_rename", {{"id", "s1"}, {"title", " Fresh "}});
  auto states = events_named("session://state");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].payload["title"], "Fresh");
  ok("session_rename", {{"id", "s1"}, {"title", "Fresh"}});
  EXPECT_EQ(events_named("session://state").size(), 1u);
}

TEST_F(SessionRecordsTest, FlagSettersRenewUpdatedAtOnlyWhereTheyShouldAndSkipUnchangedWrites) {
  write_sessions({session_row("s1"), session_row("s2")});
  const auto old_time = stored("s1")->updated_at;
  // The cases run in order on one index and build on each other: the second pin repeats the first,
  // and the second worktree path equals the trimmed form of the first, so neither is written.
  // Pinning and the worktree leave updatedAt alone, while the archived and scheduled setters renew
  // it.
  struct Case {
    std::string command;
    Json args;
    bool renews_updated_at;
    bool writes;
  } cases[] = {
      {"session_set_pinned", {{"id", "s1"}, {"pinned", true}}, false, true},
      {"session_set_pinned", {{"id", "s1"}, {"pinned", true}}, false, false},
      {"session_set_worktree", {{"id", "s1"}, {"worktreePath", " /w "}}, false, true},
      {"session_set_worktree",
       {{"id", "s1"}, {"worktreePath", "/w"}, {"worktreeBranch", nullptr}},
       false,
       false},
      {"session_set_archived", {{"id", "s2"}, {"archived", false}}, true, true},
      {"session_set_scheduled", {{"id", "s2"}, {"scheduled", false}}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    age(store::sessions_index_path());
    const std::string id = c.args["id"];
    const auto previous = stored(id)->updated_at;
    const Json got = ok(c.command, c.args);
    EXPECT_EQ(mtime_seconds(store::sessions_index_path()) != 1'000'000, c.writes);
    EXPECT_EQ(stored(id)->updated_at != previous, c.renews_updated_at);
    // The reply has to be the row as stored, not an echo of the arguments.
    EXPECT_EQ(got, store::session_meta_to_json(*stored(id)));
  }
  // The pinned row leads the index without a new `updatedAt`.
  ASSERT_FALSE(store::load_sessions_index().empty());
  // The last two cases renewed the updatedAt of s2, so s1 leads because it is pinned and not
  // because it is recent.
  EXPECT_EQ(store::load_sessions_index().front().id, "s1");
  EXPECT_EQ(stored("s1")->updated_at, old_time);
  EXPECT_FALSE(call("session_set_archived", {{"id", "s1"}, {"archived", "true"}}));
}

TEST_F(SessionRecordsTest, WorktreeBindingFollowsTheTrimmedPath) {
  write_sessions({session_row("s1")});
  // A blank or null path clears the whole binding, so the branch main of the third case is
  // dropped. In the reply a missing path has no key, a missing branch is null, and
  // isWorktreeSession is there only for a bound worktree.
  struct Case {
    Json path, branch;
    Json want_path, want_branch;  // null: key absent (path) / null (branch)
    bool is_worktree;
  } cases[] = {
      {" /w/x ", nullptr, "/w/x", nullptr, true},
      {"/w/x", " main ", "/w/x", "main", true},
      {"   ", "main", nullptr, nullptr, false},
      {nullptr, nullptr, nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    const Json got = ok("session_set_worktree",
                        {{"id", "s1"}, {"worktreePath", c.path}, {"worktreeBranch", c.branch}});
    EXPECT_EQ(got.contains("worktreePath"), !c.want_path.is_null());
    if (!c.want_path.is_null()) {
      EXPECT_EQ(got["worktreePath"], c.want_path);
    }
    EXPECT_EQ(got["worktreeBranch"], c.want_branch);
    EXPECT_EQ(got.contains("isWorktreeSession"), c.is_worktree);
  }
}

TEST_F(SessionRecordsTest, ABusyIndexLockFailsTheSetterAndLeavesTheFileAlone) {
  write_sessions({session_row("s1")});
  const std::string before = index_bytes();
  {
    ForeignLock held(store::sessions_index_path());
    // Stops here if the lock was not obtained, as the setter's result would then say nothing about
    // a busy lock.
    ASSERT_GE(held.fd, 0);
    auto got = call("session_set_pinned", {{"id", "s1"}, {"pinned", true}});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().rfind("LOCK_BUSY: could not lock ", 0), 0u) << got.error();
  }
  EXPECT_EQ(index_bytes(), before);
}

TEST_F(SessionRecordsTest, DeleteRemovesEveryMatchingRowAndTheFolderAndRefusesPathLikeIds) {
  write_sessions({session_row("keep")});
  // Two rows with one id can only come from outside the application.
  auto rows = store::load_sessions_index();
  rows.push_back(session_row("twin"));
  rows.push_back(session_row("twin"));
  // Written straight to the file, so that no step of the store's own saving can merge the twins.
  write_file(store::sessions_index_path(), store::sessions_to_pretty_json(rows));
  fs::create_directories(root() / "sessions" / "twin");
  fs::create_directories(root() / "sessions" / "ghost");
  // Deleting has to drop this note too, or a restart would stay planned for a session that is
  // gone.
  manager->with_pending_soft_respawns([](auto& m) { m["twin"] = "settings"; });

  EXPECT_EQ(ok("session_delete", {{"id", "twin"}}), Json(nullptr));
  EXPECT_EQ(store::load_sessions_index().size(), 1u);
  EXPECT_FALSE(fs::exists(root() / "sessions" / "twin"));
  EXPECT_FALSE(manager->pending_soft_respawn("twin"));

  age(store::sessions_index_path());
  // ghost has a folder but no row: the folder goes, and the index is not rewritten.
  EXPECT_EQ(ok("session_delete", {{"id", "ghost"}}), Json(nullptr));
  EXPECT_FALSE(fs::exists(root() / "sessions" / "ghost"));
  EXPECT_EQ(mtime_seconds(store::sessions_index_path()), 1'000'000);

  // This is where ../outside leads from the sessions folder, so a delete that followed it would
  // show.
  fs::create_directories(root() / "outside");
  // Joined to the sessions folder, .. would be the data root and the empty id the sessions folder
  // itself; the checks below would notice the loss of either.
  for (const char* id : {"..", "../outside", "a/b", ""}) {
    auto got = call("session_delete", {{"id", id}});
    EXPECT_FALSE(got) << id;
  }
  EXPECT_TRUE(fs::exists(root() / "outside"));
  EXPECT_TRUE(fs::exists(root() / "sessions"));
}

TEST_F(SessionRecordsTest, JsonSchemasAreCheckedAndStoredSortedAndPretty) {
  write_sessions({session_row("s1")});
  // The text around the x's takes 8 bytes, six before and two after, which makes exactly 262144
  // (256 * 1024), the largest size accepted.
  const std::string big_object = "{\"a\":\"" + std::string(262144 - 8, 'x') + "\"}";
  ASSERT_EQ(big_object.size(), 262144u);
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  // The object adds one level to the 126 arrays, so this nests 127 deep and passes, while the 128
  // arrays above are refused.
  const std::string deep_ok = "{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}";
  // Size is measured after trimming, so the padded big object passes. The oversized one loses its
  // last brace and gains three characters: 262146 bytes that are not valid JSON either, so the
  // size error shows that size is checked before parsing. Likewise deep is an array but fails as
  // invalid, so depth comes before the type. A null argument or blank text clears the schema,
  // while the text null is refused.
  struct Case {
    Json schema;
    std::string error_prefix;  // empty: accepted
    std::optional<std::string> stored;
  } cases[] = {
      {" {\"b\":1, \"a\":{\"d\":2,\"c\":3}} ", "",
       "{\n  \"a\": {\n    \"c\": 3,\n    \"d\": 2\n  },\n  \"b\": 1\n}"},
      {"   ", "", std::nullopt},
      {nullptr, "", std::nullopt},
      {"  " + big_object + "\n", "", std::nullopt},
      {big_object.substr(0, big_object.size() - 1) + "x\"}", "json schema too large", std::nullopt},
      {"[1]", "json schema must be a JSON object", std::nullopt},
      {"\"s\"", "json schema must be a JSON object", std::nullopt},
      {"42", "json schema must be a JSON object", std::nullopt},
      {"null", "json schema must be a JSON object", std::nullopt},
      {"{\"a\":1", "invalid json schema: ", std::nullopt},
      {"{} x", "invalid json schema: ", std::nullopt},
      {deep, "invalid json schema: ", std::nullopt},
      {deep_ok, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.schema.dump().substr(0, 60));
    auto got = call("session_set_json_schema", {{"id", "s1"}, {"jsonSchema", c.schema}});
    if (!c.error_prefix.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().rfind(c.error_prefix, 0), 0u) << got.error();
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    if (c.stored) {
      // Accepted text is stored from its parsed form, with keys sorted at both levels and two
      // blanks of indent.
      EXPECT_EQ(stored("s1")->json_schema, c.stored);
    }
    if (c.schema.is_null() || c.schema == "   ") {
      EXPECT_FALSE(got->contains("jsonSchema"));
    }
  }
}

TEST_F(SessionRecordsTest, OptionValuesAreNormalisedBeforeTheyAreStored) {
  write_sessions({session_row("s1")});
  const std::string letters(40000, 'a');
  std::string wide;
  // The sign takes three bytes in UTF-8, so this is 60000 bytes but 20000 characters. It is stored
  // whole, so the limit of 32768 does not count bytes.
  for (int i = 0; i < 20000; ++i) wide += "\u20ac";
  // Plugin folders are trimmed, then blanks and repeats go: a and b remain of six. Turn counts
  // above 200 become 200, and 0 clears the option. NUL characters are removed before the blank
  // test, so NUL, blank, NUL clears the prompt; the explicit length 3 is needed because a plain
  // literal would end at its first NUL. A false noAskUser is stored, while null clears it.
  struct Case {
    std::string command, key;
    Json value;
    Json want;  // the reply's value for the key; null: key absent
  } cases[] = {
      {"session_set_plugin_dirs", "pluginDirs", {" a ", "a", "", "  ", "b", "a "}, {"a", "b"}},
      {"session_set_plugin_dirs", "pluginDirs", Json::array(), nullptr},
      {"session_set_max_agent_turns", "maxAgentTurns", 0, nullptr},
      {"session_set_max_agent_turns", "maxAgentTurns", 200, 200},
      {"session_set_max_agent_turns", "maxAgentTurns", 201, 200},
      {"session_set_max_agent_turns", "maxAgentTurns", 4294967295u, 200},
      {"session_set_max_agent_turns", "maxAgentTurns", nullptr, nullptr},
      {"session_set_extra_rules", "extraRules", letters, letters.substr(0, 32768)},
      {"session_set_extra_rules", "extraRules", wide, wide},
      {"session_set_extra_rules", "extraRules", "  ", nullptr},
      {"session_set_system_prompt_override", "systemPromptOverride", std::string("a\0b", 3), "ab"},
      {"session_set_system_prompt_override", "systemPromptOverride", std::string("\0 \0", 3),
       nullptr},
      {"session_set_no_ask_user", "noAskUser", false, false},
      {"session_set_no_ask_user", "noAskUser", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.value.dump().substr(0, 40));
    const Json got = ok(c.command, {{"id", "s1"}, {c.key, c.value}});
    EXPECT_EQ(got.contains(c.key), !c.want.is_null());
    if (!c.want.is_null()) {
      EXPECT_EQ(got[c.key], c.want);
    }
  }
  // 4294967296 no longer fits 32 unsigned bits and is refused, while 4294967295 above still fits
  // and is lowered to 200. Digits in a text are not taken for a number.
  for (const Json& bad : {Json(-1), Json(1.5), Json(4294967296u), Json("3")}) {
    auto got = call("session_set_max_agent_turns", {{"id", "s1"}, {"maxAgentTurns", bad}});
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().find("maxAgentTurns"), std::string::npos) << got.error();
  }
  EXPECT_EQ(call("session_set_no_ask_user", {{"id", "nope"}}).error(), "session not found");
}

TEST_F(SessionRecordsTest, OptionSettersReachOnlyTheLiveSessionsAgent) {
  auto linked = session_row("s1");
  linked.agent_session_id = "agent-1";
  linked.fork_rewind_prompt_index = 3;
  auto bare = session_row("s2");
  bare.agent_session_id = "  ";
  bare.fork_rewind_prompt_index = 2;
  write_sessions({linked, bare, session_row("other")});

  // Turning the fork off asks for no respawn, while the other setters do. For s2 the respawn is
  // asked for although its blank agent session makes the stored value false.
  struct Case {
    std::string id, command;
    Json args;
    bool respawn;
  } cases[] = {
      {"s1", "session_set_extra_rules", {{"extraRules", "x"}}, true},
      {"s1", "session_set_extra_rules", {{"extraRules", "x"}}, true},  // unchanged still respawns
      {"s1", "session_set_plugin_dirs", {{"pluginDirs", {"p"}}}, true},
      {"s1", "session_set_no_ask_user", {{"noAskUser", true}}, true},
      {"s1", "session_set_fork_agent_session", {{"forkAgentSession", false}}, false},
      {"s2", "session_set_fork_agent_session", {{"forkAgentSession", true}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // A respawn request uses up the note, so it is planted again for each case.
    make_live(c.id);
    Json args = c.args;
    args["id"] = c.id;
    ok(c.command, args);
    EXPECT_EQ(respawn_asked(c.id), c.respawn);
    // The other session is not live: nothing happens to any agent.
    manager->with_pending_soft_respawns([&](auto& m) { m["other"] = "noted"; });
    // The same command for a session that is not live must leave a note in place, since a request
    // that reached the live session would remove it.
    ok(c.command, [&] {
      Json a = c.args;
      a["id"] = "other";
      return a;
    }());
    EXPECT_TRUE(manager->pending_soft_respawn("other"));
  }
  // A fork needs an agent session: a blank one stores false and drops the rewind point.
  EXPECT_FALSE(stored("s2")->fork_agent_session);
  EXPECT_FALSE(stored("s2")->fork_rewind_prompt_index);
  write_sessions({linked});  // turning the switch off above dropped its rewind point
  const Json forked =
      ok("session_set_fork_agent_session", {{"id", "s1"}, {"forkAgentSession", true}});
  EXPECT_EQ(forked["forkAgentSession"], true);
  EXPECT_EQ(forked["forkRewindPromptIndex"], 3);

  make_live("s1");
  // Blank text means no schema, and the live session is ended even so.
  ok("session_set_json_schema", {{"id", "s1"}, {"jsonSchema", "   "}});
  EXPECT_FALSE(manager->live());  // the schema disconnects the live session
}

TEST_F(SessionRecordsTest, OptionsOfAChatThatIsNotLiveRestartItsAgentBeforeItsNextTurn) {
  write_sessions({session_row("live"), session_row("idle")});
  manager->set_live(session_manager::LiveSession{"live", "chat", ""});
  // Here the note is the result: each option leaves its own reason for the idle chat, and turning
  // the fork off leaves none. A new schema only leaves a note here, though it ends a live session.
  const struct {
    const char* command;
    Json args;
    const char* reason;  // none: no restart
  } cases[] = {
      {"session_set_extra_rules", {{"extraRules", "Answer in rhymes."}}, "session_extra_rules"},
      {"session_set_system_prompt_override",
       {{"systemPromptOverride", "x"}},
       "session_system_prompt_override"},
      {"session_set_max_agent_turns", {{"maxAgentTurns", 3}}, "session_max_agent_turns"},
      {"session_set_json_schema", {{"jsonSchema", "{}"}}, "session_json_schema"},
      {"session_set_fork_agent_session", {{"forkAgentSession", false}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Cleared for each case, so a note found below can only come from this call.
    manager->with_pending_soft_respawns([](auto& m) { m.clear(); });
    Json args = c.args;
    args["id"] = "idle";
    ok(c.command, args);
    if (c.reason)
      EXPECT_EQ(manager->pending_soft_respawn("idle"), c.reason);
    else
      EXPECT_FALSE(manager->pending_soft_respawn("idle"));
    EXPECT_FALSE(manager->pending_soft_respawn("live"));
  }
}

}  // namespace
}  // namespace vorrel::commands::session_record_tests
