#pragma once
// The one harness of the session tests: a small runtime, an App with its registry and emitter, a
// session manager with its send road, a recorder of everything emitted, one `eventually`, and
// sessions whose agent events reach the road through the production event pump.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "acp_client/event.hpp"
#include "acp_client/handshake.hpp"
#include "acp_client/session_open.hpp"
#include "acp_client/spawn.hpp"
#include "core/app.hpp"
#include "core/emitter.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "session_manager/routing/router.hpp"
#include "session_manager/turn/send_road.hpp"
#include "store/sessions_index.hpp"
#include "support/eventually.hpp"
#include "support/standin_env.hpp"

namespace vorrel::testing {

class SessionHarness {
 public:
  SessionHarness() {
    emitter.subscribe([this](const core::Event& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
    });
  }
  // The runtime's threads end before what they use goes: the members below are destroyed in
  // reverse order, the emitter, the app and the road before the runtime declared first.
  ~SessionHarness() { runtime.stop(); }
  SessionHarness(const SessionHarness&) = delete;
  SessionHarness& operator=(const SessionHarness&) = delete;

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future)
        .get();
  }

  // A channel whose events reach the road through the production event pump under `key`, as
  // an agent process's would; the pump ends when the returned sender is dropped.
  acp_client::EventSender pump(const std::string& key) {
    auto [tx, rx] = acp_client::make_event_channel(runtime.executor());
    auto receiver = std::make_shared<acp_client::EventReceiver>(std::move(rx));
    runtime.spawn("pump", [road = road, &app = app, key, receiver] {
      return session_manager::events::run_event_pump(road, app, key, std::move(*receiver));
    });
    return tx;
  }

  // Everything emitted so far, in order, and the events of one name.
  std::vector<core::Event> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::vector<core::Event> named(std::string_view name) {
    std::vector<core::Event> out;
    for (auto& e : snapshot())
      if (e.name == name) out.push_back(e);
    return out;
  }

  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  std::shared_ptr<session_manager::SessionManager> manager =
      session_manager::SessionManager::create();
  std::shared_ptr<session_manager::SendRoad> road = session_manager::SendRoad::create(manager);
  std::mutex mutex;
  std::vector<core::Event> events;
};

struct RoutedSession {
  session_manager::SessionRecord record;
  session_manager::AgentHandle agent;
};

// A stored chat with a fresh stand-in agent whose agent session is open and whose events reach
// `road` through the production event pump under `key`. The record is Ready and not yet in any
// slot of the manager.
inline RoutedSession open_routed_session(core::Runtime& runtime, App& app,
                                         std::shared_ptr<session_manager::SendRoad> road,
                                         const std::filesystem::path& standin_root,
                                         const std::string& key) {
  auto await = [&](auto task) {
    return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future)
        .get();
  };
  auto row = store::create_session(std::nullopt, "chat", false);
  EXPECT_TRUE(row);
  auto spawned = await(acp_client::spawn_agent(
      runtime.executor(), (standins_dir() / "vorrel").string(), standin_root.string(), {}, {}));
  EXPECT_TRUE(spawned);
  acp_client::AccountHooks hooks;
  hooks.read_cli_profile = [] { return acp_client::CliProfile{}; };
  auto opened =
      await(acp_client::handshake_and_open(spawned->connection, std::nullopt, false, hooks));
  EXPECT_TRUE(opened);
  row->agent_session_id = opened->session_id;
  auto record = session_manager::SessionRecord::for_row(*row);
  record.agent = spawned->connection;
  record.process_key = key;
  record.state = session_manager::TurnState::Ready;
  auto rx = std::make_shared<acp_client::EventReceiver>(std::move(spawned->events));
  runtime.spawn("pump", [road, &app, key, rx] {
    return session_manager::events::run_event_pump(road, app, key, std::move(*rx));
  });
  return {std::move(record), spawned->connection};
}

inline RoutedSession open_routed_session(SessionHarness& h,
                                         const std::filesystem::path& standin_root,
                                         const std::string& key) {
  return open_routed_session(h.runtime, h.app, h.road, standin_root, key);
}

}  // namespace vorrel::testing
