#include "app/usage.hpp"

#include <array>
#include <string_view>

namespace vorrel::lib {

namespace {

constexpr std::array<std::string_view, 3> kTakesValue = {"--session-send", "--prompt",
                                                         "--prompt-file"};

bool takes_value(std::string_view a) {
  for (auto o : kTakesValue)
    if (a == o) return true;
  return false;
}

}  // namespace

bool wants_usage(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") return true;
    if (takes_value(args[i])) ++i;
  }
  return false;
}

std::string usage_text() {
  return R"(Usage: vorrel-app [options]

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
