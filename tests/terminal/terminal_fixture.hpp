/*
 * Runs terminal commands through a command table on a live runtime and turns the events they emit
 * into something a test can block on. A subscriber set up before each test appends every event to
 * one mutex-guarded list and wakes the waiters. The wait and read helpers rescan that list by
 * session id, so an event that arrived before the wait began still counts. Sessions started
 * through the spawn helper are remembered, then killed and awaited at teardown.
 */
#pragma once
// The terminal commands on a real runtime with the stand-ins first on PATH, and the
// "terminal://" events they send, waited for by session.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "support/standin_env.hpp"
#include "terminal/short_temp_dir.hpp"

namespace vorrel::pty_host::testing {

using namespace std::chrono_literals;

class TerminalTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    standin.set_env("SHELL", "/bin/bash");
    standin.set_env("PS1", "$ ");
    commands::register_terminal_commands(table);
    // The callback can run on another thread, hence the lock. Waits for text and for exits share
    // one condition variable, so all waiters are woken and each checks its own predicate.
    emitter.subscribe([this](const core::Event& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
      changed.notify_all();
    });
  }
  void TearDown() override {
    // All sessions are killed before the first wait, so they shut down side by side. The waits
    // also matter for lifetime: the list, condition variable and mutex are destroyed before the
    // emitter and runtime, and a late event would reach them through the callback.
    for (const auto& id : spawned) call("terminal_pty_kill", {{"sessionId", id}});
    for (const auto& id : spawned) wait_exit(id, 5s);
  }

  commands::Result call(std::string name, commands::Json payload = commands::Json::object()) {
    return commands::invoke_and_wait(table, app, std::move(name), std::move(payload));
  }
  commands::Json spawn(commands::Json payload = commands::Json::object()) {
    auto got = call("terminal_pty_spawn", std::move(payload));
    EXPECT_TRUE(got) << (got ? "" : got.error());
    if (!got) return {};
    // Teardown sees only ids recorded here; a session started directly through call() must be
    // added by the test.
    spawned.push_back((*got)["sessionId"].get<std::string>());
    return *got;
  }
  void type(const std::string& id, const std::string& text) {
    auto got = call("terminal_pty_write", {{"sessionId", id}, {"data", text}});
    // A failed ASSERT returns from this helper only, and the calling test goes on.
    ASSERT_TRUE(got) << got.error();
  }

  // Everything the session printed so far.
  std::string output(const std::string& id) {
    std::lock_guard lock(mutex);
    return output_locked(id);
  }
  // Waits until the output holds `text` `times` times; the output either way.
  std::string wait_output(const std::string& id, const std::string& text,
                          std::chrono::milliseconds limit = 10s, int times = 1) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, limit, [&] {
      auto out = output_locked(id);
      int seen = 0;
      // Stepping by one character counts overlapping matches too: "aa" is seen twice in "aaa".
      for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++seen;
      return seen >= times;
    });
    return output_locked(id);
  }
  // The exit event's `code` (JSON null when none was known); nothing when no exit came.
  std::optional<nlohmann::json> wait_exit(const std::string& id,
                                          std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex);
    std::optional<nlohmann::json> code;
    changed.wait_for(lock, limit, [&] {
      for (const auto& e : events)
        if (e.name == "terminal://exit" && e.payload["sessionId"] == id) code = e.payload["code"];
      // A JSON null code still fills the optional, which keeps an exit without a known code apart
      // from a timeout.
      return code.has_value();
    });
    return code;
  }
  std::vector<core::Event> data_events(const std::string& id) {
    std::lock_guard lock(mutex);
    std::vector<core::Event> out;
    for (const auto& e : events)
      if (e.name == "terminal://data" && e.payload["sessionId"] == id) out.push_back(e);
    return out;
  }

  core::Runtime runtime{{.workers = 2, .blocking_threads = 4}};
  core::StateRegistry states;
  core::Emitter emitter;
  // Members are built in declaration order, so the three objects passed in must stay above this
  // one.
  App app{runtime, states, emitter};
  commands::CommandTable table;
  std::vector<std::string> spawned;

 private:
  // The caller must hold the mutex. It is not recursive, so a wait predicate calling output()
  // instead would lock it twice.
  std::string output_locked(const std::string& id) {
    std::string out;
    for (const auto& e : events)
      if (e.name == "terminal://data" && e.payload["sessionId"] == id)
        out += e.payload["data"].get<std::string>();
    return out;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<core::Event> events;
};

}  // namespace vorrel::pty_host::testing
