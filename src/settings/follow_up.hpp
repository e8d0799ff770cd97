#pragma once
// What makes a saved settings change take effect: the agent home, the keep-alive agent, the key
// store, the login item, the running agents, the tray and the menu. The change set says which
// steps a save needs; the services are the neighbours that carry them out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "settings/record.hpp"

namespace vorrel::settings {

using vorrel::settings::AppSettings;

inline constexpr std::string_view kCommandsLogTarget = "vorrel_app_lib::commands";

struct SettingsChangeSet {
  bool retention = false;
  bool session_data_mode = false;
  bool memory = false;
  bool web_search = false;
  bool auxiliary = false;
  bool ask_user = false;
  bool disallowed_tools = false;
  bool allowed_tools = false;
  bool todo_gate = false;
  bool plan = false;
  bool leader = false;
  bool subagents = false;
  bool worktree_snapshot = false;
  bool auto_wake = false;
  bool workflows = false;
  bool two_pass_compaction = false;
  bool preferred_agent = false;
  bool agent_profile = false;
  bool agents_json = false;
  bool turn_limit = false;
  bool background_wait = false;
  bool sandbox = false;
  bool compaction = false;
  bool proxy = false;
  bool agent_server_address = false;
  bool launch_agent = false;
  bool key_storage = false;
  bool login_item = false;

  bool operator==(const SettingsChangeSet&) const = default;
  // A flag whose setting the agent process reads at spawn (a soft respawn follows).
  bool any_spawn_flag() const;
};

// The normal forms of the modules that read these settings (the agent spawn options and the
// agent CLI), given by the composition root so that a change is judged as those modules see it.
struct ValueRules {
  std::function<std::vector<std::string>(const std::vector<std::string>&)> normalize_tool_list;
  std::function<std::uint32_t(std::uint32_t settings_value)> todo_gate_fire_limit;
  std::function<std::string(std::string_view)> normalize_compaction_mode;
  std::function<std::string(std::string_view)> normalize_compaction_detail;
};

// Equal when both lists hold the same tools, whatever their order and ASCII letter case.
bool tool_lists_equal(const ValueRules& rules, const std::vector<std::string>& a,
                      const std::vector<std::string>& b);

// `next` is the record after the incoming normalisation; `previous` as loaded.
SettingsChangeSet compute_change_set(const ValueRules& rules, const AppSettings& previous,
                                     const AppSettings& next);

using StepResult = std::expected<void, std::string>;

// What a neighbour that may not be part of this build did: acted, or nothing because its
// subsystem is not built (it has logged which).
enum class Outcome { Done, NotBuilt };
using OutcomeResult = std::expected<Outcome, std::string>;

// The agent-home options whose change the area that owns them must hear of, in the order the
// follow-up tells them.
enum class OptionChange : std::uint8_t {
  Memory,
  Subagents,
  TodoGate,
  WorktreeSnapshot,
  AutoWake,
  Workflows,
  TwoPassCompaction,
};
inline constexpr std::size_t kOptionChangeCount = 7;

// Who hears that a saved change touched an option: an area subscribes to the options it follows.
// The follow-up tells them option by option in the order above, whatever order they subscribed
// in, and the listeners of one option in the order they came.
class SettingsSubscriptions {
 public:
  // Given the new record.
  using Listener = std::function<OutcomeResult(const AppSettings& next)>;
  void subscribe(OptionChange option, Listener listener);
  const std::vector<Listener>& listeners(OptionChange option) const;

 private:
  std::array<std::vector<Listener>, kOptionChangeCount> listeners_;
};

// The neighbours the follow-up calls. Each member is one step's call; the composition root
// wires them to this build's modules.
struct FollowUpServices {
  ValueRules value_rules;
  // Before the save, with the new session data mode; results ignored.
  std::function<void(std::string_view mode)> sync_native_media_block_hook;
  std::function<void(std::string_view mode)> sync_mcp_enabled_flags;
  // After the save.
  std::function<StepResult(bool install)> schedules_launch_agent;
  std::function<StepResult(bool to_keychain)> set_key_storage_mode;
  std::function<StepResult(bool enable)> login_item;
  // True when it stored "independent" in place of "shared"; false when it changed nothing.
  std::function<bool()> ensure_independent_mode_for_custom_route;
  std::function<void()> refresh_allowed_roots;
  // Reasons are literals: a returned coroutine may read them after the call.
  std::function<boost::asio::awaitable<void>(std::string_view reason)> recycle_all_agents;
  // The agent-home option syncs: after the data mode's recycle, before the soft respawn.
  SettingsSubscriptions subscriptions;
  std::function<boost::asio::awaitable<void>(std::string_view reason)> soft_respawn;
  std::function<boost::asio::awaitable<void>(std::string policy)> apply_permission_policy;
  std::function<StepResult()> refresh_tray_menu;
  std::function<StepResult()> rebuild_app_menu;
  // On the blocking pool; 7, 30, 90 or 0.
  std::function<OutcomeResult(std::uint32_t days)> apply_retention;
  // Saves a rollback copy (result ignored) and reloads after the self-heal.
  std::function<StepResult(const AppSettings&)> save_settings;
  // Changes the stored record under its lock: a rollback puts its one setting back on the
  // settings as they are by then (result ignored). Nothing: the rollback saves a copy.
  std::function<StepResult(const std::function<void(AppSettings&)>&)> update_settings;
  std::function<AppSettings()> load_settings;
  // Runs a job on the blocking pool (nothing: inline).
  std::function<boost::asio::awaitable<OutcomeResult>(std::function<OutcomeResult()>)> run_blocking;
};

// Right after the save: the agent-home hooks that follow the auxiliary switch or the data mode
// (they read the switches from the saved settings file).
void apply_settings_change_home_syncs(const FollowUpServices& services,
                                      const SettingsChangeSet& change, const AppSettings& next);

// After a successful save, the steps in their fixed order. `next` may be replaced by a reloaded
// record (the command answers it). An error comes only from the three steps that roll their
// setting back; every other failure is logged and the next step runs.
boost::asio::awaitable<StepResult> apply_settings_change_post_save(const FollowUpServices& services,
                                                                   const SettingsChangeSet& change,
                                                                   const AppSettings& previous,
                                                                   AppSettings& next);

}  // namespace vorrel::settings
