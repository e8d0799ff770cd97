// Interjections against the stand-in agent: the reply split around the interjection in the
// journal, the fallback method, the gates closed first, and every refusal.
#include "session_manager/turn/interject.hpp"

#include "session_manager/side_fixture.hpp"

namespace vorrel::session_manager {
namespace {

using testing_support::eventually;
using Rows = std::vector<std::tuple<std::string, std::string, std::string>>;

// SideFixture supplies the agent, the road and the manager. The helpers here place a turn that is
// already under way without sending a prompt, and turn the agent's transcript into positions that
// can be compared for order.
class InterjectTest : public testing_support::SideFixture {
 protected:
  // A live record in the middle of a turn that has streamed `so_far` under message "m1".
  void live_mid_turn(SessionRecord r, std::string so_far = "Partial reply") {
    // Both the state and the turn id matter to the tests that expect success: the refusal cases at
    // the end show that a record which is not Streaming, or is Streaming without a turn id, is
    // turned down before the agent is asked.
    r.state = TurnState::Streaming;
    r.prompt_in_flight = true;
    r.turn_id = "turn-1";
    r.streaming_message_id = "m1";
    // The streamed text is kept in the turn's scratch, looked up by session id, and not in the
    // record. This has to run before the record is moved into the manager, because it still reads
    // r.session_id.
    road->owners().with(r.session_id, [&](TurnScratch& s) { s.pending_text = std::move(so_far); });
    manager->set_live_record(std::move(r));
  }
  // Gives the index of the first message with this method in the order the agent received them. A
  // method that never arrived gives the total count, which is larger than every index.
  std::size_t sent_requests_before(std::string_view method) {
    auto all = standin.received_messages();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].value("method", "") == method) return i;
    return all.size();
  }
};

