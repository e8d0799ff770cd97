// The rewind commands over fixture journals: the cut of the journal, the agent's rewind beside
// it, and every refusal.
#include "session_manager/turn/rewind.hpp"

#include <future>

#include "session_manager/side_fixture.hpp"

namespace vorrel::session_manager {
namespace {

using Rows = std::vector<std::tuple<std::string, std::string, std::string>>;

// The creation time is the same fixed instant for each row, so the order of rows in a journal
// comes from their position alone.
store::ChatMessageStored message(std::string id, std::string role, std::string content,
                                 std::optional<std::string> marker = std::nullopt) {
  store::ChatMessageStored m;
  m.id = std::move(id);
  m.role = std::move(role);
  m.content = std::move(content);
  m.marker = std::move(marker);
  m.created_at = std::chrono::system_clock::time_point{std::chrono::hours(1)};
  return m;
}

// Three prompts; the interjection inside the second turn is not a prompt.
const std::vector<store::ChatMessageStored>& three_prompts() {
  static const std::vector<store::ChatMessageStored> journal = {
      message("u0", "user", "first"),    message("a0", "assistant", "one"),
      message("u1", "user", "second"),   message("i1", "user", "wait", "interjection"),
      message("a1", "assistant", "two"), message("t1", "tool", "tool_step"),
      message("u2", "user", "third"),    message("a2", "assistant", "three"),
  };
  return journal;
}

// Reads the ids back from the store, so the tests check what was persisted and not a copy held in
// memory.
std::vector<std::string> ids(const std::string& sid) {
  std::vector<std::string> out;
  for (auto& m : store::load_messages(sid)) out.push_back(m.id);
  return out;
}

class RewindTest : public testing_support::SideFixture {
 protected:
  // Stores a record and overwrites its journal with the given rows. The returned record is not
  // placed anywhere yet: the caller may change it first and then makes it live or puts it in the
  // background.
  SessionRecord with_journal(
      const std::string& sid, const Agent& agent,
      const std::vector<store::ChatMessageStored>& journal = three_prompts()) {
    auto r = stored_record(sid, agent, "k-" + sid);
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(store::journal_book::rewrite(
        sid, [&](std::vector<store::ChatMessageStored>& m) { m = journal; }));
    return r;
  }
};

// Dropping the last turn cuts from u2 to the end, so u2 and a2 go and six rows stay. The
// interjection i1 does not start a turn, and a journal holding nothing but an interjection is
// returned unchanged.
TEST(RewindJournal, PromptsAreUserMessagesThatAreNotInterjections) {
  EXPECT_EQ(count_user_prompts(three_prompts()), 3u);
  std::vector<std::string> kept;
  for (auto& m : without_last_user_turn(three_prompts())) kept.push_back(m.id);
  EXPECT_EQ(kept, (std::vector<std::string>{"u0", "a0", "u1", "i1", "a1", "t1"}));
  auto only_interjection = std::vector{message("i", "user", "x", "interjection")};
  EXPECT_EQ(without_last_user_turn(only_interjection).size(), 1u);
}

// The target prompt's own turn is kept and the cut falls before the next prompt: target 0 keeps u0
// and a0, target 1 keeps everything before u2, and target 2 keeps all eight rows. The local cut is
// made even where the agent cannot be rewound; agentOk and agentError report that side separately.
TEST_F(RewindTest, RewindCutsTheJournalAndReportsTheAgentsOutcome) {
  const auto agent = spawn_agent();
  struct Case {
    const char* what;
    std::function<void(SessionRecord)> place;
    std::uint32_t target;
    std::vector<std::string> kept;
    bool agent_ok;
    nlohmann::json agent_error;
  } cases[] = {
      {"live with its agent",
       [&](SessionRecord r) { manager->set_live_record(std::move(r)); },
       1,
       {"u0", "a0", "u1", "i1", "a1", "t1"},
       true,
       nullptr},
      {"live on the mock agent",
       [&](SessionRecord r) {
         r.backend = std::string(kMockBackend);
         manager->set_live_record(std::move(r));
       },
       0,
       {"u0", "a0"},
       true,
       nullptr},
      {"live without an agent",
       [&](SessionRecord r) {
         r.agent.reset();
         manager->set_live_record(std::move(r));
       },
       2,
       {"u0", "a0", "u1", "i1", "a1", "t1", "u2", "a2"},
       false,
       "agent not connected"},
      {"in the background",
       [&](SessionRecord r) { put_background(std::move(r)); },
       0,
       {"u0", "a0"},
       false,
       "session not live; local journal only"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so that the requests counted below belong to this case alone.
    standin.clear_transcript();
    const std::string sid = "s" + std::to_string(n++);
    // Empties the live slot left by the previous case; the background case needs its chat not to
    // be live.
    manager->set_live_record(std::nullopt);
    c.place(with_journal(sid, agent));
    auto got =
        call("session_rewind_execute", {{"sessionId", sid}, {"targetPromptIndex", c.target}});
    ASSERT_TRUE(got) << got.error();
    std::vector<std::string> keys;
    for (auto& [k, v] : got->items()) keys.push_back(k);
    // The keys are compared as a sequence, so the order of the answer's fields is checked as well
    // as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"snapshot", "agentOk", "agentError", "localOk",
                                              "keptCount"}));
    EXPECT_EQ(ids(sid), c.kept);
    EXPECT_EQ((*got)["keptCount"], c.kept.size());
    EXPECT_EQ((*got)["agentOk"], c.agent_ok);
    EXPECT_EQ((*got)["agentError"], c.agent_error);
    EXPECT_EQ((*got)["localOk"], true);
    EXPECT_EQ(nlohmann::json((*got)["snapshot"]), manager->live_state_payload());
    auto rewinds = received("zentari/rewind/execute");
    // The agent is asked in this case alone. The background record holds an agent too, but it gets
    // no request. restoreFiles is sent as false.
    if (std::string(c.what) == "live with its agent") {
      ASSERT_EQ(rewinds.size(), 1u);
      EXPECT_EQ(rewinds[0]["params"]["sessionId"], "agent-" + sid);
      EXPECT_EQ(rewinds[0]["params"]["targetPromptIndex"], c.target);
      EXPECT_EQ(rewinds[0]["params"]["restoreFiles"], false);
    } else {
      EXPECT_TRUE(rewinds.empty());
    }
  }
  // One state event per case, the background one included, although its chat is not in the live
  // slot.
  EXPECT_EQ(named("session://state").size(), std::size(cases));
  (void)manager->take_all_background();
  manager->set_live_record(stored_record("keep", agent, "k"));
}

