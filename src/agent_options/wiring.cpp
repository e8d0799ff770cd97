/*
 * Brings the option switches from the settings into the agent home on two occasions: when a
 * setting changes, through subscriptions, and when an agent starts, through the spawn hooks. Both
 * use the same sync functions but treat failure differently. A subscription returns the error to
 * the settings side, whereas a start logs it and goes on. The exception is a permission mode that
 * could not be tightened, which stops the start.
 */
#include "agent_options/wiring.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "agent_options/option_sync.hpp"
#include "core/logging.hpp"
#include "settings/file.hpp"

namespace vorrel::agent_options {

using settings::AppSettings;
using settings::Outcome;
using settings::OutcomeResult;

namespace {

// Maps a sync's result to what a subscriber must return: the error text is kept, and any success
// becomes Done whatever the sync reported.
OutcomeResult done(const SyncResult& r) {
  if (!r) return std::unexpected(r.error());
  return Outcome::Done;
}

}  // namespace

// The callbacks capture nothing and work from the settings they are handed, so they may outlive
// this call. Each one writes just the option it is subscribed to.
void subscribe_option_syncs(settings::SettingsSubscriptions& subscriptions) {
  using settings::OptionChange;
  subscriptions.subscribe(OptionChange::Memory, [](const AppSettings& n) {
    return done(agent_memory::sync_agent_home(n.session_data_mode, n.experimental_memory));
  });
  subscriptions.subscribe(OptionChange::Subagents, [](const AppSettings& n) {
    return done(agent_subagents::sync_agent_home(n.session_data_mode, n.subagents_enabled));
  });
  // The switch and its fire limit are written together, so a change to either has to arrive under
  // this one option.
  subscriptions.subscribe(OptionChange::TodoGate, [](const AppSettings& n) {
    return done(agent_todo_gate::sync_agent_home(n.session_data_mode, n.todo_gate_enabled,
                                                 n.todo_gate_max_fires_per_prompt));
  });
  subscriptions.subscribe(OptionChange::WorktreeSnapshot, [](const AppSettings& n) {
    return done(agent_subagent_wt_snap::sync_agent_home(n.session_data_mode,
                                                        n.subagent_worktree_snapshot_enabled));
  });
  subscriptions.subscribe(OptionChange::AutoWake, [](const AppSettings& n) {
    return done(agent_auto_wake::sync_agent_home(n.session_data_mode, n.auto_wake_enabled));
  });
  subscriptions.subscribe(OptionChange::Workflows, [](const AppSettings& n) {
    return done(agent_workflows::sync_workflows_enabled(n.session_data_mode, n.workflows_enabled));
  });
  subscriptions.subscribe(OptionChange::TwoPassCompaction, [](const AppSettings& n) {
    return done(agent_two_pass_compaction::sync_agent_home(n.session_data_mode,
                                                           n.two_pass_compaction_enabled));
  });
}

// Permission mode first, then the switches. An error is returned only for a permission mode that
// failed to be written and is stricter than the one in place; failed switches are logged and the
// result is still success.
std::expected<void, std::string> prepare_agent_home(const std::string& mode,
                                                    const acp_client::SpawnSettings& s,
                                                    const acp_client::SpawnOptions& options) {
  // Silent on success. A failed memory sync with the error "disk full" is logged as "agent start
  // sync memory: disk full".
  auto warn = [](std::string_view what, const SyncResult& r) {
    if (!r)
      logging::warn("vorrel_app_lib::agent_options",
                    std::string("agent start sync ") + std::string(what) + ": " + r.error());
  };
  // Without a policy the mode already in the agent home is left as it is.
  if (options.permission_policy) {
    // Must be read before the sync, which may overwrite it; afterwards there would be no earlier
    // mode to compare with.
    const auto current = agent_prefs::current_permission_mode(mode);
    const auto synced = agent_prefs::sync_permission_mode(mode, *options.permission_policy);
    const auto wanted = agent_prefs::permission_mode_keys(*options.permission_policy);
    // A failed write matters when the wanted mode is stricter than the held one, since the agent
    // would start with more freedom than was asked for. If the wanted mode is not stricter, the
    // start goes on with a warning.
    if (!synced && agent_prefs::is_stricter_permission_mode(wanted.permission_mode, current)) {
      const auto held = current ? fmt::format("it holds the looser mode \"{}\"", *current)
                                : "its current mode cannot be read: " + current.error();
      return std::unexpected(fmt::format(
          "agent start stopped: permission mode \"{}\" could not be written to the agent home "
          "({}); {}",
          wanted.permission_mode, synced.error(), held));
    }
    // Reached after a successful write, where it logs nothing, or after a failed one that does not
    // loosen the agent.
    warn("permission_mode", synced);
  }
  // The values are the settings' as they are now, read under the edit lock: the start's copy
  // was taken before its checks, and a switch changed on the agent page meanwhile (which writes
  // the file and the settings under the same lock) is not put back. Without a settings file
  // nothing can have changed since the copy was made.
  std::lock_guard edit(config_edit_lock());
  // Stays empty when there is no settings file, and then every value below comes from s.
  std::optional<settings::AppSettings> now;
  // The error_code form does not throw; a path that cannot be checked counts as absent and falls
  // back to the start's copy.
  if (std::error_code ec; std::filesystem::exists(store::settings_path(), ec))
    now = store::load_settings();
  // Each value is picked by the same test, so the set comes wholly from the fresh settings or
  // wholly from s, never a mixture.
  const bool subagents = now ? now->subagents_enabled : s.subagents_enabled;
  const bool memory = now ? now->experimental_memory : s.experimental_memory;
  const bool todo_gate = now ? now->todo_gate_enabled : s.todo_gate_enabled;
  const auto fire_limit =
      now ? now->todo_gate_max_fires_per_prompt : s.todo_gate_max_fires_per_prompt;
  const bool wt_snap =
      now ? now->subagent_worktree_snapshot_enabled : s.subagent_worktree_snapshot_enabled;
  const bool auto_wake = now ? now->auto_wake_enabled : s.auto_wake_enabled;
  const bool two_pass = now ? now->two_pass_compaction_enabled : s.two_pass_compaction_enabled;
  // The syncs run with the edit lock still held, so no edit made under it can slip in between
  // reading the values and writing them. One that fails does not keep the next from running.
  warn("subagents", agent_subagents::sync_agent_home(mode, subagents));
  warn("memory", agent_memory::sync_agent_home(mode, memory));
  warn("todo_gate", agent_todo_gate::sync_agent_home(mode, todo_gate, fire_limit));
  warn("subagent_wt_snap", agent_subagent_wt_snap::sync_agent_home(mode, wt_snap));
  warn("auto_wake", agent_auto_wake::sync_agent_home(mode, auto_wake));
  warn("two_pass_compaction", agent_two_pass_compaction::sync_agent_home(mode, two_pass));
  return {};
}

void install_spawn_hooks(acp_client::SpawnHooks& hooks) {
  // The capture copies the earlier hook before the assignment replaces it, so the new hook calls
  // the old one and not itself. Installing twice on the same hooks would nest them and prepare the
  // home twice.
  hooks.prepare_agent_home = [before = hooks.prepare_agent_home](
                                 const std::string& mode, const acp_client::SpawnSettings& s,
                                 const acp_client::SpawnOptions& o) {
    // An unset earlier hook is skipped. If it is set and fails, its error ends the start before
    // anything is written here.
    if (before)
      if (auto prepared = before(mode, s, o); !prepared) return prepared;
    return prepare_agent_home(mode, s, o);
  };
  // Replaces any earlier overlay instead of chaining to it, and takes its values from the start's
  // copy of the settings.
  hooks.auto_wake_config_overlay = [](const acp_client::SpawnSettings& s) {
    return agent_auto_wake::config_env_overlay(s.auto_wake_enabled, s.session_data_mode);
  };
}

}  // namespace vorrel::agent_options