// The first argument, "note", is the text meant for the agent; it is shown only where there is no
// usable display text.
TEST(InterjectionText, TheJournalShowsTheDisplayTextWithUniformLineEnds) {
  using Attachments = std::optional<std::vector<store::MessageAttachmentStored>>;
  const Attachments none;
  const Attachments file =
      std::vector<store::MessageAttachmentStored>{{"/tmp/a.txt", "a.txt", false}};
  // A display text of nothing but white space counts as absent. CRLF and a lone CR each become one
  // "\n", so "one\r\ntwo\rthree" has two line breaks and not three. An attachment is added as an
  // "@" line after a blank line.
  struct Case {
    std::optional<std::string> display;
    // A reference, so the two locals above must outlive the array; a temporary passed here would
    // dangle.
    const Attachments& attachments;
    std::string shown;
  } cases[] = {
      {std::nullopt, none, "note"},
      {" \r\n\t", none, "note"},
      {"one\r\ntwo\rthree", none, "one\ntwo\nthree"},
      {"see this", file, "see this\n\n@/tmp/a.txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(interjection_display_text("note", c.display, c.attachments), c.shown)
        << c.display.value_or("(none)");
}

TEST_F(InterjectTest, AnInterjectionMidTurnSplitsTheReplyAroundItInTheJournal) {
  // The prompt request is left unanswered under the name "turn" until the last step, which keeps
  // the turn open while the interjection arrives. The expect step between the two chunks makes the
  // agent hold back the second one until it has been interjected.
  standin.write_scenario({{"steps",
                           {{{"expect", "session/prompt"}, {"noReply", true}, {"as", "turn"}},
                            {{"chunk", "Before the note."}},
                            {{"expect", "_zentari/interject"}, {"timeout", 20}},
                            {{"chunk", "After the note."}},
                            {{"respond", "turn"}, {"result", {{"stopReason", "end_turn"}}}}}}});
  auto r = open_session("k1");
  const std::string sid = r.session_id;
  // Copied now because the next line moves the record away.
  const std::string agent_session = *r.meta.agent_session_id;
  manager->set_live_record(std::move(r));
  ASSERT_TRUE(run(road->send_message(app, {.session_id = sid, .text = "hi"})));
  // The interjection may go out only after the first chunk has reached the scratch. Sent earlier,
  // it could find nothing to split off, and the first assistant row would be missing.
  ASSERT_TRUE(eventually([&] {
    std::string text;
    road->with_session(sid, [&](SessionRecord&, TurnScratch& s) { text = s.pending_text; });
    return text == "Before the note.";
  }));

  // The two texts differ on purpose: the agent must get the trimmed text on one line, the journal
  // the display text with its line break made uniform.
  auto got = call("session_interject",
                  {{"text", "  also run the tests  "}, {"displayText", "also\r\nrun the tests"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["sessionId"], sid);
  // The call can return before the second chunk and the end of the turn have come in, so the rows
  // are compared only when the record is no longer busy.
  ASSERT_TRUE(eventually(
      [&] { return !manager->with_live([](SessionRecord* l) { return l->is_busy(); }); }));

  const Rows expected = {{"user", "hi", ""},
                         {"assistant", "Before the note.", ""},
                         {"user", "also\nrun the tests", "interjection"},
                         {"assistant", "After the note.", ""}};
  EXPECT_EQ(journal_rows(sid), expected);
  auto asked = received("_zentari/interject");
  ASSERT_EQ(asked.size(), 1u);
  // The params are compared as a whole, so a display text or any other extra field sent to the
  // agent would fail here.
  EXPECT_EQ(asked[0]["params"],
            nlohmann::json({{"sessionId", agent_session}, {"text", "also run the tests"}}));
  auto notes = named("session://interjection");
  ASSERT_EQ(notes.size(), 1u);
  const auto journal = store::load_messages(sid);
  // The event names two messages: the interjection itself, row 2, and the one under which the rest
  // of the reply is streamed, row 3. That id has to be the one the journal ends up with.
  EXPECT_EQ(notes[0].payload["message"]["id"], journal[2].id);
  EXPECT_EQ(notes[0].payload["postStreamMessageId"], journal[3].id);
  // The reply began under one id and must go on under another, or its two halves would not be
  // separate rows.
  EXPECT_NE(journal[1].id, journal[3].id);
}

TEST_F(InterjectTest, AnAgentWithoutTheMethodGetsTheFallbackNameAndOtherErrorsJournalNothing) {
  // In the first case the agent has no extension methods and handles only the name without the
  // underscore, so two requests are expected. In the second it knows the first name but answers
  // with an error of its own, which must be reported and not followed by a try under the other
  // name.
  struct Case {
    const char* what;
    nlohmann::json scenario;
    std::vector<std::string> methods;  // in the order the agent received them
    std::optional<std::string> error_start;
  } cases[] = {
      {"unknown method",
       {{"extMethods", nlohmann::json::array()},
        {"handlers", {{{"method", "zentari/interject"}, {"result", nlohmann::json::object()}}}}},
       {"_zentari/interject", "zentari/interject"},
       std::nullopt},
      {"other error",
       {{"handlers",
         {{{"method", "_zentari/interject"},
           {"error", {{"code", -32000}, {"message", "agent busy"}}}}}}},
       {"_zentari/interject"},
       "interject: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The transcript is shared by the whole loop; without this the second case would also count
    // the requests of the first.
    standin.clear_transcript();
    standin.write_scenario(c.scenario);
    // Gives "s-fallback" and "s-err", so that each case has a journal of its own to compare.
    const std::string sid = std::string("s-") + (c.error_start ? "err" : "fallback");
    live_mid_turn(stored_record(sid, spawn_agent(), "k-" + sid));
    auto got = call("session_interject", {{"text", "note"}});
    std::vector<std::string> methods;
    for (auto& m : standin.received_messages()) {
      auto method = m.value("method", "");
      // Matches both spellings, so the list shows which names were tried and in what order. Each
      // try must carry the same text.
      if (method.find("interject") != std::string::npos) {
        methods.push_back(method);
        EXPECT_EQ(m["params"]["text"], "note");
      }
    }
    EXPECT_EQ(methods, c.methods);
    if (c.error_start) {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().starts_with(*c.error_start)) << got.error();
      EXPECT_NE(got.error().find("agent busy"), std::string::npos);
      // The reply so far was put in the journal before the agent was asked; no interjection.
      EXPECT_EQ(journal_rows(sid), (Rows{{"assistant", "Partial reply", ""}}));
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(journal_rows(sid),
                (Rows{{"assistant", "Partial reply", ""}, {"user", "note", "interjection"}}));
    }
    run(manager->stop_all_agents());
  }
}

TEST_F(InterjectTest, AnOpenQuestionIsCancelledBeforeTheInterjectionIsSent) {
  auto r = stored_record("s-q", spawn_agent(), "k1");
  // These are the ids of requests the agent is still waiting on. The replies must carry the same
  // ids, which is how the loop below finds them.
  r.pending_question_request = 7;
  r.pending_plan_request = 8;
  live_mid_turn(std::move(r));
  ASSERT_TRUE(call("session_interject", {{"text", "stop asking"}}));

  auto all = standin.received_messages();
  std::optional<std::size_t> question, plan;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // A message without an id yields null, which equals neither number. Asking for "result" as
    // well keeps out a request of the host's own that happens to have the same id.
    if (all[i].value("id", nlohmann::json()) == 7 && all[i].contains("result")) question = i;
    if (all[i].value("id", nlohmann::json()) == 8 && all[i].contains("result")) plan = i;
  }
  ASSERT_TRUE(question && plan);
  EXPECT_EQ(all[*question]["result"]["outcome"], "cancelled");
  // Positions in the transcript prove the order: both replies must come before the interjection,
  // so that the agent is no longer waiting when it gets the new text.
  EXPECT_LT(*question, sent_requests_before("_zentari/interject"));
  EXPECT_LT(*plan, sent_requests_before("_zentari/interject"));
  auto cleared = named("session://ask_user_cleared");
  // One event is expected although two requests were open.
  ASSERT_EQ(cleared.size(), 1u);
  EXPECT_EQ(cleared[0].payload, nlohmann::json({{"reason", "interject"}, {"sessionId", "s-q"}}));
  manager->with_live([](SessionRecord* l) {
    EXPECT_FALSE(l->pending_question_request);
    EXPECT_FALSE(l->pending_plan_request);
  });
}

TEST_F(InterjectTest, TheMockAgentJournalsWithoutARequest) {
  store::SessionMeta row;
  row.id = "s-mock";
  ASSERT_TRUE(store::upsert_session_meta(row));
  auto r = SessionRecord::for_row(row);
  // No agent is attached to this record. With another backend that would be refused as "ACP client
  // missing", as the "no agent" case below shows.
  r.backend = std::string(kMockBackend);
  // Nothing has been streamed, so there is no first half to write and the interjection is the only
  // row.
  live_mid_turn(std::move(r), "");
  auto got = call("session_interject", {{"text", "hello"}, {"sessionId", "s-mock"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(journal_rows("s-mock"), (Rows{{"user", "hello", "interjection"}}));
}

TEST_F(InterjectTest, RefusalsNameTheirCauseAndJournalNothing) {
  const auto agent = spawn_agent();
  // The expected errors also fix the order of the checks. Blank text is reported although no
  // session is live either, and "../x" is reported as an invalid id and not as a chat that is not
  // active, so the id is checked before it is looked up.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    commands::Json args;
    std::string error;
  } cases[] = {
      {"blank text", [] {}, {{"text", " \n "}}, "empty interjection"},
      {"no live session", [] {}, {{"text", "x"}}, "no active session"},
      {"unknown session",
       [] {},
       {{"text", "x"}, {"sessionId", "gone"}},
       "interjection: chat gone is not active"},
      {"path in the id",
       [] {},
       {{"text", "x"}, {"sessionId", "../x"}},
       "invalid session id \"../x\": only ASCII letters, digits, \"_\" and \"-\" are allowed"},
      {"idle session",
       [&] { manager->set_live_record(stored_record("s1", agent, "k1")); },
       {{"text", "x"}},
       "interjection requires a streaming turn"},
      {"no turn id",
       [&] {
         auto r = stored_record("s1", agent, "k1");
         r.state = TurnState::Streaming;
         manager->set_live_record(std::move(r));
       },
       {{"text", "x"}},
       "interjection requires an active turn"},
      {"no agent",
       [&] {
         auto r = stored_record("s1", agent, "k1");
         // Only the record lets go of the agent; the local variable keeps it for the cases that
         // follow.
         r.agent.reset();
         live_mid_turn(std::move(r));
       },
       {{"text", "x"}},
       "ACP client missing"},
      {"no agent session",
       [&] {
         auto r = stored_record("s1", agent, "k1");
         r.meta.agent_session_id.reset();
         live_mid_turn(std::move(r));
       },
       {{"text", "x"}},
       "interjection: chat has no agent session id (reconnect)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a live record, so that none can pass or fail on what the one before
    // it left behind.
    manager->set_live_record(std::nullopt);
    c.arrange();
    auto got = call("session_interject", c.args);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_TRUE(store::load_messages("s1").empty());
  }
  // Checked once for all cases, since they share one agent: no refusal may come after a request
  // has gone out.
  EXPECT_TRUE(received("_zentari/interject").empty());
  manager->set_live_record(stored_record("s1", agent, "k1"));  // the agent is ended at the end
}

}  // namespace
}  // namespace vorrel::session_manager