TEST_F(RewindTest, RewindRefusals) {
  const auto agent = spawn_agent();
  auto busy = with_journal("busy", agent);
  // The flag alone marks the turn as running here; the record's state is left as the fixture made
  // it.
  busy.prompt_in_flight = true;
  put_background(std::move(busy));
  manager->set_live_record(
      with_journal("empty", agent, {message("i", "user", "x", "interjection")}));
  // The "empty" row asks for index 3 in a journal without prompts and gets the text about missing
  // messages, not the out-of-range one.
  struct Case {
    commands::Json args;
    std::string error;
  } cases[] = {
      {{{"sessionId", "empty"}, {"targetPromptIndex", 3}}, "no user messages to rewind"},
      {{{"sessionId", "busy"}, {"targetPromptIndex", 0}}, "cannot rewind while a turn is running"},
      {{{"sessionId", "../busy"}, {"targetPromptIndex", 0}},
       "invalid session id \"../busy\": only ASCII letters, digits, \"_\" and \"-\" are allowed"},
  };
  for (const auto& c : cases) {
    auto got = call("session_rewind_execute", c.args);
    ASSERT_FALSE(got) << c.args.dump();
    EXPECT_EQ(got.error(), c.error);
  }
  // The out-of-range text, on a session with three prompts.
  manager->set_live_record(with_journal("three", agent));
  // A blank session id falls back to the live chat, here "three". Indexes start at 0, so three
  // prompts allow 0 to 2 and 3 is the first one refused.
  auto got = call("session_rewind_execute", {{"targetPromptIndex", 3}, {"sessionId", "  "}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "user prompt index out of range: 3 (have 3)");
  // A refusal leaves the journal whole and, as checked next, announces no state.
  EXPECT_EQ(ids("three").size(), three_prompts().size());
  EXPECT_TRUE(named("session://state").empty());
  (void)manager->take_all_background();
  manager->set_live_record(std::nullopt);
  got = call("session_rewind_execute", {{"targetPromptIndex", 0}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "no active session");
  manager->set_live_record(stored_record("keep", agent, "k"));
}

// The local cut depends on the agent's answer. With three prompts the last has index 2, so the
// agent is first asked to keep up to index 1. If it answers that with an error such as "no such
// turn", it is asked again with 2; a missing method or a timeout brings no second request. Without
// an agent the journal is cut directly.
TEST_F(RewindTest, DropLastUserNeedsTheAgentToRewindFirst) {
  struct Case {
    const char* what;
    nlohmann::json scenario;
    bool with_agent;
    bool dropped;
    std::vector<std::uint32_t> targets;  // what the agent was asked, in order
    // The default serves the rows refused for a failed rewind; the timeout row replaces it with
    // its own text.
    std::string refusal = "agent rewind failed; local journal left intact";
  } cases[] = {
      {"no agent", nlohmann::json::object(), false, true, {}},
      {"agent rewinds", nlohmann::json::object(), true, true, {1}},
      {"agent lacks the method", {{"extMethods", nlohmann::json::array()}}, true, false, {1}},
      {"agent fails, then takes the last turn",
       {{"handlers",
         {{{"method", "zentari/rewind/execute"},
           {"params", {{"targetPromptIndex", 1}}},
           {"error", {{"code", -32000}, {"message", "no such turn"}}}}}}},
       true,
       true,
       {1, 2}},
      {"agent does not answer within the bound",
       {{"handlers", {{{"method", "zentari/rewind/execute"}, {"noReply", true}}}}},
       true,
       false,
       {1},
       "agent rewind timed out; leaving local journal intact"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written before spawn_agent below, so that the agent started for this case finds its scenario
    // in place.
    standin.write_scenario(c.scenario);
    standin.clear_transcript();
    auto r = with_journal("s-drop", c.with_agent ? spawn_agent() : Agent{});
    r.state = TurnState::Connecting;  // only streaming and permission states are refused
    manager->set_live_record(std::move(r));
    auto got = call("session_rewind_drop_last_user", {{"sessionId", "s-drop"}});
    std::vector<std::uint32_t> targets;
    for (auto& m : received("zentari/rewind/execute"))
      targets.push_back(m["params"]["targetPromptIndex"].get<std::uint32_t>());
    EXPECT_EQ(targets, c.targets);
    if (c.dropped) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(nlohmann::json(*got), manager->live_state_payload());
      EXPECT_EQ(ids("s-drop"), (std::vector<std::string>{"u0", "a0", "u1", "i1", "a1", "t1"}));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.refusal);
      EXPECT_EQ(ids("s-drop").size(), three_prompts().size());
    }
    // Each case starts its own agent, so this one is stopped before the next scenario is written.
    run(manager->stop_all_agents());
  }
}

// The agent takes its time to answer the rewind; a message sent meanwhile waits for the cut and
// is answered after it: the cut takes exactly the rows chosen, and the new message and its reply
// follow the kept ones.
TEST_F(RewindTest, AMessageSentWhileTheAgentRewindsGoesOutAfterTheCut) {
  // After two turns both commands make the same cut: target 0 keeps the first turn, and dropping
  // the last prompt removes the second. One expected journal therefore serves both.
  struct Case {
    const char* command;
    commands::Json args;
  } cases[] = {
      {"session_rewind_execute", {{"targetPromptIndex", 0}}},
      {"session_rewind_drop_last_user", commands::Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The delay of 1.5 s holds the rewind open long enough for the third message to be sent during
    // it.
    standin.write_scenario(
        {{"reply", "reply to ${prompt}"},
         {"handlers", {{{"method", "zentari/rewind/execute"}, {"delay", 1.5}}}}});
    standin.clear_transcript();
    auto r = open_session("k-rewind");
    const std::string sid = r.session_id;
    manager->set_live_record(std::move(r));
    // Waits for the reply in the journal and for the ready state together, since either one alone
    // could be seen before the turn is over.
    const auto settled_with = [&](const std::string& reply) {
      return eventually([&] {
        const auto journal = store::load_messages(sid);
        return !journal.empty() && journal.back().content == reply &&
               road->state_of(sid)["state"] == "ready";
      });
    };
    for (const char* text : {"first q", "second q"}) {
      ASSERT_TRUE(run(road->send_message(app, {.session_id = sid, .text = text})));
      ASSERT_TRUE(settled_with(std::string("reply to ") + text));
    }

    auto args = c.args;
    args["sessionId"] = sid;
    // The command blocks until the agent has answered, so it runs on a thread of its own while
    // this one sends. The lambda refers to args and c, which outlive it because its result is
    // collected below within the same pass.
    auto rewound = std::async(std::launch::async, [&] { return call(c.command, args); });
    // The third message must not go out until the agent has received the rewind; sent earlier, it
    // could run as an ordinary turn before the cut.
    ASSERT_TRUE(eventually([&] { return !received("zentari/rewind/execute").empty(); }));
    auto third = boost::asio::co_spawn(
        runtime.executor(), road->send_message(app, {.session_id = sid, .text = "third q"}),
        boost::asio::use_future);
    auto cut = rewound.get();
    ASSERT_TRUE(cut) << cut.error();
    // Bounded, so that a send still waiting after the cut fails the test instead of hanging it.
    ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
    auto sent = third.get();
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_TRUE(settled_with("reply to third q"));
    // "second q" and its reply are gone, and the third turn directly follows the first.
    EXPECT_EQ(journal_rows(sid), (Rows{{"user", "first q", ""},
                                       {"assistant", "reply to first q", ""},
                                       {"user", "third q", ""},
                                       {"assistant", "reply to third q", ""}}));
    run(manager->stop_all_agents());
  }
}

TEST_F(RewindTest, DropLastUserRefusals) {
  const auto agent = spawn_agent();
  auto got = call("session_rewind_drop_last_user");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "no active session");
  auto r = with_journal("s1", agent);
  r.state = TurnState::Streaming;
  manager->set_live_record(std::move(r));
  // The live chat s1 is streaming, yet the refusal is about focus: a named chat that is not live
  // is turned away before the turn's state matters. Without an id, the next call means s1 and
  // meets the running turn.
  got = call("session_rewind_drop_last_user", {{"sessionId", "other"}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "CONNECT_FAILED: chat other is not focused — reconnect and retry");
  got = call("session_rewind_drop_last_user");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "cannot edit while a turn is running");
  r = with_journal("s2", agent);
  // The record still has its agent but no id for the agent's session, so the drop is refused and
  // the journal stays whole. That differs from the case above with no agent at all, where the
  // local cut goes ahead.
  r.meta.agent_session_id.reset();
  manager->set_live_record(std::move(r));
  got = call("session_rewind_drop_last_user");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "chat has no agent session id");
  EXPECT_EQ(ids("s2").size(), three_prompts().size());
}

}  // namespace
}  // namespace vorrel::session_manager
