#pragma once
// Canonical form of a settings record sent by the front end, applied before it is saved.
#include <expected>
#include <string>
#include <string_view>

#include "settings/record.hpp"

namespace vorrel::settings {

// The `backgroundWaitPolicy` values: any spelling the front end or an older file used.
enum class BackgroundWaitMode { Wait, NoWait, Timeout };
BackgroundWaitMode parse_background_wait_mode(std::string_view text);

}  // namespace vorrel::settings

namespace vorrel::settings {

inline constexpr std::size_t kMaxAgentsJsonBytes = 65536;

// Tool lists split at commas, trimmed, de-duplicated; profile path single-line; agents JSON
// compacted (the only failure); background wait, compaction, ledger retention and to-do gate
// values brought into their accepted ranges.
std::expected<void, std::string> normalize_incoming_settings(vorrel::settings::AppSettings& s);

}  // namespace vorrel::settings
