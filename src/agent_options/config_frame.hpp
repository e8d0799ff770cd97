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

// The five header fields, in order.
Json header(const std::filesystem::path& path, const std::filesystem::path& home,
            std::string_view mode, bool file_exists);

// A TOML value read as a boolean: quotes taken off, letter case ignored; nothing otherwise.
std::optional<bool> parse_toml_bool(std::string_view value);

// The lines of a text as the views split it ("\n", one "\r" before it dropped).
std::vector<std::string> split_lines(std::string_view text);
// Each line replaced by `map` of it, joined with "\n"; a final "\n" kept.
std::string map_lines(std::string_view text,
                      const std::function<std::string(const std::string&)>& map);
// The table a trimmed header line names: its leading "[" and trailing "]" removed.
std::optional<std::string> header_name(std::string_view trimmed);

using Builder =
    std::function<Json(const std::filesystem::path& path, const std::filesystem::path& home,
                       std::string_view mode, const std::string& text, bool file_exists)>;

// The getter: the live file of the current mode.
Json get_view(const Builder& build);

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

// The setter: refusal, nothing-to-do, validation, path checks, patch under the agent-home
// configuration lock, write, answer (`answer` builds the view of the written file).
std::expected<Json, std::string> set_view(
    const SetterPlan& plan, const std::function<Json()>& unchanged_view,
    const std::function<Json(const std::filesystem::path&)>& answer);

std::string shared_refusal(std::string_view suffix);

}  // namespace vorrel::config_view_frame

namespace vorrel::agent_config_edit {
std::string redact_preview(std::string_view text);
}
