#pragma once
// The application handle that commands, tasks and callbacks are given: the runtime, the managed
// states, the event emitter and (once one runs) the shell.
#include <functional>

#include "core/emitter.hpp"
#include "core/runtime.hpp"
#include "core/shell_seat.hpp"
#include "core/state_registry.hpp"

namespace vorrel {

class App {
 public:
  App(core::Runtime& runtime, core::StateRegistry& states, core::Emitter& emitter)
      : runtime_(runtime), states_(states), emitter_(emitter) {}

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
};

}  // namespace vorrel
