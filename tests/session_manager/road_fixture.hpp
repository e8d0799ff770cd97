#pragma once
// The session harness over stand-in agents: each opened session has its own agent process, its
// agent session open and its events routed by the road through the production pump.
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "acp_client/handshake.hpp"
#include "acp_client/session_open.hpp"
#include "acp_client/spawn.hpp"
#include "core/app.hpp"
#include "core/emitter.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "session_manager/routing/router.hpp"
#include "session_manager/turn/send_road.hpp"
#include "store/journal_book.hpp"
#include "store/sessions_index.hpp"
#include "support/session_harness.hpp"
#include "support/standin_env.hpp"
#include "support/temp_guard.hpp"

namespace vorrel::session_manager {

using namespace std::chrono_literals;

using vorrel::testing::eventually;

class RoadTest : public vorrel::testing::StandinTest, public vorrel::testing::SessionHarness {
 protected:
  void SetUp() override {
    // The road writes journals, leases and the index, and deletes chats, in the data root: all of
    // it must be this test's own.
    ASSERT_TRUE(vorrel::testing::path_under(store::app_data_root(), standin.root()));
    store::journal_book::use_runtime(runtime);
  }
  void TearDown() override {
    run(manager->stop_all_agents());
    for (auto& agent : agents) run(acp_client::kill_agent(agent));
    // The agents' readers let go of them before the runtime goes away: a connection whose last
    // owner is a task destroyed with the runtime would signal a channel already torn down.
    for (auto& agent : agents) eventually([&] { return agent.use_count() == 1; }, 5s);
    agents.clear();
    store::journal_book::close_all();
    store::journal_book::set_scheduler({});
  }
  // A session with a fresh stand-in agent whose agent session is open, its events routed by the
  // road under `key`.
  using Opened = vorrel::testing::RoutedSession;
  Opened open_session(const std::string& key) {
    auto opened = vorrel::testing::open_routed_session(*this, standin.root(), key);
    agents.push_back(opened.agent);
    return opened;
  }
  std::string connect_live() {
    auto opened = open_session("k1");
    const std::string id = opened.record.session_id;
    manager->set_live_record(std::move(opened.record));
    return id;
  }
  std::string park(const std::string& key) {
    auto opened = open_session(key);
    const auto& r = opened.record;
    ParkedAgent p;
    p.session_id = r.session_id;
    p.meta = r.meta;
    p.agent_session_id = r.meta.agent_session_id;
    p.process_key = key;
    p.agent = opened.agent;
    manager->with_parked([&](ParkedAgents& pa) { pa.insert(r.session_id, std::move(p)); });
    return r.session_id;
  }
  // A session of the process `key` and the agent session `agent_session_id` with a prompt
  // running (turn "turn-1", reply "m-1"), as the live or a background one; no agent process
  // unless `agent` is given.
  std::string place_running_session(const std::string& key, const std::string& agent_session_id,
                                    bool background, AgentHandle agent = nullptr) {
    auto row = store::create_session(std::nullopt, "chat", false);
    EXPECT_TRUE(row);
    if (!row) throw std::runtime_error(row.error());
    row->agent_session_id = agent_session_id;
    auto record = SessionRecord::for_row(*row);
    record.process_key = key;
    record.agent = std::move(agent);
    record.state = TurnState::Streaming;
    record.prompt_in_flight = true;
    record.prompt_submitted = true;
    record.turn_id = "turn-1";
    record.streaming_message_id = "m-1";
    const std::string id = record.session_id;
    if (background)
      (void)manager->put_background(std::move(record));
    else
      manager->set_live_record(std::move(record));
    return id;
  }
  // A state seen after the turn began streaming.
  bool state_seen(const std::string& state) {
    bool streaming = false;
    for (auto& e : named("session://state")) {
      const std::string s = e.payload.value("state", "");
      if (streaming && s == state) return true;
      streaming = streaming || s == "streaming";
    }
    return false;
  }
  std::vector<std::string> prompts_received() {
    std::vector<std::string> out;
    for (auto& m : standin.received_messages())
      if (m.value("method", "") == "session/prompt")
        out.push_back(m["params"]["prompt"][0].value("text", ""));
    return out;
  }

  std::vector<AgentHandle> agents;
};

}  // namespace vorrel::session_manager
