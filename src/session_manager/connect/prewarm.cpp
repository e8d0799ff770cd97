#include "session_manager/connect/prewarm.hpp"

#include <algorithm>
#include <filesystem>
#include <map>

#include "acp_client/handshake.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "session_manager/connect/agent_options.hpp"
#include "session_manager/connect/road.hpp"
#include "session_manager/connect/support.hpp"
#include "session_manager/connect/system_prompt.hpp"
#include "session_manager/registry/capacity.hpp"
#include "session_manager/registry/deadline.hpp"
#include "session_manager/registry/pool.hpp"
#include "session_manager/registry/services.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_manager::connect {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kPrewarmLogTarget = "vorrel_app_lib::session_manager::connect";

// Prewarms in flight (holding a reservation) per manager. A slot left "starting" when every
// prewarm that could own the mark has ended would block prewarming for good (recycling all
// agents empties a ready slot but not the mark), so the last one to end may clear it. Entered and
// read under the prewarm lock.
class PrewarmFlights {
 public:
  void enter(const SessionManager* m) {
    std::lock_guard lock(mutex_);
    ++counts_[m];
  }
  void leave(const SessionManager* m) {
    std::lock_guard lock(mutex_);
    if (--counts_[m] == 0) counts_.erase(m);
  }
  std::size_t count(const SessionManager* m) {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(m);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  std::mutex mutex_;
  std::map<const SessionManager*, std::size_t> counts_;
};

PrewarmFlights& flights() {
  static PrewarmFlights f;
  return f;
}

struct FlightTicket {
  const SessionManager* manager;
  explicit FlightTicket(const SessionManager* m) : manager(m) { flights().enter(m); }
  ~FlightTicket() { flights().leave(manager); }
  FlightTicket(const FlightTicket&) = delete;
  FlightTicket& operator=(const FlightTicket&) = delete;
};

bool any_agent_alive(SessionManager& manager) {
  const bool parked = manager.with_parked([](const ParkedAgents& p) {
    for (const auto& [_, e] : p.entries)
      if (agent_alive(e.agent)) return true;
    return false;
  });
  if (parked) return true;
  return manager.any_record([](const SessionRecord& r) { return agent_alive(r.agent); });
}

// Ends the reservation of this prewarm: empties a starting slot while the generation is still
// ours, or when no other prewarm is in flight that could own the mark.
void release_reservation(SessionManager& manager, std::uint64_t generation) {
  manager.with_prewarm([&](PrewarmSlot& slot) {
    if (!slot.starting) return;
    if (manager.prewarm_generation() == generation || flights().count(&manager) <= 1) {
      slot.starting = false;
      slot.starting_folder.reset();
    }
  });
}

// What the files say the prewarmed process is started with; nothing without an agent CLI.
struct PrewarmPlan {
  std::string cli_path;
  std::string cwd;
  acp_client::SpawnOptions options;
  PermissionPolicy policy = PermissionPolicy::Ask;
  std::string effort, sandbox, model_id;
  std::uint32_t process_limit = 1;
};

// The local, trusted project `project_id` when its folder is there.
std::optional<store::Project> local_project(const std::string& project_id) {
  if (project_id.empty() || project_id == store::kGeneralProjectId) return std::nullopt;
  for (auto& p : store::load_projects()) {
    if (p.id != project_id) continue;
    std::error_code ec;
    if (!p.trusted || p.ssh_alias || p.path.empty() || !std::filesystem::is_directory(p.path, ec))
      return std::nullopt;
    return p;
  }
  return std::nullopt;
}

// The project of the chat used last, when it is local and trusted: the next chat is most likely
// started in it, so the process waits in its folder.
std::optional<store::Project> preferred_project(const std::vector<store::SessionMeta>& rows,
                                                const std::optional<std::string>& session_id) {
  if (!session_id) return std::nullopt;
  auto row = std::find_if(rows.begin(), rows.end(),
                          [&](const store::SessionMeta& r) { return r.id == *session_id; });
  if (row == rows.end() || !row->project_id) return std::nullopt;
  return local_project(*row->project_id);
}

// `for_project`: the process waits in that project (nothing when it is not local and trusted);
// otherwise in the project of the chat used last, or the general workspace.
std::optional<PrewarmPlan> plan_prewarm(const std::optional<std::string>& for_project,
                                        const ConnectHooks& hooks) {
  const auto settings = store::load_settings();
  auto probe = cli_probe::resolve_cli(settings.manual_cli_path);
  if (!probe.found || !probe.path) return std::nullopt;
  const auto rows = store::load_sessions_index();
  const auto preferred = prewarm_preference_session(rows);
  const auto project =
      for_project ? local_project(*for_project) : preferred_project(rows, preferred);
  if (for_project && !project) return std::nullopt;
  const auto options = resolve_agent_options(
      project ? std::optional<std::string>(project->id) : std::nullopt, preferred);
  PrewarmPlan plan;
  plan.cli_path = *probe.path;
  plan.process_limit = effective_process_limit(settings.max_concurrent_agents);
  if (project) {
    plan.cwd = project->path;
  } else {
    (void)store::ensure_general_workspace_dir();
    plan.cwd = store::general_workspace_path().string();
  }
  plan.policy = parse_permission_policy(options.permission_policy);
  plan.effort = options.effort;
  plan.model_id = options.model_id;
  plan.sandbox = project
                     ? resolve_sandbox_profile(settings.sandbox_profile, project->sandbox_profile)
                     : normalize_sandbox_profile(settings.sandbox_profile).value_or("workspace");
  plan.options.model = resolve_spawn_model(options.model_id);
  plan.options.effort = options.effort;
  plan.options.mode = options.mode;
  plan.options.permission_policy = options.permission_policy;
  plan.options.sandbox = plan.sandbox;
  plan.options.rules = compose_session_rules(std::nullopt, hooks.official_aux_inject_ready);
  return plan;
}

void log_prewarm_failure(std::string_view message, const acp_client::SessionError& e) {
  logging::warn(
      kPrewarmLogTarget, message,
      {logging::field("code", acp_client::code_name(e.code)), logging::field("error", e.message)});
}

}  // namespace

