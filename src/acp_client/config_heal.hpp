#pragma once
// Repair of keys assigned twice in one table of the app's agent-home `config.toml` (the agent
// may refuse to start on such a file): the last assignment is kept, after a backup copy. The
// file is read and written through the agent-home config editor.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorrel::acp_client {

inline constexpr std::size_t MAX_DUPLICATE_EXAMPLES = 8;

struct DuplicateKeyScan {
  std::size_t repeats = 0;
  std::vector<std::string> examples;
};

DuplicateKeyScan scan_duplicate_config_keys(std::string_view text);

struct ConfigHealOutcome {
  // "ok", "missing", "empty", "dedupe_noop", "healed", "path_refused", or "multiline_skipped"
  // (a file with values spanning lines is never rewritten line by line).
  std::string kind;
  std::filesystem::path path, backup;
  std::size_t removed = 0;
};

std::expected<ConfigHealOutcome, std::string> heal_agent_home_config(
    std::string_view effective_mode);
// The same on an explicit file (the path lookup done by the caller).
std::expected<ConfigHealOutcome, std::string> heal_config_file(const std::filesystem::path& path);

}  // namespace vorrel::acp_client
