#pragma once
// The application's agent options written into its own agent home's `config.toml`, so that
// every agent process started there sees them, and the auto-wake switch handed to one agent
// process through `VORREL_CONFIG`. The CLI's own home (mode "shared") is never rewritten.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorrel::agent_options {

using SyncResult = std::expected<void, std::string>;

// Serialises read-modify-write cycles of the agent home's `config.toml` in this process. A
// writer whose values come from the settings holds it across the settings read and the file
// write (and the agent page across the file write and the settings it mirrors), so that neither
// puts back a value the other has just changed; the syncs it calls take it again.
std::recursive_mutex& config_edit_lock();

// Called (outside the file's store lock) after a rewrite of the agent home's `config.toml`
// changed its text; one listener for the process, set by the application.
void on_config_rewritten(std::function<void()> listener);

// True when the trimmed mode is "shared" in any ASCII letter case.
bool is_shared_mode(std::string_view mode);

// Under the edit lock and the file's store lock: creates the parent folder ("create
// agent-home: "), reads the file (missing: empty text), applies `edit` and writes the whole
// result through a temporary file and a rename, mode 0600 ("write config: "). A file that is not
// valid UTF-8 is refused, never replaced by the edited lines alone; an edit the config editor's
// size checks refuse writes nothing.
SyncResult rewrite_config(const std::filesystem::path& path,
                          const std::function<std::string(std::string)>& edit);

// The todo-gate limit as written: 3 for 0, else at most 20.
std::uint32_t clamp_todo_gate_limit(std::uint32_t limit);

}  // namespace vorrel::agent_options

namespace vorrel::agent_subagents {
agent_options::SyncResult sync_agent_home(std::string_view mode, bool enabled);
}
namespace vorrel::agent_memory {
agent_options::SyncResult sync_agent_home(std::string_view mode, bool enabled);
}
namespace vorrel::agent_todo_gate {
agent_options::SyncResult sync_agent_home(std::string_view mode, bool enabled, std::uint32_t limit);
}
namespace vorrel::agent_subagent_wt_snap {
agent_options::SyncResult sync_agent_home(std::string_view mode, bool enabled);
}
namespace vorrel::agent_two_pass_compaction {
agent_options::SyncResult sync_agent_home(std::string_view mode, bool enabled);
}
namespace vorrel::agent_workflows {
agent_options::SyncResult sync_workflows_enabled(std::string_view mode, bool enabled);
}

namespace vorrel::agent_auto_wake {
agent_options::SyncResult sync_agent_home(std::string_view mode, bool enabled);

// Deep merge: objects merge key by key, anything else replaces the target.
void merge_json_into(nlohmann::json& target, const nlohmann::json& overlay);

// The `VORREL_CONFIG` value for an agent process with auto wake on: the application's own
// value (when it is a JSON object) with `features.auto_wake` set to true, compact, keys sorted.
// Nothing when auto wake is off (the child inherits the application's value).
std::optional<std::string> config_env_overlay(bool auto_wake, std::string_view mode);
}  // namespace vorrel::agent_auto_wake

namespace vorrel::agent_prefs {
// The permission policy mapped to `ui.permission_mode` and `ui.yolo` of `config.toml` and to
// `permissions.defaultMode` of `.claude/settings.json` in the agent home.
struct PermissionModeKeys {
  std::string_view permission_mode;
  bool yolo = false;
  std::string_view default_mode;
};
PermissionModeKeys permission_mode_keys(std::string_view policy);

agent_options::SyncResult sync_permission_mode(std::string_view mode, std::string_view policy);

// The permission modes from the strictest to the loosest: "dontAsk" (refuses what is not
// allowed), "default" (asks), "acceptEdits", "auto", "always-approve"; nothing for another text.
std::optional<int> permission_mode_rank(std::string_view permission_mode);

// The mode the agent home's `config.toml` holds now for this data mode: "always-approve" when
// `ui.yolo` is true, else `ui.permission_mode` normalised; "default" when the file or the key is
// missing. An error when the file cannot be read or holds an unknown mode.
std::expected<std::string, std::string> current_permission_mode(std::string_view mode);

// Whether writing `next` would tighten `current`; a current mode that could not be read counts
// as the loosest.
bool is_stricter_permission_mode(std::string_view next,
                                 const std::expected<std::string, std::string>& current);
}  // namespace vorrel::agent_prefs
