// Helpers for the protocol client's tests: a runtime to run coroutines on, event collection
// and a stand-in agent started over pipes.
#pragma once

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "acp_client/connection.hpp"
#include "acp_client/event.hpp"
#include "acp_client/handshake.hpp"
#include "acp_client/spawn.hpp"
#include "core/runtime.hpp"
#include "support/standin_env.hpp"

namespace vorrel::acp_client::test {

using Json = nlohmann::json;
using namespace std::chrono_literals;

inline core::Runtime& runtime() {
  static core::Runtime rt(core::Runtime::Options{4, 4});
  return rt;
}

// Runs the coroutine on the shared runtime and waits for its result.
template <class T>
T run(boost::asio::awaitable<T> task) {
  auto future =
      boost::asio::co_spawn(runtime().executor(), std::move(task), boost::asio::use_future);
  return future.get();
}
inline void run(boost::asio::awaitable<void> task) {
  auto future =
      boost::asio::co_spawn(runtime().executor(), std::move(task), boost::asio::use_future);
  future.get();
}

// Waits (up to `limit`) for the first event of type T, collecting everything before it.
template <class T>
std::optional<AgentEvent> wait_event(const EventReceiver& rx,
                                     std::vector<AgentEvent>* seen = nullptr,
                                     std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto e = rx.recv_for(100ms);
    if (!e) continue;
    bool match = e->as<T>() != nullptr;
    if (seen) seen->push_back(*e);
    if (match) return e;
  }
  return std::nullopt;
}

inline std::string standin_cli() {
  return (testing::standins_dir() / "vorrel").string();
}

// Spawns the stand-in agent locally with default settings (plus `settings`).
inline SpawnedAgent spawn_standin(const std::string& cwd, SpawnOptions options = {},
                                  SpawnSettings settings = {},
                                  SpawnHooks hooks = default_spawn_hooks()) {
  auto spawned = run(spawn_agent(runtime().executor(), standin_cli(), cwd, std::move(options),
                                 std::move(settings), std::move(hooks)));
  if (!spawned) throw std::runtime_error(spawned.error().message);
  return std::move(*spawned);
}

inline AccountHooks signed_out() {
  AccountHooks hooks;
  hooks.read_cli_profile = [] { return CliProfile{}; };
  return hooks;
}

}  // namespace vorrel::acp_client::test
