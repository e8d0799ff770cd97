// The send road against the stand-in agent: a streamed turn from send to ready, its journal and
// lease, a second send during the turn, and a soft respawn deferred until the turn is over.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "acp_client/handshake.hpp"
#include "acp_client/mock_agent.hpp"
#include "acp_client/session_open.hpp"
#include "acp_client/spawn.hpp"
#include "core/app.hpp"
#include "core/emitter.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "session_manager/records/session_records.hpp"
#include "session_manager/registry/capacity.hpp"
#include "session_manager/registry/lease.hpp"
#include "session_manager/registry/services.hpp"
#include "session_manager/road_fixture.hpp"
#include "session_manager/routing/router.hpp"
#include "session_manager/turn/send_road.hpp"
#include "session_manager/turn/stop.hpp"
#include "store/journal_book.hpp"
#include "store/sessions_index.hpp"
#include "support/standin_env.hpp"

namespace vorrel::session_manager {
namespace {

using namespace std::chrono_literals;

class SendTest : public RoadTest {
 protected:
  // Whether the chat's journal ends with `reply` and the chat is ready again.
  bool settled_with(const std::string& sid, const std::string& reply) {
    const auto journal = store::load_messages(sid);
    return !journal.empty() && journal.back().content == reply &&
           road->state_of(sid)["state"] == "ready";
  }
  // The send's answer within `limit`. A send still waiting then fails the test and has every
  // agent killed, which ends its waits, so that the test ends instead of hanging.
  std::expected<nlohmann::ordered_json, std::string> send_within(const std::string& sid,
                                                                 const std::string& text,
                                                                 std::chrono::seconds limit = 30s) {
    auto call = boost::asio::co_spawn(runtime.executor(),
                                      road->send_message(app, {.session_id = sid, .text = text}),
                                      boost::asio::use_future);
    if (call.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the send of \"" << text << "\" was not answered within " << limit.count()
                    << " s";
      run(manager->stop_all_agents());
      for (auto& agent : agents) run(acp_client::kill_agent(agent));
      if (call.wait_for(20s) != std::future_status::ready) std::abort();
    }
    return call.get();
  }
};

TEST_F(SendTest, AStreamedTurnRunsFromSendToReadyWithItsJournalAndLease) {
  const std::vector<std::string> chunks = {"Hello", " world.\n\nSecond", " paragraph."};
  standin.write_scenario(
      {{"handlers",
        {{{"method", "session/prompt"},
          {"steps",
           {{{"chunks", chunks}, {"chunkInterval", 0.05}}, {{"delay", 1.0}, {"chunk", ""}}}},
          {"result", {{"stopReason", "end_turn"}}}}}}});
  const std::string sid = connect_live();
  auto sent = run(road->send_message(app, {.session_id = sid, .text = "hi"}));
  ASSERT_TRUE(sent) << sent.error();
  std::vector<std::string> answer_keys;
  for (auto& [k, v] : sent->items()) answer_keys.push_back(k);
  EXPECT_EQ(answer_keys, (std::vector<std::string>{"sessionId", "agentSessionId", "state",
                                                   "lastError", "streamingMessageId", "backend",
                                                   "modelId", "projectPath", "title"}));
  EXPECT_TRUE(std::filesystem::exists(store::journal_path(sid)->parent_path() / "turn_lease.json"));

  auto second = run(road->send_message(app, {.session_id = sid, .text = "again"}));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "CONNECT_FAILED: chat " + sid + " is still running its previous turn");

  run(manager->soft_respawn(app, "settings"));
  EXPECT_EQ(manager->pending_soft_respawn(sid), "settings");

  ASSERT_TRUE(eventually([&] {
    for (auto& e : snapshot())
      if (e.name == "session://agent_soft_respawn") return true;
    return false;
  }));
  EXPECT_FALSE(
      std::filesystem::exists(store::journal_path(sid)->parent_path() / "turn_lease.json"));

  std::vector<std::string> order;
  std::string streamed;
  nlohmann::json user_message;
  for (auto& e : snapshot()) {
    if (e.name == "session://user_message") {
      std::vector<std::string> keys;
      for (auto& [k, v] : e.payload.items()) keys.push_back(k);
      EXPECT_EQ(keys, (std::vector<std::string>{"message", "sessionId", "streamMessageId"}));
      user_message = e.payload;
    }
    if (e.name == "session://agent_soft_respawn") order.push_back("respawn");
    if (e.name == "session://state") order.push_back(e.payload.value("state", ""));
    if (e.name == "session://stream") {
      order.push_back("stream");
      streamed += e.payload.value("text", "");
    }
  }
  EXPECT_EQ(streamed, "Hello world.\n\nSecond paragraph.");
  std::string seen;
  for (auto& o : order) seen += o + ",";
  SCOPED_TRACE(seen);
  auto first_stream = std::find(order.begin(), order.end(), "stream");
  ASSERT_NE(first_stream, order.end());
  EXPECT_NE(std::find(order.begin(), first_stream, "streaming"), first_stream);
  auto ready = std::find(first_stream, order.end(), "ready");
  ASSERT_NE(ready, order.end());
  // The soft respawn waited for the turn: it comes after the ready state.
  EXPECT_NE(std::find(ready, order.end(), "respawn"), order.end());
  EXPECT_EQ(std::find(order.begin(), ready, "respawn"), ready);

