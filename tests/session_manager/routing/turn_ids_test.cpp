// The agent's message and tool call ids as the session stores them: an agent that numbers them
// afresh in each process (here two stand-in processes with the app's memory lost in between, as
// after a restart) never has a later turn replace an earlier turn's reply or tool step.
#include <gtest/gtest.h>

#include "session_manager/registry/scratch.hpp"
#include "session_manager/road_fixture.hpp"
#include "store/journal.hpp"

namespace vorrel::session_manager {
namespace {

using nlohmann::json;

TEST(TurnIds, AnIdIsStoredAsItselfUntilAnEarlierTurnOrTheJournalHasIt) {
  std::set<std::string> journal = {"j", "j~2"};
  auto taken = [&](const std::string& id) { return journal.contains(id); };
  TurnIds ids;
  EXPECT_EQ(ids.stored("a", taken), "a");
  EXPECT_EQ(ids.stored("j", taken), "j~3");
  EXPECT_EQ(ids.stored("a", taken), "a") << "the same id within the turn";
  EXPECT_EQ(ids.stored("a~2", taken), "a~2");
  EXPECT_EQ(ids.find("b"), nullptr);
  ids.next_turn();
  EXPECT_EQ(ids.find("a"), nullptr) << "a new turn knows none of the last one's ids";
  EXPECT_EQ(ids.stored("a", taken), "a~3") << "a and a~2 were the last turn's";
  EXPECT_EQ(ids.stored("j", taken), "j~4");
}

class TurnIdsRoad : public RoadTest {
 protected:
  // The stand-in answers every prompt with one reply and one finished tool call, under the same
  // ids in every process ("msg-0", "t1").
  void script_turns() {
    json handler = {
        {"method", "session/prompt"},
        {"steps", json::array({{{"chunk", "Reply to ${prompt}"}},
                               {{"toolCall", {{"toolCallId", "t1"}, {"title", "ls ${prompt}"}}}},
                               {{"toolCallUpdate", {{"status", "completed"}}}}})},
        {"result", {{"stopReason", "end_turn"}}}};
    standin.write_scenario({{"handlers", json::array({handler})}});
  }
  // The session's agent replaced by a new process, routed under `key`.
  void new_agent_for(SessionRecord& r, const std::string& key) {
    auto fresh = open_session(key);
    r.agent = fresh.record.agent;
    r.process_key = key;
    r.meta.agent_session_id = fresh.record.meta.agent_session_id;
  }
  void send_and_wait(const std::string& sid, const std::string& text) {
    auto sent = run(road->send_message(app, {.session_id = sid, .text = text}));
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_TRUE(eventually([&] {
      bool ready = false;
      road->with_session(sid, [&](SessionRecord& r, TurnScratch&) {
        ready = r.state == TurnState::Ready && !r.prompt_in_flight && !r.turn_id;
      });
      return ready;
    }));
  }
  static const store::ChatMessageStored* row(const std::vector<store::ChatMessageStored>& all,
                                             const std::string& id) {
    for (const auto& m : all)
      if (m.id == id) return &m;
    return nullptr;
  }
};

TEST_F(TurnIdsRoad, ASecondProcessReusingIdsKeepsBothRepliesAndBothToolSteps) {
  script_turns();
  auto opened = open_session("k1");
  const std::string sid = opened.record.session_id;
  manager->set_live_record(std::move(opened.record));
  send_and_wait(sid, "first");

  // A restart: the first agent ends, the app forgets all it held about the turn and reads the
  // journal from its file again; a new agent process serves the chat.
  auto record = manager->set_live_record(std::nullopt);
  ASSERT_TRUE(record);
  run(acp_client::kill_agent(record->agent));
  road->owners().erase(sid);
  store::journal_book::close_all();
  new_agent_for(*record, "k2");
  manager->set_live_record(std::move(*record));
  send_and_wait(sid, "second");

  ASSERT_TRUE(store::journal_book::flush(sid));
  const auto journal = store::load_messages(sid);
  const auto* first = row(journal, "msg-0");
  const auto* second = row(journal, "msg-0~2");
  ASSERT_TRUE(first && second) << store::messages_to_pretty_json(journal);
  EXPECT_EQ(first->content, "Reply to first");
  EXPECT_EQ(second->content, "Reply to second");
  const auto* tool_one = row(journal, "tool-t1");
  const auto* tool_two = row(journal, "tool-t1~2");
  ASSERT_TRUE(tool_one && tool_two) << store::messages_to_pretty_json(journal);
  EXPECT_TRUE(tool_one->content.starts_with("tool_step|completed|"));
  EXPECT_NE(tool_one->content.find("ls first"), std::string::npos) << tool_one->content;
  EXPECT_NE(tool_two->content.find("ls second"), std::string::npos) << tool_two->content;
  // The page hears the second turn's call under its own id: the first card stays as it was.
  for (auto& e : named("session://tool")) {
    if (e.payload.value("title", "").find("second") != std::string::npos) {
      EXPECT_EQ(e.payload.value("toolCallId", ""), "t1~2");
    }
  }
  EXPECT_TRUE(eventually([&] {
    for (auto& e : named("session://tool"))
      if (e.payload.value("toolCallId", "") == "t1~2") return true;
    return false;
  }));
}

// An agent that goes on under a new message id after a tool step starts a new message: each
// message keeps its own text, in the journal as on the page, and none repeats the one before.
TEST_F(TurnIdsRoad, AReplyUnderANewMessageIdHoldsOnlyItsOwnText) {
  json handler = {
      {"method", "session/prompt"},
      {"steps", json::array({{{"chunk", "Let me look."}, {"messageId", "m-a"}},
                             {{"toolCall", {{"toolCallId", "t1"}, {"title", "ls"}}}},
                             {{"toolCallUpdate", {{"status", "completed"}}}},
                             {{"chunk", "Found two files."}, {"messageId", "m-b"}},
                             {{"chunk", " Both are new."}, {"messageId", "m-b"}},
                             // the first message named again: its text goes on in the second
                             {{"chunk", " Done."}, {"messageId", "m-a"}}})},
      {"result", {{"stopReason", "end_turn"}}}};
  standin.write_scenario({{"handlers", json::array({handler})}});
  auto opened = open_session("k1");
  const std::string sid = opened.record.session_id;
  manager->set_live_record(std::move(opened.record));
  send_and_wait(sid, "look");

  ASSERT_TRUE(store::journal_book::flush(sid));
  const auto journal = store::load_messages(sid);
  const auto* first = row(journal, "m-a");
  const auto* second = row(journal, "m-b");
  ASSERT_TRUE(first && second) << store::messages_to_pretty_json(journal);
  EXPECT_EQ(first->content, "Let me look.");
  EXPECT_EQ(second->content, "Found two files. Both are new. Done.");
  // the order of the turn: the first message, the tool step, the second message
  std::vector<std::string> order;
  for (const auto& m : journal)
    if (m.role != "user") order.push_back(m.id);
  EXPECT_EQ(order, (std::vector<std::string>{"m-a", "tool-t1", "m-b"}))
      << store::messages_to_pretty_json(journal);
  // what the page was told under each id adds up to the same texts
  auto told = [&] {
    std::map<std::string, std::string> texts;
    for (auto& e : named("session://stream"))
      texts[e.payload.value("messageId", "")] += e.payload.value("text", "");
    return texts;
  };
  EXPECT_TRUE(eventually([&] { return told()["m-b"] == second->content; })) << told()["m-b"];
  EXPECT_EQ(told()["m-a"], first->content);
}

// Text the agent streams after a tool call, under the same message id as before it or under
// none, is a message of its own below the call's step: each text keeps its place around the
// steps it came between, in the journal and on the page.
TEST_F(TurnIdsRoad, TextAfterAToolCallIsAMessageBelowTheCall) {
  for (const bool with_ids : {true, false}) {
    SCOPED_TRACE(with_ids ? "under one message id" : "under none");
    auto chunk = [&](const char* text) {
      json step = {{"chunk", text}};
      if (with_ids) step["messageId"] = "m-a";
      return step;
    };
    json handler = {
        {"method", "session/prompt"},
        {"steps", json::array({chunk("Let me look."),
                               {{"toolCall", {{"toolCallId", "t1"}, {"title", "ls"}}}},
                               {{"toolCallUpdate", {{"status", "completed"}}}},
                               chunk("Two files;"),
                               {{"toolCall", {{"toolCallId", "t2"}, {"title", "cat a"}}}},
                               {{"toolCallUpdate", {{"status", "completed"}}}},
                               chunk(" all good."),
                               chunk(" Done.")})},
        {"result", {{"stopReason", "end_turn"}}}};
    standin.write_scenario({{"handlers", json::array({handler})}});
    auto opened = open_session(with_ids ? "k-ids" : "k-none");
    const std::string sid = opened.record.session_id;
    manager->set_live_record(std::move(opened.record));
    {
      std::lock_guard lock(mutex);
      events.clear();
    }
    send_and_wait(sid, "look");

    ASSERT_TRUE(store::journal_book::flush(sid));
    const auto journal = store::load_messages(sid);
    std::vector<std::string> shown;
    for (const auto& m : journal)
      if (m.role == "assistant")
        shown.push_back(m.content);
      else if (m.role == "tool")
        shown.push_back(m.id);
    EXPECT_EQ(shown, (std::vector<std::string>{"Let me look.", "tool-t1", "Two files;", "tool-t2",
                                               " all good. Done."}))
        << store::messages_to_pretty_json(journal);
    // the page is told each text under the id of the row that holds it
    std::map<std::string, std::string> told;
    EXPECT_TRUE(eventually([&] {
      told.clear();
      for (auto& e : named("session://stream"))
        told[e.payload.value("messageId", "")] += e.payload.value("text", "");
      return told.size() == 3;
    }));
    for (const auto& m : journal) {
      if (m.role != "assistant") continue;
      EXPECT_EQ(told[m.id], m.content) << m.id;
    }
  }
}

}  // namespace
}  // namespace vorrel::session_manager
