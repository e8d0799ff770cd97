#pragma once
// What the shell reports to the application: window, menu and tray events, a second launch,
// and the run events (reopen, exit).
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace vorrel {
class App;
}

namespace vorrel::lib {

// The handlers the shell runs: setup and every event callback.
platform::Handlers shell_handlers(App& app, const std::vector<std::string>& args);
// What the event loop does at exit: the record says the host shut down cleanly.
void on_exit(App& app);

}  // namespace vorrel::lib
