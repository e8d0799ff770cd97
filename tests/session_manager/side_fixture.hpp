// The fixture of the session side commands' suites: the agent fixture with a send road whose
// router pumps the agents' events, the side command family in a table, sessions opened on real
// stand-in agents, and the readers of rows, journals and the agent's transcript.
#pragma once

#include <gtest/gtest.h>

#include "acp_client/handshake.hpp"
#include "acp_client/session_open.hpp"
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "session_manager/agent_fixture.hpp"
#include "session_manager/routing/router.hpp"
#include "session_manager/turn/send_road.hpp"
#include "store/journal_book.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_manager::testing_support {

class SideFixture : public AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    states.manage(road);
    store::journal_book::use_runtime(runtime);
    commands::register_session_side_commands(table);
  }
  void TearDown() override {
    AgentFixture::TearDown();
    // The pumps let go of their agents before the runtime goes away.
    for (auto& agent : pumped) eventually([&] { return agent.use_count() == 1; }, 5s);
    pumped.clear();
    store::journal_book::close_all();
    store::journal_book::set_scheduler({});
  }

  // A session row and a record on `agent` whose agent session is "agent-{id}" (state ready).
  SessionRecord stored_record(const std::string& id, const Agent& agent, std::string key) {
    store::SessionMeta row;
    row.id = id;
    row.title = "chat " + id;
    row.agent_session_id = "agent-" + id;
    EXPECT_TRUE(store::upsert_session_meta(row));
    auto r = record(id, agent, std::move(key));
    r.meta = row;
    return r;
  }

  // A new session on a fresh agent whose agent session is open, its events routed by the road.
  SessionRecord open_session(const std::string& key) {
    auto row = store::create_session(std::nullopt, "New chat", false);
    EXPECT_TRUE(row);
    auto agent = spawn_agent();
    acp_client::AccountHooks hooks;
    hooks.read_cli_profile = [] { return acp_client::CliProfile{}; };
    auto opened = run(acp_client::handshake_and_open(agent.handle, std::nullopt, false, hooks));
    EXPECT_TRUE(opened);
    row->agent_session_id = opened->session_id;
    EXPECT_TRUE(store::upsert_session_meta(*row));
    auto r = SessionRecord::for_row(*row);
    r.agent = agent.handle;
    r.process_key = key;
    r.state = TurnState::Ready;
    auto rx = std::make_shared<acp_client::EventReceiver>(std::move(receivers.back()));
    receivers.pop_back();
    pumped.push_back(agent.handle);
    runtime.spawn(
        "pump", [this, key, rx] { return events::run_event_pump(road, app, key, std::move(*rx)); });
    return r;
  }

  commands::Result call(std::string name, commands::Json payload = commands::Json::object()) {
    return commands::invoke_and_wait(table, app, std::move(name), std::move(payload));
  }

  std::vector<nlohmann::json> received(std::string_view method) {
    std::vector<nlohmann::json> out;
    for (auto& m : standin.received_messages())
      if (m.value("method", "") == method) out.push_back(m);
    return out;
  }

  static std::optional<store::SessionMeta> row_of(const std::string& id) {
    for (auto& row : store::load_sessions_index())
      if (row.id == id) return row;
    return std::nullopt;
  }

  // The journal as (role, content, marker) rows.
  static std::vector<std::tuple<std::string, std::string, std::string>> journal_rows(
      const std::string& id) {
    std::vector<std::tuple<std::string, std::string, std::string>> out;
    for (auto& m : store::load_messages(id))
      out.emplace_back(m.role, m.content, m.marker.value_or(""));
    return out;
  }

  commands::CommandTable table;
  std::vector<AgentHandle> pumped;
};

}  // namespace vorrel::session_manager::testing_support