  auto journal = store::load_messages(sid);
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].role, "user");
  EXPECT_EQ(journal[0].content, "hi");
  EXPECT_EQ(journal[1].role, "assistant");
  EXPECT_EQ(journal[1].content, "Hello world.\n\nSecond paragraph.");
  // The announced user message is the journal's, and the reply carries the announced id.
  EXPECT_EQ(user_message["sessionId"], sid);
  EXPECT_EQ(user_message["message"]["id"], journal[0].id);
  EXPECT_EQ(user_message["message"]["content"], "hi");
  EXPECT_TRUE(user_message["streamMessageId"].is_string());
}

TEST_F(SendTest, TheImageStepShowsOneNoticeJournalsItAndSendsTheDescribedText) {
  const std::string sid = connect_live();
  std::vector<std::string> described;
  road->set_image_services(
      {.notice_applies = [] { return true; },
       .rules = process::default_image_path_rules(),
       .describe = [&described](std::string prompt, std::function<void(std::string)>)
           -> boost::asio::awaitable<ImageDescription> {
         described.push_back(prompt);
         co_return ImageDescription{"[image: a cat]\n" + prompt, "", true};
       }});
  auto sent =
      run(road->send_message(app, {.session_id = sid, .text = "what is this\n@/tmp/cat.png"}));
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_TRUE(eventually([&] { return state_seen("ready"); }));

  const auto tools = named("session://tool");
  ASSERT_EQ(tools.size(), 2u);
  const std::string tool_id = tools[0].payload["toolCallId"];
  EXPECT_TRUE(tool_id.starts_with("host-vision-")) << tool_id;
  EXPECT_EQ(tool_id.size(), std::string("host-vision-").size() + 36);
  EXPECT_EQ(tools[1].payload["toolCallId"], tool_id);
  EXPECT_EQ(tools[0].payload["status"], "in_progress");
  EXPECT_EQ(tools[1].payload["status"], "completed");
  EXPECT_EQ(tools[1].payload["detail"], "Done");
  EXPECT_EQ(tools[0].payload["kind"], "vision");

  EXPECT_EQ(described, std::vector<std::string>{"what is this\n@/tmp/cat.png"});
  EXPECT_EQ(prompts_received(),
            std::vector<std::string>{"[image: a cat]\nwhat is this\n@/tmp/cat.png"});

  auto journal = store::journal_book::messages(sid);
  const auto notices = std::count_if(journal.begin(), journal.end(),
                                     [](const auto& m) { return m.marker == "tool_step"; });
  EXPECT_EQ(notices, 1);
  auto notice = std::find_if(journal.begin(), journal.end(),
                             [&](const auto& m) { return m.id == "tool-" + tool_id; });
  ASSERT_NE(notice, journal.end());
  EXPECT_EQ(notice->role, "tool");
  EXPECT_EQ(notice->content, "tool_step|completed|vision|Recognizing image\nDone");
}

// A reply whose chunks come in a burst (many lines to a read, handed over in batches) and then
// at a pace (a line to a read): the page's stream and the journal get every text once, in order.
TEST_F(SendTest, ChunksInBurstsAndAtAPaceReachThePageAndTheJournalWholeAndInOrder) {
  std::vector<std::string> burst, paced;
  std::string whole;
  for (int i = 0; i < 400; ++i) burst.push_back("b" + std::to_string(i) + " ");
  for (int i = 0; i < 20; ++i) paced.push_back("p" + std::to_string(i) + " ");
  for (const auto& t : burst) whole += t;
  for (const auto& t : paced) whole += t;
  standin.write_scenario({{"handlers",
                           {{{"method", "session/prompt"},
                             {"steps",
                              {{{"chunks", burst}, {"chunkInterval", 0}},
                               {{"chunks", paced}, {"chunkInterval", 0.01}}}},
                             {"result", {{"stopReason", "end_turn"}}}}}}});
  const std::string sid = connect_live();
  auto sent = run(road->send_message(app, {.session_id = sid, .text = "go"}));
  ASSERT_TRUE(sent) << sent.error();
  auto streamed = [&] {
    std::string text;
    for (auto& e : snapshot())
      if (e.name == "session://stream" && e.payload.value("sessionId", "") == sid)
        text += e.payload.value("text", "");
    return text;
  };
  ASSERT_TRUE(eventually([&] { return streamed().size() >= whole.size(); }))
      << streamed().size() << " of " << whole.size() << " bytes";
  EXPECT_EQ(streamed(), whole);
  ASSERT_TRUE(eventually([&] {
    bool ready = false;
    manager->with_live([&](SessionRecord* l) { ready = l && l->state == TurnState::Ready; });
    return ready;
  }));
  ASSERT_TRUE(eventually([&] {
    auto journal = store::load_messages(sid);
    return !journal.empty() && journal.back().content == whole;
  })) << "the journal's reply is the whole text";
}

TEST_F(SendTest, ADisconnectedRecordThatStillHoldsItsAgentStartsNoTurn) {
  const std::string sid = connect_live();
  manager->with_live([](SessionRecord* l) { l->state = TurnState::Disconnected; });
  auto sent = run(road->send_message(app, {.session_id = sid, .text = "hi"}));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "invalid transition: begin_stream from Disconnected");
  EXPECT_TRUE(store::load_messages(sid).empty());
  EXPECT_TRUE(named("session://user_message").empty());
  EXPECT_TRUE(prompts_received().empty());
  manager->with_live([](SessionRecord* l) {
    EXPECT_EQ(l->state, TurnState::Disconnected);
    EXPECT_FALSE(l->prompt_in_flight);
    EXPECT_FALSE(l->turn_id);
  });
}

