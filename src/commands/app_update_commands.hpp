#pragma once
// The in-app updater's status.
#include <string_view>

#include "core/command_types.hpp"
#include "core/results/diagnostics.hpp"

namespace vorrel::commands {

// The fixed status: supported, enabled, the "silent" channel and the release feed address.
core::records::UpdaterStatus updater_status_record(std::string_view endpoint);
Json updater_status_json(std::string_view endpoint);

}  // namespace vorrel::commands
