#pragma once
// What makes a saved settings change take effect: the agent home, the keep-alive agent, the key
// store, the login item, the running agents, the tray and the menu. The change set says which
// steps a save needs; the areas that carry them out subscribe to what they follow.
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

// The other moments of a save an area may follow, each told at its own place in the follow-up.
enum class SettingsEvent : std::uint8_t {
  // Right after the save, when the auxiliary switch or the data mode changed (what follows them
  // in the agent home reads the switches from the saved file).
  HomeSwitches,
  // The data mode changed: after the custom route's heal, before the agents are recycled.
  DataMode,
  // After every save, once the agents have the permission policy.
  Saved,
  // The audit ledger's retention changed: on the blocking pool, last.
  Retention,
};
inline constexpr std::size_t kSettingsEventCount = 4;

// Settings that hold only when their area carries them out, checked in this order first: the
// first refusal puts its setting back and ends the save with the error.
enum class GuardedSetting : std::uint8_t { LaunchAgent, KeyStorage, LoginItem };
inline constexpr std::size_t kGuardedSettingCount = 3;

// What the running agents must hear of, awaited after the option syncs in this order.
enum class AgentChange : std::uint8_t {
  // A setting the agent process reads at its start changed, or an option was synced.
  SpawnSettings,
  // Every save.
  Saved,
};
inline constexpr std::size_t kAgentChangeCount = 2;

// Who hears of a saved change: an area subscribes to what it follows. The follow-up tells them
// in the fixed order of its steps, whatever order they subscribed in, and the listeners of one
// change in the order they came.
class SettingsSubscriptions {
 public:
  // Given the new record.
  using Listener = std::function<OutcomeResult(const AppSettings& next)>;
  using Guard = std::function<StepResult(const AppSettings& next)>;
  using AgentListener = std::function<boost::asio::awaitable<void>(const AppSettings& next)>;

  void subscribe(OptionChange option, Listener listener);
  const std::vector<Listener>& listeners(OptionChange option) const;
  // `warning` begins the line a failure of the listener leaves in the log.
  void subscribe(SettingsEvent event, std::string warning, Listener listener);
  const std::vector<Listener>& listeners(SettingsEvent event) const;
  void guard(GuardedSetting setting, Guard guard);
  void subscribe(AgentChange change, AgentListener listener);

  // Tells the listeners of `event`; a failure is only logged, after the name of the `command`
  // that saved the settings when one did.
  void tell(SettingsEvent event, const AppSettings& next, std::string_view command = {}) const;
  // The first refusal of a guard of `setting`, if any: the guards after it are not asked.
  StepResult check(GuardedSetting setting, const AppSettings& next) const;
  boost::asio::awaitable<void> tell(AgentChange change, const AppSettings& next) const;

 private:
  std::array<std::vector<Listener>, kOptionChangeCount> options_;
  std::array<std::vector<Listener>, kSettingsEventCount> events_;
  std::array<std::vector<std::string>, kSettingsEventCount> warnings_;
  std::array<std::vector<Guard>, kGuardedSettingCount> guards_;
  std::array<std::vector<AgentListener>, kAgentChangeCount> agents_;
};

// What the follow-up works with: the normal forms, who hears of a change, and the three calls
// that are not a listener's. The composition root wires them to this build's modules.
struct FollowUpServices {
  ValueRules value_rules;
  SettingsSubscriptions subscriptions;
  // True when it stored "independent" in place of "shared" (the stored record is read again);
  // false when it changed nothing.
  std::function<bool()> ensure_independent_mode_for_custom_route;
  // After the data mode's listeners; a route change recycles the agents too, with its own
  // reason. Reasons are literals: a returned coroutine may read them after the call.
  std::function<boost::asio::awaitable<void>(std::string_view reason)> recycle_all_agents;
  // Runs a job on the blocking pool (nothing: inline).
  std::function<boost::asio::awaitable<OutcomeResult>(std::function<OutcomeResult()>)> run_blocking;
};

// The audit ledger's retention as the follow-up applies it: 7, 30, 90, or 0 for any other.
std::uint32_t retention_bucket(std::uint32_t days);

// Right after the save: the listeners of the auxiliary switch and the data mode (they read the
// switches from the saved settings file).
void apply_settings_change_home_syncs(const FollowUpServices& services,
                                      const SettingsChangeSet& change, const AppSettings& next);

// After a successful save, the steps in their fixed order. `next` may be replaced by a reloaded
// record (the command answers it). An error comes only from the three steps that roll their
// setting back; every other failure is logged and the next step runs. `command` names the command
// that saved in the warnings of the steps ("settings_set sync memory profile: …").
boost::asio::awaitable<StepResult> apply_settings_change_post_save(const FollowUpServices& services,
                                                                   std::string_view command,
                                                                   const SettingsChangeSet& change,
                                                                   const AppSettings& previous,
                                                                   AppSettings& next);

}  // namespace vorrel::settings