TEST_F(SendTest, DeletingTheStreamingLiveChatEndsItAndLeavesNothingBehind) {
  standin.write_scenario(
      {{"handlers",
        {{{"method", "session/prompt"},
          {"steps", {{{"chunks", std::vector<std::string>(8, "word ")}, {"chunkInterval", 0.1}}}},
          {"result", {{"stopReason", "end_turn"}}}}}}});
  const std::string sid = connect_live();
  auto agent = manager->with_live([](SessionRecord* l) { return l->agent; });
  // An agent that a connect still under way started for the same session.
  auto spawning = open_session("k-spawning").agent;
  process::register_spawning_agent(*manager, {"k-spawning", sid, spawning, 0});
  auto other = open_session("k-other").agent;
  process::register_spawning_agent(*manager, {"k-other", std::string("another-chat"), other, 0});

  ASSERT_TRUE(run(road->send_message(app, {.session_id = sid, .text = "hi"})));
  ASSERT_TRUE(eventually([&] { return !named("session://stream").empty(); }));
  const auto folder = store::journal_path(sid)->parent_path();
  ASSERT_TRUE(vorrel::testing::path_under(folder, standin.root()));

  auto deleted = run(session_manager::records::session_delete_command(app, {manager, sid}));
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, nullptr);
  EXPECT_FALSE(manager->live_session_ids().session_id);
  EXPECT_FALSE(agent->alive());
  ASSERT_TRUE(eventually([&] { return !spawning->alive(); }));
  EXPECT_TRUE(other->alive());
  EXPECT_EQ(named("session://state").back().payload.value("state", ""), "idle");
  // Past the end of what the agent would have streamed, the folder has not come back.
  std::this_thread::sleep_for(1500ms);
  store::journal_book::flush_all();
  EXPECT_FALSE(std::filesystem::exists(folder));
  for (const auto& row : store::load_sessions_index()) EXPECT_NE(row.id, sid);
}

TEST_F(SendTest, APromptStoppedBeforeItReachedTheAgentIsNotJournaledAsSent) {
  const std::string sid = connect_live();
  // The user stops while the image step still runs.
  road->set_image_services(
      {.notice_applies = [] { return false; },
       .rules = process::default_image_path_rules(),
       .describe = [this, sid](std::string prompt, std::function<void(std::string)>)
           -> boost::asio::awaitable<ImageDescription> {
         road->abandon_prepared_turn(sid);
         co_return ImageDescription{prompt, "", true};
       }});
  auto sent = run(road->send_message(app, {.session_id = sid, .text = "hi"}));
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().starts_with("TURN_CANCELLED: turn ")) << sent.error();
  EXPECT_TRUE(prompts_received().empty());
  for (const auto& m : store::load_messages(sid)) EXPECT_NE(m.role, "user") << m.content;
  store::journal_book::close_all();
  EXPECT_TRUE(store::load_messages(sid).empty());
}

TEST_F(SendTest, TheInProcessMockAgentRunsAWholeTurnWithoutAnyCli) {
  vorrel::testing::set_env("VORREL_APP_ACP", "mock");
  auto sent = run(road->send_connected(app, {.text = "hi"}));
  vorrel::testing::unset_env("VORREL_APP_ACP");
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ((*sent)["backend"], "mock_acp");
  const std::string sid = (*sent)["sessionId"];
  ASSERT_TRUE(eventually([&] { return state_seen("ready"); }));
  std::string streamed;
  for (auto& e : named("session://stream")) streamed += e.payload.value("text", "");
  const std::string reply = acp_client::mock_acp::reply_text("hi");
  EXPECT_EQ(streamed, reply);
  auto journal = store::load_messages(sid);
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].role, "user");
  EXPECT_EQ(journal[1].role, "assistant");
  EXPECT_EQ(journal[1].content, reply);
  EXPECT_EQ(road->state_of(sid)["state"], "ready");
}

TEST_F(SendTest, StopEndsTheMockAgentsReplyWithAnEmptyFinalChunk) {
  vorrel::testing::set_env("VORREL_APP_ACP", "mock");
  auto sent = run(road->send_connected(app, {.text = "hi"}));
  vorrel::testing::unset_env("VORREL_APP_ACP");
  ASSERT_TRUE(sent) << sent.error();
  const std::string sid = (*sent)["sessionId"];
  ASSERT_TRUE(eventually([&] { return named("session://stream").size() >= 3; }));
  auto stopped = run(turn::stop(app, gates::road_gate_sessions(road), sid));
  ASSERT_TRUE(stopped) << stopped.error();
  // The reply of 24 chunks would take about 0.6 s more; the stop chunk comes at the next one.
  ASSERT_TRUE(eventually(
      [&] {
        auto chunks = named("session://stream");
        return !chunks.empty() && chunks.back().payload.value("done", false);
      },
      2s));
  std::this_thread::sleep_for(300ms);
  const auto chunks = named("session://stream");
  ASSERT_FALSE(chunks.empty());
  EXPECT_EQ(chunks.back().payload.value("text", "?"), "");
  EXPECT_TRUE(chunks.back().payload.value("done", false));
  std::string streamed;
  for (auto& e : chunks) streamed += e.payload.value("text", "");
  EXPECT_LT(streamed.size(), acp_client::mock_acp::reply_text("hi").size());
  EXPECT_EQ(road->state_of(sid)["state"], "ready");
}

