#pragma once
// The application handle that commands, tasks and callbacks are given: the runtime, the managed
// states, the event emitter and (once one runs) the shell.
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "core/emitter.hpp"
#include "core/runtime.hpp"
#include "core/shell_seat.hpp"
#include "core/state_registry.hpp"

namespace vorrel {

class App;

// A handle on the application for work that may run on after it ends (a detached job, a thread
// of its own): while the application runs, `with` lends it to `use`; once it has ended nothing
// is lent and the answer is false. A use is short (an event, a look-up, a post to the runtime):
// the end waits for the uses that run.
class AppLink {
 public:
  explicit AppLink(App* app) : app_(app) {}
  AppLink(const AppLink&) = delete;
  AppLink& operator=(const AppLink&) = delete;

  template <class F>
  bool with(F&& use) {
    std::shared_lock lock(mutex_);
    if (!app_) return false;
    std::forward<F>(use)(*app_);
    return true;
  }
  bool alive() const {
    std::shared_lock lock(mutex_);
    return app_ != nullptr;
  }

 private:
  friend class App;
  void cut() {
    std::unique_lock lock(mutex_);
    app_ = nullptr;
  }

  mutable std::shared_mutex mutex_;
  App* app_;
};

class App {
 public:
  App(core::Runtime& runtime, core::StateRegistry& states, core::Emitter& emitter)
      : runtime_(runtime), states_(states), emitter_(emitter) {}
  ~App() { end(); }
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // What work that may outlive the application holds in place of a reference to it.
  std::shared_ptr<AppLink> link() const { return link_; }
  // The application ends for the work holding its link: waits for a use that runs, then lends
  // itself no more. Called before the runtime and the states it refers to go.
  void end() { link_->cut(); }

  core::Runtime& runtime() { return runtime_; }
  core::StateRegistry& states() { return states_; }
  core::Emitter& emitter() { return emitter_; }

  core::ShellSeat* shell_seat() { return shell_; }
  void attach_shell(core::ShellSeat* shell) { shell_ = shell; }

  // Ends the event loop with this status (the shell's exit request). Before a shell is
  // attached the hook set by the start-up spine runs.
  void request_exit(int status) {
    if (exit_hook_) exit_hook_(status);
  }
  void set_exit_hook(std::function<void(int)> hook) { exit_hook_ = std::move(hook); }

 private:
  core::Runtime& runtime_;
  core::StateRegistry& states_;
  core::Emitter& emitter_;
  core::ShellSeat* shell_ = nullptr;
  std::function<void(int)> exit_hook_;
  std::shared_ptr<AppLink> link_ = std::make_shared<AppLink>(this);
};

}  // namespace vorrel
