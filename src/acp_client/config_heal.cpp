#include "acp_client/config_heal.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "agent_cli/agent_home_config.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "store/atomic.hpp"

namespace vorrel::acp_client {

namespace fs = std::filesystem;
using agent_home_config::TableScope;

namespace {

using KeyLines = std::map<std::pair<std::string, std::string>, std::size_t>;

// The lines without every assignment that a later one of the same key in the same table
// overrides; `removed` counts them.
std::vector<std::string> keep_last_assignments(const std::vector<std::string>& lines,
                                               std::size_t& removed) {
  KeyLines last;
  {
    TableScope scope;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (auto key = scope.step(lines[i])) last[{scope.current(), *key}] = i;
  }
  std::vector<std::string> kept;
  TableScope scope;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto key = scope.step(lines[i]);
    if (key && last[{scope.current(), *key}] != i) {
      ++removed;
      continue;
    }
    kept.push_back(lines[i]);
  }
  return kept;
}

std::string joined_examples(const DuplicateKeyScan& scan, std::string_view separator) {
  std::string out;
  for (const auto& e : scan.examples) out += (out.empty() ? "" : std::string(separator)) + e;
  return out;
}

fs::path backup_path(const fs::path& path) {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(core::clock().now().time_since_epoch())
          .count();
  return path.parent_path() / fmt::format("config.toml.bak-heal-{}", secs < 0 ? 0 : secs);
}

// One heal of a file's text, run by the editor under the file's store lock. The text it returns
// is written back; on any refusal that is the text as it was.
struct Heal {
  const fs::path& path;
  ConfigHealOutcome outcome{"ok", path, {}, 0};
  std::optional<std::string> error;

  std::string operator()(std::string text) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return finish("missing", text);
    if (core::text::trim(text).empty()) return finish("empty", text);
    auto scan = scan_duplicate_config_keys(text);
    if (scan.repeats == 0) return finish("ok", text);
    auto lines = agent_home_config::config_lines(text);
    if (agent_home_config::has_multiline_values(lines)) {
      logging::warn(
          "agent_home_config",
          "agent-home config.toml has duplicate keys but multi-line values; left untouched",
          {logging::field("path", path)});
      return finish("multiline_skipped", text);
    }
    std::size_t removed = 0;
    auto result = agent_home_config::join_config_lines(keep_last_assignments(lines, removed),
                                                       text.ends_with('\n'));
    if (removed == 0 || result == text) return finish("dedupe_noop", text);
    if (auto again = scan_duplicate_config_keys(result); again.repeats > 0)
      return fail(
          fmt::format("agent-home config.toml still has duplicate keys after heal (examples: {})",
                      joined_examples(again, ", ")),
          text);
    // The copy holds the same API keys as the file: readable by the owner only, like it.
    auto backup = backup_path(path);
    if (auto copied = store::atomic_write(backup, text, 0600); !copied)
      return fail(fmt::format("backup config.toml: {}", copied.error()), text);
    logging::warn("agent_home_config",
                  "healed agent-home config.toml duplicate keys (kept last assignment)",
                  {logging::field("path", path), logging::field("backup", backup),
                   logging::field("removed", removed),
                   logging::field("examples", joined_examples(scan, ","))});
    outcome = {"healed", path, backup, removed};
    return result;
  }

  std::string finish(std::string kind, std::string& text) {
    outcome.kind = std::move(kind);
    return std::move(text);
  }
  std::string fail(std::string message, std::string& text) {
    error = std::move(message);
    return std::move(text);
  }
};

}  // namespace

DuplicateKeyScan scan_duplicate_config_keys(std::string_view text) {
  DuplicateKeyScan scan;
  std::set<std::pair<std::string, std::string>> seen;
  TableScope scope;
  for (const auto& line : agent_home_config::config_lines(text)) {
    auto key = scope.step(line);
    if (!key) continue;
    if (seen.emplace(scope.current(), *key).second) continue;
    ++scan.repeats;
    auto name = scope.current().empty() ? *key : fmt::format("{}.{}", scope.current(), *key);
    if (scan.examples.size() < MAX_DUPLICATE_EXAMPLES &&
        std::find(scan.examples.begin(), scan.examples.end(), name) == scan.examples.end())
      scan.examples.push_back(name);
  }
  return scan;
}

std::expected<ConfigHealOutcome, std::string> heal_config_file(const fs::path& path) {
  Heal heal{path};
  auto edited = agent_home_config::edit_config_file(
      path, [&heal](std::string text) { return heal(std::move(text)); });
  if (!edited) {
    if (heal.outcome.kind == "healed")
      return std::unexpected(fmt::format("write healed config.toml: {}", edited.error()));
    return std::unexpected(edited.error());
  }
  if (heal.error) return std::unexpected(*heal.error);
  return heal.outcome;
}

std::expected<ConfigHealOutcome, std::string> heal_agent_home_config(
    std::string_view effective_mode) {
  auto path = agent_home_config::writable_config_path(effective_mode);
  if (!path) return ConfigHealOutcome{"path_refused", {}, {}, 0};
  return heal_config_file(*path);
}

}  // namespace vorrel::acp_client