std::optional<std::string> prewarm_preference_session(const std::vector<store::SessionMeta>& rows) {
  const store::SessionMeta* best = nullptr;
  for (const auto& row : rows)
    if (!row.archived && (!best || row.updated_at >= best->updated_at)) best = &row;
  if (!best) return std::nullopt;
  return best->id;
}

namespace {

// Which prewarm it is: an ordinary one (only while no agent is alive), a forced one (replaces a
// waiting process) or one for a project (replaces a waiting process of another folder).
struct PrewarmKind {
  bool force = false;
  std::optional<std::string> project_id, folder;
};

boost::asio::awaitable<void> run_prewarm(App& app, std::shared_ptr<SessionManager> manager,
                                         PrewarmKind kind) {
  std::optional<FlightTicket> ticket;  // only a prewarm that reserved the slot is in flight
  std::optional<PrewarmedAgent> replaced;
  bool reserved = false;
  std::uint64_t generation = 0;
  const bool replaces = kind.force || kind.project_id;
  manager->with_prewarm([&](PrewarmSlot& slot) {
    if (slot.starting) return;
    const bool waiting = slot.ready && agent_alive(slot.ready->agent);
    if (waiting && !replaces) return;
    if (waiting && kind.folder && slot.ready->agent->cwd == *kind.folder) return;
    generation = manager->bump_prewarm_generation();
    if (!replaces) {
      if (any_agent_alive(*manager)) return;
      slot.ready.reset();  // its process is dead: nothing to kill
    } else if (kind.force) {
      replaced = std::exchange(slot.ready, std::nullopt);
    }  // for a project, a process waiting elsewhere stays usable until the new one is ready
    slot.starting = true;
    slot.starting_folder = kind.folder;
    reserved = true;
    ticket.emplace(manager.get());
  });
  if (!reserved) co_return;
  if (replaced && replaced->agent)
    app.runtime().spawn("prewarm-replaced-kill", [agent = std::move(replaced->agent)] {
      return process::kill_agent_with_timeout(agent);
    });

  // Started outside the co_await: g++ 12 frees a temporary's captures twice.
  const auto hooks = manager->services()->connect;
  auto planning = [project = kind.project_id, hooks] { return plan_prewarm(project, hooks); };
  auto on_pool = app.runtime().run_blocking(std::move(planning));
  auto plan = co_await std::move(on_pool);
  if (!plan) {
    release_reservation(*manager, generation);
    co_return;
  }
  // A process waiting for the next chat counts towards the pool's limit like any other.
  if (process::count_live_agent_processes(*manager) >= plan->process_limit) {
    logging::info(kPrewarmLogTarget, "prewarm skipped: process limit reached");
    release_reservation(*manager, generation);
    co_return;
  }
  auto spawning =
      spawn_agent_with_fresh_settings(hooks.spawn_hooks, plan->cli_path, plan->cwd, plan->options);
  auto spawned = co_await std::move(spawning);
  if (!spawned) {
    log_prewarm_failure("prewarm spawn failed", spawned.error());
    release_reservation(*manager, generation);
    co_return;
  }
  auto key = store::new_uuid_v4();
  auto agent = spawned->connection;
  if (!key) {
    co_await process::kill_agent_with_timeout(agent);
    release_reservation(*manager, generation);
    co_return;
  }
  spawn_live_event_pump(app, manager, *key, std::move(spawned->events));

  auto init = co_await acp_client::initialize_agent(
      agent, hooks.account_hooks.value_or(acp_client::default_account_hooks()));
  if (!init) {
    log_prewarm_failure("prewarm init failed", init.error());
    co_await process::kill_agent_with_timeout(agent);
    release_reservation(*manager, generation);
    co_return;
  }
  std::optional<PrewarmedAgent> displaced;
  const bool stored = manager->with_prewarm([&](PrewarmSlot& slot) {
    if (manager->prewarm_generation() != generation || !slot.starting) return false;
    PrewarmedAgent ready;
    ready.process_key = *key;
    ready.effort = plan->effort;
    ready.sandbox_profile = plan->sandbox;
    ready.model_id = plan->model_id;
    ready.ready_at = core::clock().steady_now();
    ready.agent = agent;
    ready.permission_policy = plan->policy;
    displaced = std::exchange(slot.ready, std::move(ready));
    slot.starting = false;
    slot.starting_folder.reset();
    return true;
  });
  if (displaced && displaced->agent)
    app.runtime().spawn("prewarm-replaced-kill", [agent = std::move(displaced->agent)] {
      return process::kill_agent_with_timeout(agent);
    });
  if (stored) {
    logging::info("session", "prewarm ready (spawn+init+auth, no session)");
    co_return;
  }
  co_await process::kill_agent_with_timeout(agent);
  release_reservation(*manager, generation);
}

}  // namespace

