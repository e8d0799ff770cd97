#pragma once
// A stored chat with a fresh stand-in agent whose agent session is open and whose events are
// routed by a send road: the start of every end-to-end turn test.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "acp_client/handshake.hpp"
#include "acp_client/session_open.hpp"
#include "acp_client/spawn.hpp"
#include "core/app.hpp"
#include "core/runtime.hpp"
#include "session_manager/router.hpp"
#include "session_manager/send.hpp"
#include "store/sessions_index.hpp"
#include "support/standin_env.hpp"

namespace vorrel::session_manager::testing_support {

struct RoutedSession {
  SessionRecord record;
  AgentHandle agent;
};

// The record is Ready under `key` and not yet in any slot of the manager.
inline RoutedSession open_routed_session(core::Runtime& runtime, App& app,
                                         std::shared_ptr<SendRoad> road,
                                         const std::filesystem::path& standin_root,
                                         const std::string& key) {
  auto await = [&](auto task) {
    return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future)
        .get();
  };
  auto row = store::create_session(std::nullopt, "chat", false);
  EXPECT_TRUE(row);
  auto spawned = await(acp_client::spawn_agent(
      runtime.executor(), (vorrel::testing::standins_dir() / "vorrel").string(),
      standin_root.string(), {}, {}));
  EXPECT_TRUE(spawned);
  acp_client::AccountHooks hooks;
  hooks.read_cli_profile = [] { return acp_client::CliProfile{}; };
  auto opened =
      await(acp_client::handshake_and_open(spawned->connection, std::nullopt, false, hooks));
  EXPECT_TRUE(opened);
  row->agent_session_id = opened->session_id;
  auto record = SessionRecord::for_row(*row);
  record.agent = spawned->connection;
  record.process_key = key;
  record.state = TurnState::Ready;
  auto rx = std::make_shared<acp_client::EventReceiver>(std::move(spawned->events));
  runtime.spawn("pump", [road, &app, key, rx] {
    return events::run_event_pump(road, app, key, std::move(*rx));
  });
  return {std::move(record), spawned->connection};
}

}  // namespace vorrel::session_manager::testing_support
