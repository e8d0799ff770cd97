// Work a command starts and leaves running after it answered ends with the application that
// started it: once the application is gone, nothing of that work reaches it any more.
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/emitter.hpp"
#include "pty_host/sessions.hpp"
#include "support/env_edit.hpp"

namespace vorrel::commands {
namespace {

using namespace std::chrono_literals;

// Waits at most `limit` for `done`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(AppTeardownTest, ATerminalIsHungUpWhenItsApplicationGoes) {
  vorrel::testing::ScopedEnv env;
  env.set("SHELL", "/bin/sh");
  std::string id;
  pid_t pid = 0;
  {
    core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
    core::StateRegistry states;
    core::Emitter emitter;
    App app{runtime, states, emitter};
    auto got = invoke_and_wait(command_table(), app, "terminal_pty_spawn", Json::object());
    ASSERT_TRUE(got) << got.error();
    id = (*got)["sessionId"].get<std::string>();
    const auto shell = pty_host::session_pid(id);
    ASSERT_TRUE(shell);
    pid = *shell;
    runtime.stop();
  }
  // A terminal left running would read this, print it, and tell it to the emitter that is gone.
  (void)pty_host::write_session(id, "echo still-here\n");
  EXPECT_TRUE(eventually([&] { return !pty_host::session_registered(id); }))
      << "the terminal outlived its application";
  EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0; })) << "its shell still runs";
  if (pty_host::session_registered(id)) (void)pty_host::kill_session(id);
}

// What holds a link in place of the emitter tells while the emitter lives and nothing after; the
// link says at once that the emitter went.
TEST(AppTeardownTest, ALinkTellsNothingOnceItsEmitterIsGone) {
  auto told = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<core::EmitterLink> link;
  {
    core::Emitter emitter;
    emitter.subscribe([told](const core::Event&) { ++*told; });
    link = emitter.link();
    EXPECT_TRUE(link->emit(core::events::kTerminalExit, {.session_id = "t", .code = 0}));
    EXPECT_EQ(told->load(), 1);
  }
  EXPECT_FALSE(link->alive());
  EXPECT_FALSE(link->emit(core::events::kTerminalExit, {.session_id = "t", .code = 0}));
  pollfd cut{link->cut_fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&cut, 1, 0), 1);
}

}  // namespace
}  // namespace vorrel::commands
