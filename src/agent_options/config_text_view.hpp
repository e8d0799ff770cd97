#pragma once
// The whole `config.toml` of the live agent home as read-only text, with secret-looking values
// and the application's own stored keys masked, and the list of its table headers.
#include <string>
#include <string_view>

#include "core/command_types.hpp"
#include "core/results/agent_setup.hpp"

namespace vorrel::agent_config_view {

inline constexpr std::size_t kViewerCap = 524288;

core::records::AgentConfigText read_config_text(std::string_view session_data_mode);

// One line of the file with secret-looking values masked.
std::string redact_text_line(const std::string& line);

}  // namespace vorrel::agent_config_view
