/*
 * Turns the difference between two settings records into actions. `compute_change_set` reduces the
 * old and new record to flags, and the two `apply_` functions read those flags: the home syncs
 * right after the save, then the post-save steps. Those steps reach the other areas through
 * `SettingsSubscriptions`, whose listener lists are arrays indexed by enum value. Guards are asked
 * first and are the one source of an error; later failures end as log lines. The post-save
 * coroutine may replace `next` with a reloaded record, so the steps after that point see the
 * reloaded values.
 */
#include "settings/follow_up.hpp"

#include <algorithm>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "settings/file.hpp"
#include "settings/normalize.hpp"

namespace vorrel::settings {

namespace {

std::string_view trimmed(std::string_view s) {
  return core::text::trim(s);
}

// Compares timeouts as they take effect: 0 and 1 both give 1, and 5000 and 3600 both give 3600, so
// neither pair counts as a change. The range matches the one `normalize_incoming_settings` stores.
std::uint32_t wait_timeout(std::uint32_t secs) {
  return std::clamp<std::uint32_t>(secs, 1, 3600);
}

// Unset and set differ (an empty text counts as set); two set texts differ when trimmed.
bool optional_text_changed(const std::optional<std::string>& a,
                           const std::optional<std::string>& b) {
  // Past this line both are set or both are unset, so testing `a` alone makes it sound to
  // dereference `b` too.
  if (a.has_value() != b.has_value()) return true;
  return a && trimmed(*a) != trimmed(*b);
}

// Unset and blank are the same address.
std::string_view address_of(const std::optional<std::string>& a) {
  return a ? trimmed(*a) : std::string_view{};
}

// Policies are compared after parsing, so "nowait" and "no_wait" are no change. The seconds count
// only in the timeout mode: going from 60 to 120 under "wait" leaves the flag false.
bool background_wait_changed(const AppSettings& p, const AppSettings& n) {
  const auto pm = vorrel::settings::parse_background_wait_mode(p.background_wait_policy);
  const auto nm = vorrel::settings::parse_background_wait_mode(n.background_wait_policy);
  if (pm != nm) return true;
  return nm == vorrel::settings::BackgroundWaitMode::Timeout &&
         wait_timeout(p.background_wait_timeout_sec) != wait_timeout(n.background_wait_timeout_sec);
}

// The audit ledger's pruning keeps its own log target.
std::string_view target_of(SettingsEvent event) {
  return event == SettingsEvent::Retention ? "vorrel_app::audit_ledger" : kCommandsLogTarget;
}

// A neighbour that did nothing has already said why; the save goes on.
void note_outcome(std::string_view target, std::string_view prefix, const OutcomeResult& done) {
  // The error is tested first because reading `*done` on a failed result is undefined behaviour.
  // `Outcome::Done` logs nothing.
  if (!done)
    logging::warn(target, std::string(prefix) + done.error());
  else if (*done == Outcome::NotBuilt)
    logging::debug(target, std::string(prefix) + "not built, nothing done");
}

void note_outcome(std::string_view prefix, const OutcomeResult& done) {
  note_outcome(kCommandsLogTarget, prefix, done);
}

template <class E>
constexpr std::size_t at(E value) {
  // Array access with this index is unchecked. It relies on the enums counting up from zero
  // without gaps and on the matching `k…Count` constant, which must grow with every new
  // enumerator.
  return static_cast<std::size_t>(value);
}

}  // namespace

// The values outside the three periods fall together: 14 and 0 both give 0, so a change between
// them is no retention change.
std::uint32_t retention_bucket(std::uint32_t days) {
  return days == 7 || days == 30 || days == 90 ? days : 0;
}

void SettingsSubscriptions::subscribe(OptionChange option, Listener listener) {
  options_[at(option)].push_back(std::move(listener));
}

// Hands out the live list, not a copy. A listener that subscribes to the same option while the
// list is being walked could move its elements and break the loop.
const std::vector<SettingsSubscriptions::Listener>& SettingsSubscriptions::listeners(
    OptionChange option) const {
  return options_[at(option)];
}

// The two vectors grow in step, because `tell` pairs the listener at index i with the warning at
// index i. Adding to one without the other would misplace the prefixes or read past the end.
void SettingsSubscriptions::subscribe(SettingsEvent event, std::string warning, Listener listener) {
  events_[at(event)].push_back(std::move(listener));
  warnings_[at(event)].push_back(std::move(warning));
}

const std::vector<SettingsSubscriptions::Listener>& SettingsSubscriptions::listeners(
    SettingsEvent event) const {
  return events_[at(event)];
}

void SettingsSubscriptions::guard(GuardedSetting setting, Guard guard) {
  guards_[at(setting)].push_back(std::move(guard));
}

void SettingsSubscriptions::subscribe(AgentChange change, AgentListener listener) {
  agents_[at(change)].push_back(std::move(listener));
}

// Each listener is called even when one before it failed. The log prefix is the command followed
// by the listener's warning; without a command it is the warning alone.
void SettingsSubscriptions::tell(SettingsEvent event, const AppSettings& next,
                                 std::string_view command) const {
  const auto& listeners = events_[at(event)];
  for (std::size_t i = 0; i < listeners.size(); ++i)
    note_outcome(target_of(event), fmt::format("{}{}", command, warnings_[at(event)][i]),
                 listeners[i](next));
}

// A setting nobody guards passes, since an empty list falls through to success.
StepResult SettingsSubscriptions::check(GuardedSetting setting, const AppSettings& next) const {
  for (const auto& guard : guards_[at(setting)])
    if (auto done = guard(next); !done) return done;
  return {};
}

// A coroutine that keeps references: this object and `next` must outlive the wait. Each listener
// has finished before the next one is called, so they never overlap within one call.
boost::asio::awaitable<void> SettingsSubscriptions::tell(AgentChange change,
                                                         const AppSettings& next) const {
  for (const auto& listener : agents_[at(change)]) {
    // Made before its co_await: g++ 12 destroys arguments built inside a co_await expression
    // twice.
    auto told = listener(next);
    co_await std::move(told);
  }
}

// The options told through `sync_options` are absent here because a sync brings the respawn by
// itself. A new setting that the agent process reads at its start must be added to this list, or
// running agents keep the old value.
bool SettingsChangeSet::any_spawn_flag() const {
  return web_search || auxiliary || ask_user || disallowed_tools || allowed_tools || plan ||
         leader || preferred_agent || agent_profile || agents_json || turn_limit ||
         background_wait || sandbox || compaction || agent_server_address || proxy;
}

bool tool_lists_equal(const ValueRules& rules, const std::vector<std::string>& a,
                      const std::vector<std::string>& b) {
  auto canonical = [&rules](const std::vector<std::string>& list) {
    auto out = rules.normalize_tool_list(list);
    // Lowercasing comes before sorting because uppercase letters sort ahead of lowercase ones in
    // ASCII. That way {"Bash", "Edit"} and {"edit", "bash"} both become {"bash", "edit"}.
    for (auto& entry : out) entry = core::text::ascii_lower(entry);
    std::sort(out.begin(), out.end());
    return out;
  };
  return canonical(a) == canonical(b);
}

// The normal forms serve the comparison alone; neither record is altered. A field compared
// directly, such as `session_data_mode`, counts any difference in its text.
SettingsChangeSet compute_change_set(const ValueRules& rules, const AppSettings& p,
                                     const AppSettings& n) {
  SettingsChangeSet c;
  c.retention = retention_bucket(p.audit_ledger_retention_days) !=
                retention_bucket(n.audit_ledger_retention_days);
  c.session_data_mode = p.session_data_mode != n.session_data_mode;
  c.memory = p.experimental_memory != n.experimental_memory;
  c.web_search = p.disable_web_search != n.disable_web_search;
  c.auxiliary = p.official_aux_inject != n.official_aux_inject ||
                p.official_aux_with_user_mcp != n.official_aux_with_user_mcp;
  c.ask_user = p.no_ask_user != n.no_ask_user;
  c.disallowed_tools = !tool_lists_equal(rules, p.disallowed_tools, n.disallowed_tools);
  c.allowed_tools = !tool_lists_equal(rules, p.allowed_tools, n.allowed_tools);
  // The limits are compared as the rule resolves them, so two stored numbers that give the same
  // limit raise no sync.
  c.todo_gate = p.todo_gate_enabled != n.todo_gate_enabled ||
                rules.todo_gate_fire_limit(p.todo_gate_max_fires_per_prompt) !=
                    rules.todo_gate_fire_limit(n.todo_gate_max_fires_per_prompt);
  c.plan = p.plan_enabled != n.plan_enabled;
  c.leader = p.use_leader != n.use_leader;
  c.subagents = p.subagents_enabled != n.subagents_enabled;
  c.worktree_snapshot =
      p.subagent_worktree_snapshot_enabled != n.subagent_worktree_snapshot_enabled;
  c.auto_wake = p.auto_wake_enabled != n.auto_wake_enabled;
  c.workflows = p.workflows_enabled != n.workflows_enabled;
  c.two_pass_compaction = p.two_pass_compaction_enabled != n.two_pass_compaction_enabled;
  c.preferred_agent = trimmed(p.preferred_agent) != trimmed(n.preferred_agent);
  c.agent_profile = trimmed(p.agent_profile_path) != trimmed(n.agent_profile_path);
  c.agents_json = trimmed(p.agents_json) != trimmed(n.agents_json);
  c.turn_limit = p.max_agent_turns != n.max_agent_turns;
  c.background_wait = background_wait_changed(p, n);
  c.sandbox = trimmed(p.sandbox_profile) != trimmed(n.sandbox_profile);
  // Only the previous record is normalised here, because `next` must already have been through
  // `normalize_incoming_settings`. A raw "Summary" in `next` would look like a change from
  // "summary".
  c.compaction = rules.normalize_compaction_mode(p.compaction_mode) != n.compaction_mode ||
                 rules.normalize_compaction_detail(p.compaction_detail) != n.compaction_detail;
  c.proxy = trimmed(p.proxy_mode) != trimmed(n.proxy_mode) ||
            optional_text_changed(p.proxy_url, n.proxy_url) ||
            optional_text_changed(p.proxy_no_proxy, n.proxy_no_proxy);
  c.agent_server_address = address_of(p.acp_server_addr) != address_of(n.acp_server_addr);
  c.launch_agent = p.schedules_launch_agent != n.schedules_launch_agent;
  c.key_storage = p.store_api_keys_in_keychain != n.store_api_keys_in_keychain;
  c.login_item = p.launch_at_login != n.launch_at_login;
  return c;
}

void apply_settings_change_home_syncs(const FollowUpServices& services,
                                      const SettingsChangeSet& change, const AppSettings& next) {
  // One call covers both switches, so a save that changes the two of them tells the `HomeSwitches`
  // listeners once.
  if (!change.auxiliary && !change.session_data_mode) return;
  services.subscriptions.tell(SettingsEvent::HomeSwitches, next);
}

namespace {

// The settings that are put back when their area refuses them, and end the command.
struct Guarded {
  // A pointer to the member lets one loop test a different flag for each row.
  bool SettingsChangeSet::*flag;
  GuardedSetting setting;
  std::string_view prefix;
  void (*restore)(AppSettings& stored, const AppSettings& previous);
};
// The order of the rows is the order of the checks. A refused key storage therefore leaves an
// accepted launch agent in place, and the login item is not asked.
constexpr Guarded kGuarded[] = {
    {&SettingsChangeSet::launch_agent, GuardedSetting::LaunchAgent, "schedules LaunchAgent: ",
     [](AppSettings& s, const AppSettings& p) {
       s.schedules_launch_agent = p.schedules_launch_agent;
     }},
    {&SettingsChangeSet::key_storage, GuardedSetting::KeyStorage, "",
     [](AppSettings& s, const AppSettings& p) {
       s.store_api_keys_in_keychain = p.store_api_keys_in_keychain;
     }},
    {&SettingsChangeSet::login_item, GuardedSetting::LoginItem, "launch at login: ",
     [](AppSettings& s, const AppSettings& p) { s.launch_at_login = p.launch_at_login; }},
};

// A step may run for a while: the rollback puts back only its own setting, on the settings as
// they are by then, so that what another command stored meanwhile stays.
StepResult check_guarded(const SettingsSubscriptions& subscriptions,
                         const SettingsChangeSet& change, const AppSettings& previous,
                         const AppSettings& next) {
  for (const auto& g : kGuarded) {
    if (!(change.*g.flag)) continue;
    // The rollback takes the old value from `previous` and writes it into the freshly read record.
    // Its own result is dropped, so the caller gets the guard's error even when that write fails.
    // `next` is not touched.
    if (auto done = subscriptions.check(g.setting, next); !done) {
      (void)store::update_settings([&](AppSettings& stored) { g.restore(stored, previous); });
      return std::unexpected(std::string(g.prefix) + done.error());
    }
  }
  return {};
}

// The option syncs that `change` calls for, each option's listeners in their order; whether any
// ran.
bool sync_options(const SettingsSubscriptions& subscriptions, std::string_view command,
                  const SettingsChangeSet& change, const AppSettings& next) {
  struct Sync {
    bool flag;
    OptionChange option;
    std::string_view warning;
  };
  // The rows follow the order of `OptionChange`. An option without a row here is never told, even
  // if an area subscribed to it.
  const Sync syncs[] = {
      {change.memory, OptionChange::Memory, " sync memory profile: "},
      {change.subagents, OptionChange::Subagents, " sync subagents profile: "},
      {change.todo_gate, OptionChange::TodoGate, " sync todo_gate profile: "},
      {change.worktree_snapshot, OptionChange::WorktreeSnapshot,
       " sync subagent_wt_snap profile: "},
      {change.auto_wake, OptionChange::AutoWake, " sync auto_wake profile: "},
      {change.workflows, OptionChange::Workflows, " sync workflows profile: "},
      {change.two_pass_compaction, OptionChange::TwoPassCompaction,
       " sync two_pass_compaction profile: "},
  };
  bool synced = false;
  for (const auto& sync : syncs) {
    if (!sync.flag) continue;
    // Set from the flag, not from what the listeners answer: a changed option leads to a respawn
    // even when its sync failed or nobody subscribed.
    synced = true;
    for (const auto& listener : subscriptions.listeners(sync.option))
      note_outcome(fmt::format("{}{}", command, sync.warning), listener(next));
  }
  return synced;
}

}  // namespace

// The arguments are references and a view that are read after suspensions, so the caller must keep
// them alive until the coroutine ends.
boost::asio::awaitable<StepResult> apply_settings_change_post_save(const FollowUpServices& services,
                                                                   std::string_view command,
                                                                   const SettingsChangeSet& change,
                                                                   const AppSettings& previous,
                                                                   AppSettings& next) {
  const auto& subscriptions = services.subscriptions;
  // Comes before the other steps so that a refusal returns with no listener told and no agent
  // recycled.
  if (auto guarded = check_guarded(subscriptions, change, previous, next); !guarded)
    co_return guarded;

  if (change.session_data_mode) {
    // The heal is tried only when the new mode is "shared". When it stores another mode, `next` is
    // read again; otherwise the later steps and the caller would go on with "shared". The change
    // flags stay as computed.
    if (next.session_data_mode == "shared" && services.ensure_independent_mode_for_custom_route()) {
      next = store::load_settings();
      logging::info(
          kCommandsLogTarget,
          fmt::format("{}: custom route self-healed session_data_mode shared → independent",
                      command));
    }
    subscriptions.tell(SettingsEvent::DataMode, next);
    co_await services.recycle_all_agents("session_data_mode");
  }

  // `sync_options` must stay on the left: with the operands swapped, a true spawn flag would
  // short-circuit the test and skip the option syncs.
  if (sync_options(subscriptions, command, change, next) || change.any_spawn_flag()) {
    auto respawning = subscriptions.tell(AgentChange::SpawnSettings, next);
    co_await std::move(respawning);
  }
  auto applying = subscriptions.tell(AgentChange::Saved, next);
  co_await std::move(applying);
  subscriptions.tell(SettingsEvent::Saved, next, command);

  if (change.retention) {
    // The job holds only references: the services and the record outlive the wait.
    auto job = [&subscriptions, &next]() -> OutcomeResult {
      // Listener failures are logged inside `tell`, so the job answers `Done` regardless and its
      // result can be dropped below.
      subscriptions.tell(SettingsEvent::Retention, next);
      return Outcome::Done;
    };
    // Without a pool the job runs here, on the coroutine's own thread, and holds it until the
    // listeners return.
    if (services.run_blocking)
      (void)co_await services.run_blocking(job);
    else
      job();
  }
  co_return StepResult{};
}

}  // namespace vorrel::settings