boost::asio::awaitable<void> prewarm_agent(App& app, std::shared_ptr<SessionManager> manager,
                                           bool force) {
  // Created before the await: g++ 12 destroys a call's by-value arguments twice inside one.
  auto op = run_prewarm(app, std::move(manager), PrewarmKind{.force = force});
  co_await std::move(op);
}

boost::asio::awaitable<void> prewarm_for_project(App& app, std::shared_ptr<SessionManager> manager,
                                                 std::string project_id, std::string folder) {
  auto op =
      run_prewarm(app, std::move(manager),
                  PrewarmKind{.project_id = std::move(project_id), .folder = std::move(folder)});
  co_await std::move(op);
}

void start_project_prewarm(App& app, std::shared_ptr<SessionManager> manager,
                           std::string project_id, std::string folder) {
  app.runtime().spawn("prewarm-project",
                      [&app, manager = std::move(manager), project_id = std::move(project_id),
                       folder = std::move(folder)] {
                        return prewarm_for_project(app, manager, project_id, folder);
                      });
}

void start_prewarm(App& app, std::shared_ptr<SessionManager> manager, bool force) {
  app.runtime().spawn("prewarm", [&app, manager = std::move(manager), force] {
    return prewarm_agent(app, manager, force);
  });
}

boost::asio::awaitable<commands::Answer<std::nullptr_t>> session_prewarm_command(
    App& app, SessionPrewarmArgs args) {
  start_prewarm(app, std::move(args.manager), false);
  co_return nullptr;
}

void start_startup_prewarm(App& app, std::shared_ptr<SessionManager> manager) {
  app.runtime().spawn("startup-prewarm",
                      [&app, manager = std::move(manager)]() -> boost::asio::awaitable<void> {
                        co_await sleep_for(PREWARM_STARTUP_DELAY);
                        co_await prewarm_agent(app, manager, false);
                      });
}

}  // namespace vorrel::session_manager::connect
