// The send road as the application wires it: a message sent from the command table to no chat, or
// to a stored chat without agent, connects it, reaches the agent stand-in, streams its reply to
// the page and lands in the journal.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/services.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/event_catalog.hpp"
#include "session_api/context.hpp"
#include "session_manager/connect/road.hpp"
#include "session_manager/registry/manager.hpp"
#include "session_manager/registry/services.hpp"
#include "session_manager/turn/send_road.hpp"
#include "store/journal.hpp"
#include "store/journal_book.hpp"
#include "store/sessions_index.hpp"
#include "support/app_hooks.hpp"
#include "support/eventually.hpp"
#include "support/session_harness.hpp"
#include "support/standin_env.hpp"

namespace vorrel::services {
namespace {

using namespace std::chrono_literals;
using session_manager::SessionManager;

class SendWiringTest : public testing::StandinTest {
 protected:
  void SetUp() override {
    emitter.subscribe([this](const core::Event& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
    });
  }
  void TearDown() override {
    release_agents();
    store::journal_book::close_all();
    store::journal_book::set_scheduler({});
  }
  // Stops the agents; their readers let go of them before the runtime goes away.
  void release_agents() {
    auto agent = manager->with_live(
        [](session_manager::SessionRecord* l) { return l ? l->agent : nullptr; });
    boost::asio::co_spawn(runtime.executor(), manager->stop_all_agents(), boost::asio::use_future)
        .get();
    (void)vorrel::testing::eventually([&] { return !agent || agent.use_count() == 1; });
    agent.reset();
  }
  // A state seen after the turn began streaming.
  bool saw_state(const std::string& state) {
    std::lock_guard lock(mutex);
    bool streaming = false;
    for (auto& e : events) {
      if (e.name != "session://state") continue;
      const std::string s = e.payload.value("state", "");
      if (streaming && s == state) return true;
      streaming = streaming || s == "streaming";
    }
    return false;
  }
  std::string streamed() {
    std::lock_guard lock(mutex);
    std::string text;
    for (auto& e : events)
      if (e.name == "session://stream") text += e.payload.value("text", "");
    return text;
  }

  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  const vorrel::testing::AppHooksGuard drop_hooks;
  std::shared_ptr<SessionManager> manager = SessionManager::create();
  std::mutex mutex;
  std::vector<core::Event> events;
  std::vector<std::string> ended;  // sessions whose turn end the session API heard
};

TEST_F(SendWiringTest, AMessageToAChatWithoutAgentConnectsItAndTheReplyReachesPageAndJournal) {
  struct Case {
    const char* name;
    bool existing_chat;  // else no chat is named: a new one is connected
  };
  states.manage(manager);
  wire_services(app);
  // The session API hears each turn end through its road (its queue's next prompt goes then).
  auto api = app.states().get<session_api::SendRoad>();
  ASSERT_TRUE(api && api->follow_turn_ends);
  api->follow_turn_ends([&](const std::string& session_id) {
    std::lock_guard lock(mutex);
    ended.push_back(session_id);
  });
  auto heard_end_of = [&](const std::string& sid) {
    std::lock_guard lock(mutex);
    return std::find(ended.begin(), ended.end(), sid) != ended.end();
  };
  for (const Case c : {Case{"no chat named", false}, Case{"a stored chat without agent", true}}) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex);
      events.clear();
    }
    commands::Json args{{"text", "hello"}};
    std::optional<std::string> named;
    if (c.existing_chat) {
      auto row = store::create_session(std::nullopt, "stored", false);
      ASSERT_TRUE(row);
      named = row->id;
      args["sessionId"] = *named;
    }

    auto sent = commands::invoke_and_wait(commands::command_table(), app, "session_send", args);
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_TRUE(sent->contains("sessionId"));
    const std::string sid = (*sent)["sessionId"];
    if (named) {
      EXPECT_EQ(sid, *named);
    }
    EXPECT_EQ((*sent)["state"], "streaming");

    (void)vorrel::testing::eventually([&] { return saw_state("ready"); });
    ASSERT_TRUE(saw_state("ready"));
    EXPECT_TRUE(vorrel::testing::eventually([&] { return heard_end_of(sid); }));
    const std::string reply = "This is the vorrel stand-in. You said: hello";
    EXPECT_EQ(streamed(), reply);

    ASSERT_TRUE(store::journal_book::flush_all());
    auto journal = store::read_messages_file(*store::journal_path(sid));
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].role, "user");
    EXPECT_EQ(journal[0].content, "hello");
    EXPECT_EQ(journal[1].role, "assistant");
    EXPECT_EQ(journal[1].content, reply);
    release_agents();
  }
}

// The session API counts a chat as busy until its turn's end is told, the settling after the
// reply included (the record reads ready by then): a post meanwhile joins the queue, which that
// end drains, instead of waiting for the settling ahead of the prompts queued before it.
TEST_F(SendWiringTest, TheSessionApiSeesTheChatBusyUntilItsTurnsEndIsTold) {
  states.manage(manager);
  wire_services(app);
  auto api = app.states().get<session_api::SendRoad>();
  auto road = app.states().get<session_manager::SendRoad>();
  ASSERT_TRUE(api && road);
  // The settling's fold of the agent's transcript is held until the test has looked (at most
  // 30 s: a test that fails first lets it go when it ends).
  struct Fold {
    std::promise<void> folding, go;
    std::shared_future<void> may_go = go.get_future().share();
    std::atomic<bool> first{true};
  };
  auto fold = std::make_shared<Fold>();
  auto folding_seen = fold->folding.get_future();
  road->set_reconcile([fold](const std::string&) -> std::size_t {
    if (fold->first.exchange(false)) fold->folding.set_value();
    (void)fold->may_go.wait_for(30s);
    return 0;
  });
  struct LetGo {
    std::shared_ptr<Fold> fold;
    ~LetGo() {
      if (fold->may_go.wait_for(0s) != std::future_status::ready) fold->go.set_value();
    }
  } let_go{fold};
  auto busy_at_end = std::make_shared<std::atomic<int>>(-1);
  api->follow_turn_ends([weak = std::weak_ptr(api), busy_at_end](const std::string& session_id) {
    if (auto road = weak.lock()) *busy_at_end = road->session_is_busy(session_id) ? 1 : 0;
  });

  auto sent = commands::invoke_and_wait(commands::command_table(), app, "session_send",
                                        commands::Json{{"text", "hello"}});
  ASSERT_TRUE(sent) << sent.error();
  const std::string sid = (*sent)["sessionId"];
  ASSERT_EQ(folding_seen.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(road->state_of(sid)["state"], "ready");
  EXPECT_TRUE(api->session_is_busy(sid));
  fold->go.set_value();
  EXPECT_TRUE(vorrel::testing::eventually([&] { return busy_at_end->load() != -1; }));
  EXPECT_EQ(busy_at_end->load(), 0);
  EXPECT_FALSE(api->session_is_busy(sid));
  release_agents();
}

}  // namespace
}  // namespace vorrel::services
