#pragma once
// Skin imports that arrive with the launch: "vorrel:" / "vorrel-app:" links and skin pack paths
// on the command line, launch URLs, and deep links delivered while running.
#include <string>
#include <vector>

#include "skins/skin_deeplink.hpp"

namespace vorrel {
class App;
}

namespace vorrel::lib {

enum class TakeOutcome { Taken, None, Skipped };

void handle_skin_link(App& app, const std::string& url);
// Puts the import into the pending slot and announces it with "skin://import-pending".
void emit_import_pending(App& app, skin_deeplink::PendingSkinImport import);
// The last import named by the arguments (none in the due-schedules mode).
TakeOutcome take_skin_import_from_args(App& app, const std::vector<std::string>& args);
// Handles the launch arguments and URLs and every deep link that arrives later.
void take_launch_imports(App& app, const std::vector<std::string>& args);

}  // namespace vorrel::lib