// The user stops a turn and sends again at once; the agent writes on for the stopped prompt for a
// while (words without a message id among them) and answers it well within the bound. The next
// message waits for that answer and then reaches the same agent process: nothing is restarted,
// the late words reach no turn, and the next reply reaches the page and the journal whole.
TEST_F(SendTest, AStoppedPromptAnsweredLateWithinTheBoundKeepsItsAgentAndTheNextReplyWhole) {
  standin.write_scenario(
      {{"reply", "A later reply."},
       {"replyChunks", 1},
       {"handlers",
        {{{"method", "session/prompt"},
          {"times", 1},
          {"as", "first"},
          {"noReply", true},
          {"steps",
           {{{"chunk", "Stopped part"}, {"messageId", "m-old"}},
            {{"expect", "session/cancel"}},
            {{"sleep", 0.5}},
            {{"update",
              {{"sessionUpdate", "agent_message_chunk"},
               {"content", {{"type", "text"}, {"text", " late words"}}}}}},
            {{"chunk", " late tail"}, {"messageId", "m-old"}},
            {{"respond", "first"}, {"result", {{"stopReason", "cancelled"}}}}}}}}}});
  const std::string sid = connect_live();
  agents.back()->timing.stopped_answer_limit = 5s;
  ASSERT_TRUE(send_within(sid, "make a plan"));
  ASSERT_TRUE(eventually([&] { return !named("session://stream").empty(); }));
  auto stopped = run(turn::stop(app, gates::road_gate_sessions(road), sid));
  ASSERT_TRUE(stopped) << stopped.error();
  auto again = send_within(sid, "a later turn");
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(eventually([&] { return settled_with(sid, "A later reply."); }, 10s));
  EXPECT_TRUE(agents.back()->alive());
  // The next message reached the agent after its answer to the stopped one.
  std::vector<std::string> heard;
  for (const auto& r : standin.transcript()) {
    const auto& m = r.value("message", nlohmann::json());
    if (!m.is_object()) continue;
    if (r["event"] == "recv" && m.value("method", "") == "session/prompt")
      heard.push_back(m["params"]["prompt"][0].value("text", ""));
    else if (r["event"] == "send" && m.contains("result") && m["result"].is_object() &&
             m["result"].value("stopReason", "") == "cancelled")
      heard.push_back("answer: cancelled");
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"make a plan", "answer: cancelled", "a later turn"}));
  std::set<int> pids;
  for (const auto& r : standin.events("recv")) pids.insert(r.value("pid", 0));
  EXPECT_EQ(pids.size(), 1u) << "one agent process heard every message";
  std::string streamed;
  for (auto& e : named("session://stream")) streamed += e.payload.value("text", "");
  EXPECT_EQ(streamed, "Stopped partA later reply.");
  std::vector<std::string> roles;
  for (const auto& m : store::load_messages(sid))
    if (m.role != "tool") roles.push_back(m.role + ": " + m.content);
  EXPECT_EQ(roles, (std::vector<std::string>{"user: make a plan", "assistant: Stopped part",
                                             "user: a later turn", "assistant: A later reply."}));
}

// An agent that takes no notice of a stop: it writes on for the stopped prompt (the later words
// without a message id) and never answers it, and it takes prompts one at a time, so it would not
// begin the next one before that. The first message after the stop waits for the answer until
// the bound, then the chat's agent process is restarted and the chat says so; that message and
// the ones after it reach the fresh process at once, each gets its own reply, and none of the
// stopped prompt's words is shown or kept under them.
TEST_F(SendTest, AnAgentThatGoesOnAfterAStopIsRestartedAndLaterMessagesGoOutAtOnce) {
  const nlohmann::json late_words = {{"update",
                                      {{"sessionUpdate", "agent_message_chunk"},
                                       {"content", {{"type", "text"}, {"text", " late words"}}}}},
                                     {"repeat", 1200},
                                     {"interval", 0.05}};
  standin.write_scenario(
      {{"runs",
        {{{"handlers",
           {{{"method", "session/prompt"},
             {"times", 1},
             {"noReply", true},
             {"steps", {{{"chunk", "Stopped reply"}, {"messageId", "m-old"}}, late_words}}}}}},
         {{"reply", "Fresh reply."}, {"replyChunks", 1}}}}});
  // The events of an agent process the road's connect starts reach the road, as in the app.
  SessionServices services;
  services.connect.pump_events = [weak = std::weak_ptr(road)](App& a, std::string key,
                                                              acp_client::EventReceiver events) {
    return events::run_event_pump(weak, a, std::move(key), std::move(events));
  };
  manager->install_services(std::move(services));
  const std::string sid = connect_live();
  const auto deaf = agents.back();
  deaf->timing.stopped_answer_limit = 300ms;
  const auto streamed_text = [&] {
    std::string text;
    for (auto& e : named("session://stream")) text += e.payload.value("text", "");
    return text;
  };
  ASSERT_TRUE(send_within(sid, "stopped"));
  ASSERT_TRUE(
      eventually([&] { return streamed_text().find("Stopped reply") != std::string::npos; }));
  auto stopped = run(turn::stop(app, gates::road_gate_sessions(road), sid));
  ASSERT_TRUE(stopped) << stopped.error();

  const std::vector<std::string> later = {"second", "third", "fourth"};
  std::map<std::string, double> sent_at;  // seconds since the epoch, as the stand-in records
  for (const auto& text : later) {
    sent_at[text] =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto sent = send_within(sid, text);
    ASSERT_TRUE(sent) << text << ": " << sent.error();
    ASSERT_TRUE(eventually(
        [&] {
          const auto rows = store::load_messages(sid);
          const auto user = std::find_if(rows.rbegin(), rows.rend(),
                                         [](const auto& m) { return m.role == "user"; });
          return settled_with(sid, "Fresh reply.") && user != rows.rend() && user->content == text;
        },
        20s))
        << text;
  }
  EXPECT_TRUE(eventually([&] { return !deaf->alive(); }));

  // By the stand-in's record: each later prompt reached a process other than the one that went
  // on with the stopped prompt, soon after it was sent (the restart and its start included).
  const auto records = standin.transcript();
  std::optional<int> deaf_pid;
  std::map<std::string, std::pair<int, double>> heard;  // prompt -> (pid, time)
  for (const auto& r : records) {
    const auto& m = r.value("message", nlohmann::json());
    if (r["event"] != "recv" || !m.is_object() || m.value("method", "") != "session/prompt")
      continue;
    const std::string text = m["params"]["prompt"][0].value("text", "");
    const int pid = r.value("pid", 0);
    if (text == "stopped") deaf_pid = pid;
    for (const auto& l : later)
      if (text.ends_with(l)) heard[l] = {pid, r.value("t", 0.0)};
  }
  ASSERT_TRUE(deaf_pid);
  for (const auto& l : later) {
    ASSERT_TRUE(heard.contains(l)) << l;
    EXPECT_NE(heard[l].first, *deaf_pid) << l;
    EXPECT_LT(heard[l].second - sent_at[l], 10.0) << l;
  }

  // The chat says why, once, at the top of the reply to the first message after the stop.
  std::vector<std::string> rows;
  for (const auto& m : store::load_messages(sid)) {
    if (m.id.starts_with("tool-host-restart-"))
      rows.push_back("restart notice");
    else if (m.role != "tool")
      rows.push_back(m.role + ": " + m.content);
  }
  const auto user_second = std::find(rows.begin(), rows.end(), "user: second");
  ASSERT_NE(user_second, rows.end());
  EXPECT_EQ(std::vector<std::string>(user_second, rows.end()),
            (std::vector<std::string>{"user: second", "restart notice", "assistant: Fresh reply.",
                                      "user: third", "assistant: Fresh reply.", "user: fourth",
                                      "assistant: Fresh reply."}));
  int notices = 0;
  for (auto& e : named("session://tool"))
    if (e.payload.value("kind", "") == "restart") ++notices;
  EXPECT_EQ(notices, 1);
  // What the page heard after the first later message: the later replies alone.
  std::string after_second;
  bool after = false;
  for (const auto& e : snapshot()) {
    if (e.name == "session://user_message" && e.payload["message"]["content"] == "second")
      after = true;
    else if (after && e.name == "session://stream")
      after_second += e.payload.value("text", "");
  }
  EXPECT_EQ(after_second, "Fresh reply.Fresh reply.Fresh reply.");
}

