#include "acp_client/config_heal.hpp"

#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "acp_client/text_util.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "store/atomic.hpp"
#include "store/store_lock.hpp"

namespace vorrel::acp_client {

namespace fs = std::filesystem;
using agent_home_config::HeaderKind;

std::string config_table_identity(const agent_home_config::TableHeader& header,
                                  std::map<std::string, std::size_t>& counts) {
  if (header.kind == HeaderKind::Table) return header.name;
  auto n = counts[header.name]++;
  return fmt::format("[[{}]]#{}", header.name, n);
}

namespace {

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    auto lf = text.find('\n', start);
    lines.emplace_back(text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

// A value that continues on later lines (multi-line strings, arrays or inline tables left open)
// makes the line-based view of the file unreliable.
bool has_multiline_values(const std::vector<std::string>& lines) {
  for (const auto& raw : lines) {
    auto line = trim_ws(raw);
    if (line.find("\"\"\"") != std::string_view::npos || line.find("'''") != std::string_view::npos) return true;
    if (!agent_home_config::parse_line_key(line)) continue;
    auto value = trim_ws(line.substr(line.find('=') + 1));
    if (value.empty()) continue;
    if (value.front() == '[' || value.front() == '{') {
      int depth = 0;
      char quote = 0;
      for (char c : value) {
        if (quote) {
          if (c == quote) quote = 0;
          continue;
        }
        if (c == '"' || c == '\'') quote = c;
        else if (c == '#') break;
        else if (c == '[' || c == '{') ++depth;
        else if (c == ']' || c == '}') --depth;
      }
      if (depth > 0) return true;
    }
  }
  return false;
}

struct Scope {
  std::string current;
  std::map<std::string, std::size_t> counts;
  // Returns the key of a key line, updating the scope on header lines.
  std::optional<std::string> step(std::string_view raw) {
    auto line = trim_ws(raw);
    if (auto header = agent_home_config::parse_table_header(line)) {
      current = config_table_identity(*header, counts);
      return std::nullopt;
    }
    return agent_home_config::parse_line_key(line);
  }
};

}  // namespace

DuplicateKeyScan scan_duplicate_config_keys(std::string_view text) {
  DuplicateKeyScan scan;
  std::set<std::pair<std::string, std::string>> seen;
  Scope scope;
  for (auto line : split_lines(text)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto key = scope.step(line);
    if (!key) continue;
    if (seen.emplace(scope.current, *key).second) continue;
    ++scan.repeats;
    auto name = scope.current.empty() ? *key : fmt::format("{}.{}", scope.current, *key);
    if (scan.examples.size() < MAX_DUPLICATE_EXAMPLES &&
        std::find(scan.examples.begin(), scan.examples.end(), name) == scan.examples.end())
      scan.examples.push_back(name);
  }
  return scan;
}

std::expected<ConfigHealOutcome, std::string> heal_config_file(const fs::path& path) {
  auto guard = store_lock::acquire(path);
  if (!guard) return std::unexpected(guard.error());
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return ConfigHealOutcome{"missing", path, {}, 0};
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    if (in) buffer << in.rdbuf();
    text = buffer.str();
  }
  if (trim_ws(text).empty()) return ConfigHealOutcome{"empty", path, {}, 0};
  auto scan = scan_duplicate_config_keys(text);
  if (scan.repeats == 0) return ConfigHealOutcome{"ok", path, {}, 0};
  auto lines = split_lines(text);
  if (has_multiline_values(lines)) {
    logging::warn("agent_home_config", "agent-home config.toml has duplicate keys but multi-line values; left untouched",
                  {logging::field("path", path)});
    return ConfigHealOutcome{"multiline_skipped", path, {}, 0};
  }
  std::map<std::pair<std::string, std::string>, std::size_t> last;
  {
    Scope scope;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (auto key = scope.step(lines[i])) last[{scope.current, *key}] = i;
  }
  std::vector<std::string> kept;
  std::size_t removed = 0;
  {
    Scope scope;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      auto key = scope.step(lines[i]);
      if (key && last[{scope.current, *key}] != i) {
        ++removed;
        continue;
      }
      kept.push_back(lines[i]);
    }
  }
  std::string result;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) result += '\n';
    result += kept[i];
  }
  if (text.ends_with('\n') && !result.ends_with('\n')) result += '\n';
  if (removed == 0 || result == text) return ConfigHealOutcome{"dedupe_noop", path, {}, 0};
  auto again = scan_duplicate_config_keys(result);
  if (again.repeats > 0) {
    std::string examples;
    for (const auto& e : again.examples) examples += (examples.empty() ? "" : ", ") + e;
    return std::unexpected(
        fmt::format("agent-home config.toml still has duplicate keys after heal (examples: {})", examples));
  }
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(core::clock().now().time_since_epoch()).count();
  auto backup = path.parent_path() / fmt::format("config.toml.bak-heal-{}", secs < 0 ? 0 : secs);
  if (auto copied = store::atomic_write(backup, text); !copied)
    return std::unexpected(fmt::format("backup config.toml: {}", copied.error()));
  if (auto written = store::atomic_write(path, result); !written)
    return std::unexpected(fmt::format("write healed config.toml: {}", written.error()));
  std::string joined;
  for (const auto& e : scan.examples) joined += (joined.empty() ? "" : ",") + e;
  logging::warn("agent_home_config", "healed agent-home config.toml duplicate keys (kept last assignment)",
                {logging::field("path", path), logging::field("backup", backup), logging::field("removed", removed),
                 logging::field("examples", joined)});
  return ConfigHealOutcome{"healed", path, backup, removed};
}

std::expected<ConfigHealOutcome, std::string> heal_agent_home_config(std::string_view effective_mode) {
  auto path = agent_home_config::writable_config_path(effective_mode);
  if (!path) return ConfigHealOutcome{"path_refused", {}, {}, 0};
  return heal_config_file(*path);
}

}  // namespace vorrel::acp_client
