#pragma once
// The host application as a test's child: the one way the suites start it. It goes through
// setpriv(1) with a parent-death signal, so that it is killed when the test process dies, however
// it dies (by SIGKILL too). The signal comes when the thread that started it ends: start it from
// the test's own thread.
#include <unistd.h>

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/process.hpp"

namespace vorrel::testing {

inline core::process::Command dies_with_the_test(core::process::Command command) {
  constexpr const char* kSetpriv = "/usr/bin/setpriv";
  if (::access(kSetpriv, X_OK) != 0) return command;
  command.args.insert(command.args.begin(), {"--pdeathsig", "KILL", "--", command.program});
  command.program = kSetpriv;
  return command;
}

#ifdef VORREL_APP_BIN

using AppEnv = std::vector<std::pair<std::string, std::optional<std::string>>>;

// What starts the application with `args`, the variables of `env` set (a value) or removed
// (nothing) over the test's own; `wrapper` (a program and its arguments) runs it, when given.
inline core::process::Command app_command(std::vector<std::string> args, AppEnv env = {},
                                          std::vector<std::string> wrapper = {}) {
  wrapper.push_back(VORREL_APP_BIN);
  wrapper.insert(wrapper.end(), args.begin(), args.end());
  core::process::Command command{.program = wrapper.front(), .env = std::move(env)};
  command.args.assign(wrapper.begin() + 1, wrapper.end());
  return dies_with_the_test(std::move(command));
}

// The same as one argument list (the program first), for runners that take one.
inline std::vector<std::string> app_argv(std::vector<std::string> args) {
  auto command = app_command(std::move(args));
  command.args.insert(command.args.begin(), command.program);
  return command.args;
}

// The application started as a child; stdin, stdout and stderr are /dev/null unless asked for.
inline std::expected<core::process::Child, std::string> spawn_app(
    std::vector<std::string> args, AppEnv env = {},
    core::process::SpawnOptions stdio = {.in = core::process::Stdio::Null,
                                         .out = core::process::Stdio::Null,
                                         .err = core::process::Stdio::Null},
    std::vector<std::string> wrapper = {}) {
  return core::process::spawn(app_command(std::move(args), std::move(env), std::move(wrapper)),
                              stdio);
}

// The application run to its end.
inline std::expected<core::process::Output, std::string> run_app(
    std::vector<std::string> args, AppEnv env = {}, const core::process::RunOptions& options = {}) {
  return core::process::run(app_command(std::move(args), std::move(env)), options);
}

#endif

}  // namespace vorrel::testing