// The user stops a turn waiting on a question and sends again the moment the page hears of the
// stop. An agent cancels whatever prompt of the session it is running when a cancel comes: the
// new prompt must reach it after the stop's cancel, or the new turn is cancelled before it starts.
TEST_F(SendTest, ASendMadeAsTheStopIsToldReachesTheAgentAfterTheCancel) {
  standin.write_scenario({{"reply", "One two three."},
                          {"chunkInterval", 0.2},
                          {"handlers",
                           {{{"method", "session/prompt"},
                             {"times", 1},
                             {"steps", {{{"askUser", nlohmann::json::object()}, {"as", "ask"}}}},
                             {"result", {{"stopReason", "cancelled"}}}}}}});
  const std::string sid = connect_live();
  ASSERT_TRUE(run(road->send_message(app, {.session_id = sid, .text = "first"})));
  ASSERT_TRUE(eventually([&] { return !named("session://ask_user").empty(); }));
  // The page is told the question is gone before the chat's state: a send made then is the
  // earliest one the page can make.
  std::atomic<bool> armed{true};
  std::optional<commands::Result> again;
  const auto token = emitter.subscribe([&](const core::Event& e) {
    if (e.name != "session://ask_user_cleared" || !armed.exchange(false)) return;
    again = run(road->send_message(app, {.session_id = sid, .text = "second"}));
  });
  auto stopped = run(turn::stop(app, gates::road_gate_sessions(road), sid));
  emitter.unsubscribe(token);
  ASSERT_TRUE(stopped) << stopped.error();
  ASSERT_TRUE(again.has_value());
  ASSERT_TRUE(*again) << again->error();

  const auto heard = [&] {
    std::vector<std::string> out;
    for (const auto& m : standin.received_messages()) {
      const std::string method = m.value("method", "");
      if (method == "session/cancel") out.push_back("cancel");
      if (method == "session/prompt") out.push_back(m["params"]["prompt"][0].value("text", ""));
    }
    return out;
  };
  EXPECT_TRUE(eventually([&] { return heard().size() >= 3; }));
  EXPECT_EQ(heard(), (std::vector<std::string>{"first", "cancel", "second"}));
  ASSERT_TRUE(eventually([&] { return settled_with(sid, "One two three."); }, 10s));
  std::string streamed;
  for (auto& e : named("session://stream")) streamed += e.payload.value("text", "");
  EXPECT_EQ(streamed, "One two three.");
}

