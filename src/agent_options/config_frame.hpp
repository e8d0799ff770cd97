#pragma once
// What the agent-home option views share: which file a session data mode shows, the header of
// every answer, the capped preview read, the masking of secret-looking lines, the one file a
// setter may write and the order in which a setter refuses, patches, writes and answers.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_types.hpp"
#include "core/results/agent_setup.hpp"
#include "settings/record.hpp"

namespace vorrel::config_view_frame {

using Json = commands::Json;

inline constexpr std::size_t kPreviewCap = 262144;

// "shared" or "independent".
std::string session_mode(const settings::AppSettings& settings);
std::string session_mode_of(std::string_view session_data_mode);

struct Preview {
  std::string text;
  bool file_exists = false;
};
Preview read_preview(const std::filesystem::path& path, std::size_t cap = kPreviewCap,
                     std::string_view note = "\n# \xE2\x80\xA6 [truncated] \xE2\x80\xA6\n");

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
std::expected<std::filesystem::path, std::string> check_edit_path(
    const std::filesystem::path& path);
std::filesystem::path agent_home_path();

// `config.toml` of the mode's agent home: the CLI's own for exactly "shared", else the
// application's (data folders ensured).
std::filesystem::path agent_config_toml_path(std::string_view mode);

// The five header fields.
core::records::AgentHomeView header(const std::filesystem::path& path,
                                    const std::filesystem::path& home, std::string_view mode,
                                    bool file_exists);
// A view `V` (derived from the header) with its header filled.
template <class V>
V view_with_header(const std::filesystem::path& path, const std::filesystem::path& home,
                   std::string_view mode, bool file_exists) {
  V view;
  static_cast<core::records::AgentHomeView&>(view) = header(path, home, mode, file_exists);
  return view;
}

// A TOML value read as a boolean: quotes taken off, letter case ignored; nothing otherwise.
std::optional<bool> parse_toml_bool(std::string_view value);

// The lines of a text as the views split it ("\n", one "\r" before it dropped).
std::vector<std::string> split_lines(std::string_view text);
// Each line replaced by `map` of it, joined with "\n"; a final "\n" kept.
std::string map_lines(std::string_view text,
                      const std::function<std::string(const std::string&)>& map);
// The table a trimmed header line names: its leading "[" and trailing "]" removed.
std::optional<std::string> header_name(std::string_view trimmed);

template <class V>
using Builder =
    std::function<V(const std::filesystem::path& path, const std::filesystem::path& home,
                    std::string_view mode, const std::string& text, bool file_exists)>;

// The live file of the current mode, read for a getter.
struct LiveFile {
  std::filesystem::path path;
  std::filesystem::path home;
  std::string mode;
  Preview preview;
};
LiveFile live_file();

// The getter: the live file of the current mode.
template <class V>
V get_view(const Builder<V>& build) {
  const auto live = live_file();
  return build(live.path, live.home, live.mode, live.preview.text, live.preview.file_exists);
}

struct SetterPlan {
  std::string_view module;          // for log lines
  std::string_view refusal_suffix;  // after "... switch to independent to edit"
  bool same_file_check = true;
  bool careful_patch_warning = true;
  bool sets_nothing = false;
  std::function<std::optional<std::string>()> validate;
  std::function<std::string(std::string)> patch;
  std::function<void(const std::filesystem::path&)> log_saved;
};

// Refusal, nothing-to-do, validation, path checks, patch under the agent-home configuration
// lock, write: the path written, or nothing when the plan sets nothing.
std::expected<std::optional<std::filesystem::path>, std::string> write_plan(const SetterPlan& plan);

// The setter: `write_plan`, then the answer (`answer` builds the view of the written file).
template <class V>
std::expected<V, std::string> set_view(
    const SetterPlan& plan, const std::function<V()>& unchanged_view,
    const std::function<V(const std::filesystem::path&)>& answer) {
  auto written = write_plan(plan);
  if (!written) return std::unexpected(written.error());
  if (!*written) return unchanged_view();
  return answer(**written);
}

std::string shared_refusal(std::string_view suffix);

}  // namespace vorrel::config_view_frame

namespace vorrel::agent_config_edit {
std::string redact_preview(std::string_view text);
}
