#pragma once
// Where the agent options reach their callers: the settings follow-up's option syncs, the
// agent start's preparation of the agent home and its `VORREL_CONFIG` overlay.
#include <expected>
#include <optional>
#include <string>

#include "acp_client/spawn.hpp"
#include "settings/follow_up.hpp"

namespace vorrel::agent_options {

// The seven option syncs of a settings change, each with the new record's data mode.
void subscribe_option_syncs(settings::SettingsSubscriptions& subscriptions);

// Before an agent starts in the application's agent home: the permission mode (when the
// session carries a policy), then subagents, memory, todo gate, subagent worktree snapshot,
// auto wake and two-pass compaction. Errors are logged and the start goes on, except a failed
// write of a permission mode stricter than the one the file holds now (or when that one cannot
// be read): the start is stopped with the error text.
std::expected<void, std::string> prepare_agent_home(const std::string& effective_mode,
                                                    const acp_client::SpawnSettings& s,
                                                    const acp_client::SpawnOptions& options);

// Adds the agent-home preparation after any preparation already set (the route's), and the
// auto-wake overlay.
void install_spawn_hooks(acp_client::SpawnHooks& hooks);

}  // namespace vorrel::agent_options