// The user stops a long reply and sends again at once. The agent finishes what it was writing
// for 300 ms after the cancel before it answers the stopped prompt. None of that tail is the new
// turn's: the page hears only the new reply after the new message, and the journal keeps it so.
TEST_F(SendTest, AMessageSentRightAfterAStopGetsOnlyItsOwnReply) {
  // Each prompt's reply repeats its own word: the tail of the stopped one shows where it lands.
  std::string reply;
  for (int i = 0; i < 120; ++i) reply += "${prompt} ";
  standin.write_scenario({{"reply", reply},
                          {"replyChunks", 120},
                          {"chunkInterval", 0.02},
                          {"streamAfterCancel", 0.3}});
  const std::string sid = connect_live();
  ASSERT_TRUE(run(road->send_message(app, {.session_id = sid, .text = "stopped"})));
  ASSERT_TRUE(eventually([&] { return named("session://stream").size() >= 3; }));
  auto stopped = run(turn::stop(app, gates::road_gate_sessions(road), sid));
  ASSERT_TRUE(stopped) << stopped.error();
  auto again = run(road->send_message(app, {.session_id = sid, .text = "own"}));
  ASSERT_TRUE(again) << again.error();
  std::string own;
  for (int i = 0; i < 120; ++i) own += "own ";
  ASSERT_TRUE(eventually([&] { return settled_with(sid, own); }, 20s));

  // The agent did write the stopped reply on after the cancel.
  bool cancelled = false;
  int tail = 0;
  for (const auto& r : standin.transcript()) {
    const auto& m = r.value("message", nlohmann::json());
    if (!m.is_object()) continue;
    if (r["event"] == "recv" && m.value("method", "") == "session/cancel") cancelled = true;
    if (r["event"] == "send" && cancelled && m.dump().find("stopped") != std::string::npos) ++tail;
  }
  EXPECT_GT(tail, 3);
  // What the page heard after the new message: the new reply alone (its last chunks may reach the
  // page a moment after the turn settles).
  const auto streamed_after_own = [&] {
    std::string streamed;
    bool after_own = false;
    for (const auto& e : snapshot()) {
      if (e.name == "session://user_message" && e.payload["message"]["content"] == "own")
        after_own = true;
      else if (after_own && e.name == "session://stream")
        streamed += e.payload.value("text", "");
    }
    return streamed;
  };
  eventually([&] { return streamed_after_own() == own; }, 5s);
  EXPECT_EQ(streamed_after_own(), own);
  std::vector<std::string> rows;
  for (const auto& m : store::load_messages(sid))
    if (m.role != "tool") rows.push_back(m.role + ": " + m.content.substr(0, 8));
  EXPECT_EQ(rows, (std::vector<std::string>{"user: stopped", "assistant: stopped ", "user: own",
                                            "assistant: own own "}));
}

// The agent answers its prompt with a tool call still open: the turn is held for the call, and
// its state names the tool. A message sent meanwhile is not refused: it waits for the turn's end,
// which the user's stop brings, and then reaches the agent and is answered.
TEST_F(SendTest, AMessageSentWhileTheTurnWaitsForAnOpenToolGoesOutWhenTheWaitEnds) {
  standin.write_scenario({{"reply", "Plain reply"},
                          {"handlers",
                           {{{"method", "session/prompt"},
                             {"times", 1},
                             {"steps",
                              {{{"toolCall",
                                 {{"toolCallId", "watch-1"},
                                  {"title", "Watch the test run"},
                                  {"status", "in_progress"}}}},
                               {{"chunk", "Started the watcher"}}}},
                             {"result", {{"stopReason", "end_turn"}}}}}}});
  const std::string sid = connect_live();
  ASSERT_TRUE(run(road->send_message(app, {.session_id = sid, .text = "watch the tests"})));
  const auto told_tool = [&] {
    for (const auto& e : named("session://state"))
      if (e.payload.value("waitingOnTool", "") == "Watch the test run") return true;
    return false;
  };
  ASSERT_TRUE(eventually(told_tool, 10s));
  EXPECT_EQ(road->state_of(sid)["state"], "streaming");
  EXPECT_EQ(road->state_of(sid)["waitingOnTool"], "Watch the test run");

  auto next = boost::asio::co_spawn(runtime.executor(),
                                    road->send_message(app, {.session_id = sid, .text = "next"}),
                                    boost::asio::use_future);
  EXPECT_EQ(next.wait_for(500ms), std::future_status::timeout);
  EXPECT_EQ(prompts_received(), std::vector<std::string>{"watch the tests"});

  ASSERT_TRUE(run(turn::stop(app, gates::road_gate_sessions(road), sid)));
  ASSERT_EQ(next.wait_for(10s), std::future_status::ready);
  auto answer = next.get();
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_TRUE(eventually([&] { return settled_with(sid, "Plain reply"); }, 10s));
  EXPECT_EQ(prompts_received(), (std::vector<std::string>{"watch the tests", "next"}));
  EXPECT_FALSE(road->state_of(sid).contains("waitingOnTool"));

  // The stop ended the call in its own turn: its row is kept there, where the call began (before
  // the text the agent wrote after it), ended, and the page was told so.
  std::vector<std::string> rows;
  for (const auto& m : store::load_messages(sid))
    rows.push_back(m.role + ": " + m.content.substr(0, m.content.find('\n')));
  EXPECT_EQ(rows,
            (std::vector<std::string>{
                "user: watch the tests", "tool: tool_step|cancelled|execute|Watch the test run",
                "assistant: Started the watcher", "tool: turn_cancelled|user_stop", "user: next",
                "assistant: Plain reply"}));
  std::vector<std::string> told;
  for (const auto& e : named("session://tool"))
    if (e.payload["toolCallId"] == "watch-1") told.push_back(e.payload.value("status", ""));
  EXPECT_EQ(told, (std::vector<std::string>{"in_progress", "cancelled"}));
}

