#include "app/usage.hpp"

#include <array>
#include <cstdlib>
#include <string_view>

#include "core/text.hpp"
#include "platform/shell.hpp"

namespace vorrel::lib {

namespace {

constexpr std::array<std::string_view, 3> kTakesValue = {"--session-send", "--prompt",
                                                         "--prompt-file"};

bool takes_value(std::string_view a) {
  for (auto o : kTakesValue)
    if (a == o) return true;
  return false;
}

constexpr std::string_view kUsageLine = "Usage: vorrel-app [options]";

// The options a desktop start takes. The session API's companions start the desktop when neither
// --sessions nor --session-send is given, so they are taken here too (with their value).
enum class Takes { Nothing, NextWord, ShellName };
struct LaunchOption {
  std::string_view name;
  Takes takes;
};
constexpr std::array<LaunchOption, 9> kLaunchOptions = {{
    {"--help", Takes::Nothing},
    {"-h", Takes::Nothing},
    {"--shell", Takes::ShellName},
    {"--start-in-tray", Takes::Nothing},
    {"--fire-due-schedules", Takes::Nothing},
    {"--prompt", Takes::NextWord},
    {"--prompt-file", Takes::NextWord},
    {"--idempotency-key", Takes::NextWord},
    {"--include-archived", Takes::Nothing},
}};

const LaunchOption* launch_option(std::string_view name) {
  for (const auto& o : kLaunchOptions)
    if (o.name == name) return &o;
  return nullptr;
}

// The session API's reading of a value: the next word, unless it is itself an option.
bool is_value_word(const std::string& word) {
  return !(word.size() > 1 && word.starts_with("--"));
}

std::string quoted(std::string_view text) {
  return "'" + core::text::lossy_utf8(text) + "'";
}

// What is wrong with the option `arg` (the name and, after '=', its value), or nothing.
std::optional<std::string> option_problem(std::string_view arg) {
  const auto eq = arg.find('=');
  const auto name = arg.substr(0, eq);
  const auto* option = launch_option(name);
  if (!option) return "unknown option " + quoted(arg);
  const bool joined = eq != std::string_view::npos;
  if (option->takes == Takes::ShellName) {
    if (!joined) return "--shell needs its value after '=': --shell=gtk or --shell=headless";
    if (auto named = platform::backend_named(arg.substr(eq + 1)); !named)
      return "--shell: " + named.error();
    return std::nullopt;
  }
  if (joined) return std::string(name) + " takes no value after '='";
  return std::nullopt;
}

}  // namespace

bool wants_usage(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") return true;
    if (takes_value(args[i])) ++i;
  }
  return false;
}

std::string_view usage_line() {
  return kUsageLine;
}

namespace {

// What is wrong with the shell named in the environment, or nothing: an unknown name is refused as
// the option's is, not passed over for another shell. The option, when given, chooses instead.
std::optional<std::string> shell_variable_problem(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size() && args[i] != "--"; ++i)
    if (args[i].starts_with("--shell=")) return std::nullopt;
  const char* name = std::getenv("VORREL_SHELL");
  if (!name || !*name) return std::nullopt;
  if (auto named = platform::backend_named(name); !named) return "VORREL_SHELL: " + named.error();
  return std::nullopt;
}

}  // namespace

std::optional<std::string> launch_args_problem(const std::vector<std::string>& args) {
  if (auto problem = shell_variable_problem(args)) return problem;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto& arg = args[i];
    if (arg == "--") return std::nullopt;  // words only from here on
    if (arg.size() < 2 || !arg.starts_with('-')) continue;
    if (auto problem = option_problem(arg)) return problem;
    const auto* option = launch_option(arg);
    if (option && option->takes == Takes::NextWord && i + 1 < args.size() &&
        is_value_word(args[i + 1]))
      ++i;
  }
  return std::nullopt;
}

std::string usage_text() {
  return std::string(kUsageLine) + R"(

Starts the Vorrel workbench: a GTK window when a display is available, otherwise headless,
serving the same page on 127.0.0.1 and printing the link to open. One instance runs per data
root; a second launch hands its arguments to the first and ends.

Options:
  --shell=gtk|headless         choose the shell (also VORREL_SHELL)
  --start-in-tray              start with the window hidden in the tray
  --fire-due-schedules         fire the automations that are due once, then exit
  --sessions [--include-archived]
                               list the sessions of the running application and exit
  --session-send <session-id> (--prompt <text> | --prompt-file <path or ->)
                               send a message to a session of the running application and exit
  -h, --help                   show this text and exit

Environment:
  VORREL_APP_HOME              data root (default $XDG_DATA_HOME/zuz.urorazadi.vorrel-app)
  VORREL_APP_LOG               log filter directives, such as debug or vorrel_app_lib::store=trace
  VORREL_CONTROL_SOCKET        path of the headless shell's control socket
)";
}

}  // namespace vorrel::lib