TEST_F(SendTest, APromptErrorFailsTheTurnIntoOneErrorRecord) {
  standin.write_scenario(
      {{"handlers",
        {{{"method", "session/prompt"},
          {"steps", {{{"chunk", "Partial"}}}},
          {"delay", 0.2},
          {"error", {{"code", -32603}, {"message", "Internal error: upstream overloaded"}}}}}}});
  const std::string sid = connect_live();
  auto sent = run(road->send_message(app, {.session_id = sid, .text = "hi"}));
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_TRUE(eventually([&] { return !named("session://turn_error").empty(); }));
  ASSERT_TRUE(eventually([&] { return state_seen("disconnected"); }));

  const auto errors = named("session://turn_error");
  ASSERT_EQ(errors.size(), 1u);
  const auto& error = errors[0].payload;
  std::vector<std::string> keys;
  for (auto& [k, v] : error.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"code", "content", "message", "messageId", "sessionId"}));
  EXPECT_EQ(error["sessionId"], sid);
  EXPECT_FALSE(error.value("code", "").empty());
  EXPECT_EQ(error["content"],
            "**" + error.value("code", "") + "**\n\n" + error.value("message", ""));

  // The partial reply is replaced by the error record: one user and one assistant message.
  auto journal = store::load_messages(sid);
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[1].id, error["messageId"]);
  EXPECT_EQ(journal[1].role, "assistant");
  EXPECT_TRUE(journal[1].is_error);
  EXPECT_EQ(journal[1].content, error["content"]);
  auto state = road->state_of(sid);
  EXPECT_EQ(state["state"], "disconnected");
  EXPECT_FALSE(state["lastError"].is_null());
  // A failed prompt leaves the lease alone: the next turn replaces it.
  EXPECT_TRUE(std::filesystem::exists(store::journal_path(sid)->parent_path() / "turn_lease.json"));
}

// After a prompt the agent answered with an error the chat is disconnected, its agent still
// running: the next message connects it again and reaches the agent.
TEST_F(SendTest, AMessageAfterAFailedPromptConnectsTheChatAgainAndIsAnswered) {
  // the first agent process fails every prompt; a later one answers
  standin.write_scenario(
      {{"runs",
        {{{"handlers",
           {{{"method", "session/prompt"},
             {"error", {{"code", -32603}, {"message", "Internal error: quota exceeded"}}}}}}},
         nlohmann::json::object()}}});
  const std::string sid = connect_live();
  auto failed = run(road->send_connected(app, {.session_id = sid, .text = "first"}));
  ASSERT_TRUE(failed) << failed.error();
  ASSERT_TRUE(eventually([&] { return state_seen("disconnected"); }));
  ASSERT_EQ(road->state_of(sid)["state"], "disconnected");

  auto sent = run(road->send_connected(app, {.session_id = sid, .text = "second"}));
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_TRUE(eventually([&] {
    auto prompts = prompts_received();
    return prompts.size() == 2 && prompts[1].find("second") != std::string::npos;
  })) << "the second message reaches an agent";
  ASSERT_TRUE(eventually([&] { return road->state_of(sid)["state"] == "ready"; }));
  EXPECT_TRUE(road->state_of(sid)["lastError"].is_null());
}

TEST_F(SendTest, APromptReachesAParkedSessionWhereThePoolRulesPutIt) {
  struct Case {
    const char* name;
    bool live_busy;
    bool parked_dead;
    bool target_known;
    const char* failure;  // nothing: the send succeeds
    const char* where;    // "live", "background" or "" (the live slot empty)
  };
  const std::vector<Case> cases = {
      {"beside a busy live session", true, false, true, nullptr, "background"},
      {"beside an idle live session", false, false, true, nullptr, "live"},
      {"its agent died", false, true, true, "no live agent process", ""},
      {"unknown everywhere", false, false, false, "no live agent process", "untouched"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    run(manager->stop_all_agents());
    for (auto& agent : agents) run(acp_client::kill_agent(agent));
    {
      std::lock_guard lock(mutex);
      events.clear();
    }
    const std::string live = connect_live();
    if (c.live_busy)
      manager->with_live([](SessionRecord* l) {
        l->state = TurnState::Streaming;
        l->prompt_in_flight = true;
        l->turn_id = "t-live";
      });
    std::string target = c.target_known ? park("k2") : "no-such-chat";
    if (c.parked_dead) {
      auto agent = manager->with_parked([&](ParkedAgents& p) { return p.entries[target].agent; });
      run(acp_client::kill_agent(agent));
      ASSERT_TRUE(eventually([&] { return !agent->alive(); }));
    }

    auto sent = run(road->send_message(app, {.session_id = target, .text = "hi"}));
    const auto live_id = manager->live_session_ids().session_id;
    const bool in_background = manager->in_background(target);
    if (c.failure) {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error(), "CONNECT_FAILED: chat " + target +
                                  " has no live agent process — reconnect and retry");
    } else {
      ASSERT_TRUE(sent) << sent.error();
      EXPECT_EQ((*sent)["sessionId"], target);
    }
    const std::string where = c.where;
    if (where == "background") {
      EXPECT_TRUE(in_background);
      EXPECT_EQ(live_id, live);
      bool announced = false;
      for (auto& e : named("session://runtime")) announced |= e.payload["sessionId"] == target;
      EXPECT_TRUE(announced);
    } else if (where == "live") {
      EXPECT_EQ(live_id, target);
      bool announced = false;
      for (auto& e : named("session://state")) announced |= e.payload["sessionId"] == target;
      EXPECT_TRUE(announced);
    } else if (where == "untouched") {
      EXPECT_EQ(live_id, live);
    } else {
      EXPECT_FALSE(live_id);
    }
    if (!c.failure) {
      ASSERT_TRUE(eventually([&] { return prompts_received().size() >= 1; }));
    }
    standin.clear_transcript();
  }
}

TEST_F(SendTest, ARestartAskedForWhileTheChatWasParkedHappensBeforeItsNextTurn) {
  const std::string target = park("k2");
  const auto old_agent =
      manager->with_parked([&](ParkedAgents& p) { return p.entries[target].agent; });
  manager->mark_for_soft_respawn(target, "session_extra_rules");
  std::vector<std::string> connected;
  road->set_connect(
      [&](App&, std::string sid) -> boost::asio::awaitable<std::expected<void, std::string>> {
        connected.push_back(sid);
        co_return std::unexpected(std::string("connect refused by the test"));
      });

  auto sent = run(road->send_connected(app, {.session_id = target, .text = "hi"}));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "connect refused by the test");
  EXPECT_EQ(connected, std::vector<std::string>{target});
  EXPECT_FALSE(manager->with_parked([&](ParkedAgents& p) { return p.entries.contains(target); }));
  EXPECT_FALSE(manager->pending_soft_respawn(target));
  ASSERT_TRUE(eventually([&] { return !old_agent->alive(); }));
  EXPECT_TRUE(prompts_received().empty());
}

// An agent that dies at its start fails the send, but the message stays in the chat's journal
// (two sends, two messages), the failure under it, and the page is told of them and of the chat
// it lists, so that a reload shows what the page showed; a send without a
// chat id keeps it in the chat the connect made. Once an agent starts, the last kept message sent
// again is the turn's own message, not a copy, and the agent hears the earlier one.
TEST_F(SendTest, AMessageWhoseAgentDiesAtStartIsKeptInItsChat) {
  states.manage(manager);
  standin.write_scenario({{"steps",
                           {{{"expect", "initialize"}, {"noReply", true}},
                            {{"stderr", "fatal: config.toml is broken at line 3"}},
                            {{"exit", 2}}}}});
  const std::vector<std::string> typed = {"my important first message", "and a second one"};
  std::string sid;
  // Without a chat id first: the live slot is empty, so the send opens a new chat.
  for (const bool named_chat : {false, true}) {
    SCOPED_TRACE(named_chat ? "named chat" : "no chat id");
    std::optional<std::string> target;
    if (named_chat) {
      auto row = store::create_session(std::nullopt, store::kDefaultSessionTitle, false);
      ASSERT_TRUE(row) << row.error();
      target = row->id;
    }
    const auto seen_before = snapshot().size();
    for (const auto& text : typed) {
      auto sent = run(road->send_connected(app, {.session_id = target, .text = text}));
      ASSERT_FALSE(sent);
      EXPECT_TRUE(sent.error().starts_with("AGENT_CRASHED: ")) << sent.error();
      if (!target) target = manager->live_session_ids().session_id;
      ASSERT_TRUE(target);
      sid = *target;
    }
    // Each message with the failure of its send under it, as the page was told it.
    std::vector<std::string> rows, failures;
    for (const auto& m : store::load_messages(sid)) {
      rows.push_back(m.role + ": " + m.content.substr(0, m.content.find('\n')));
      if (m.role == "assistant") failures.push_back(m.id);
    }
    EXPECT_EQ(rows,
              (std::vector<std::string>{"user: " + typed[0], "assistant: **AGENT_CRASHED**",
                                        "user: " + typed[1], "assistant: **AGENT_CRASHED**"}));
    std::vector<std::string> announced, told_failures;
    std::size_t listed = 0;
    const auto events = snapshot();
    for (std::size_t i = seen_before; i < events.size(); ++i) {
      const auto& e = events[i];
      if (e.name == "session://user_message" && e.payload["sessionId"] == sid)
        announced.push_back(e.payload["message"]["content"]);
      if (e.name == "session://turn_error" && e.payload["sessionId"] == sid)
        told_failures.push_back(e.payload["messageId"]);
      if (e.name == "session://index_changed" && e.payload["sessionId"] == sid) ++listed;
    }
    EXPECT_EQ(announced, typed);
    EXPECT_EQ(told_failures, failures);
    EXPECT_GE(listed, 1u);
    EXPECT_TRUE(std::ranges::any_of(store::load_sessions_index(),
                                    [&](const auto& row) { return row.id == sid; }));
  }

  standin.write_scenario(nlohmann::json::object());
  const auto kept = store::load_messages(sid);
  const auto last_user =
      std::find_if(kept.rbegin(), kept.rend(), [](const auto& m) { return m.role == "user"; });
  ASSERT_NE(last_user, kept.rend());
  const std::string kept_id = last_user->id;
  auto sent = run(road->send_connected(app, {.session_id = sid, .text = typed[1]}));
  ASSERT_TRUE(sent) << sent.error();
  std::vector<store::ChatMessageStored> users;
  for (auto& m : store::load_messages(sid))
    if (m.role == "user") users.push_back(std::move(m));
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].content, typed[0]);
  EXPECT_EQ(users[1].id, kept_id);
  ASSERT_TRUE(eventually([&] { return !prompts_received().empty(); }));
  auto prompts = prompts_received();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_NE(prompts[0].find(typed[0]), std::string::npos) << prompts[0];
  EXPECT_EQ(prompts[0].find(typed[1]), prompts[0].rfind(typed[1])) << prompts[0];
}

}  // namespace
}  // namespace vorrel::session_manager
