// Connect, first phase: settings, leftovers of an abandoned connect, the session's row, its
// working folder and SSH host, deferred restarts and the session's options; then the phases.
#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "acp_client/connection.hpp"
#include "core/app.hpp"
#include "core/field_limits.hpp"
#include "core/logging.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "session_manager/connect/road.hpp"
#include "session_manager/registry/capacity.hpp"
#include "session_manager/registry/services.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_manager::connect {
namespace {

// Blank text counts as absent: " /srv/app " gives "/srv/app", while "   " gives nothing.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = core::text::trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The result points into `projects` and is valid only while that vector is neither changed nor
// destroyed. Null stands for no id as well as for an unknown one.
const store::Project* project_by_id(const std::vector<store::Project>& projects,
                                    const std::optional<std::string>& id) {
  if (!id) return nullptr;
  auto it = std::find_if(projects.begin(), projects.end(),
                         [&](const store::Project& p) { return p.id == *id; });
  return it == projects.end() ? nullptr : &*it;
}

// Candidates are tried in the order given. Null pointers, empty values and malformed names are
// passed over, so a bad alias in the request falls through to the next source instead of failing
// the connect.
std::optional<std::string> first_valid_alias(
    std::initializer_list<const std::optional<std::string>*> candidates) {
  for (const auto* c : candidates) {
    if (!c || !*c) continue;
    auto t = core::text::trim(**c);
    if (is_valid_ssh_alias(t)) return std::string(t);
  }
  return std::nullopt;
}

// The path as text, invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path) {
  return core::text::lossy_utf8(path.native());
}

// Records the host and folder of a chat that no SSH project holds, so that a later connect that
// names neither (a send after its agent died, a restart) goes back there.
void remember_remote_folder(store::SessionMeta& meta, const std::string& alias,
                            const std::optional<std::string>& folder) {
  // Nothing is written when host and folder are already recorded.
  if (meta.ssh_alias == alias && meta.ssh_path == folder) return;
  meta.ssh_alias = alias;
  meta.ssh_path = folder;
  store::SessionMetaPatch patch;
  patch.ssh_alias = alias;
  patch.ssh_path = folder;
  patch_row(meta.id, patch);
}

}  // namespace

// Carries the fields that opening a session settles. The two fork fields are among them, so that
// their cleared values reach the saved row too.
store::SessionMetaPatch opened_row_patch(const store::SessionMeta& meta) {
  using P = store::SessionMetaPatch;
  return P::of_row(meta, &P::agent_session_id, &P::model_id, &P::effort, &P::mode,
                   &P::permission_policy, &P::fork_agent_session, &P::fork_rewind_prompt_index);
}

// Saving is best effort: a write error and a missing row are logged apart, and the connect goes on
// with the values it holds in memory.
void patch_row(std::string_view session_id, const store::SessionMetaPatch& patch) {
  auto saved = store::patch_session_meta(session_id, patch);
  if (!saved)
    logging::warn(kSessionLogTarget, "connect: saving session row failed: " + saved.error(),
                  {logging::field("session", std::string(session_id))});
  else if (!*saved)
    logging::warn(kSessionLogTarget, "connect: session row not found",
                  {logging::field("session", std::string(session_id))});
}

// Accepts 1 to 255 ASCII letters, digits, '-', '.' and '_'. A leading '-' is refused because ssh
// would read it as an option. So "build-01.lan" passes, while "-v" and "user@host" do not.
bool is_valid_ssh_alias(std::string_view alias) {
  if (alias.empty() || alias.size() > 255 || alias.front() == '-' || alias.front() == '.')
    return false;
  return std::all_of(alias.begin(), alias.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  });
}

// One snapshot serves both the event and the return value, so listeners and the caller see the
// same state.
core::records::SessionStatePayload emit_live_state(App& app, SessionManager& manager) {
  auto state = manager.live_state();
  emit_state_event(app, core::events::kSessionState, state);
  return state;
}

// With an empty live slot the error is recorded nowhere, but the current state is still announced
// and returned.
core::records::SessionStatePayload fail_live_connect(App& app, SessionManager& manager,
                                                     SessionError error) {
  manager.with_live([&](SessionRecord* live) {
    if (live) (void)live->connect_failed(std::move(error));
  });
  return emit_live_state(app, manager);
}

// Gathers everything the later phases need into one ConnectContext, then runs them in turn. The
// order matters: the row decides the project, the project helps to decide host and folder, and the
// options depend on the project that is finally settled.
boost::asio::awaitable<StateResult> connect(App& app, std::shared_ptr<SessionManager> manager,
                                            ConnectRequest request, std::uint64_t ticket) {
  ConnectContext ctx;
  ctx.ticket = ticket;
  ctx.request = request;
  ctx.settings = store::load_settings();
  ctx.process_limit = ctx.settings.max_concurrent_agents;
  process::prune_dead_parked(*manager);

  // Each kill is awaited, so the session's leftover agents are dealt with before this connect can
  // start another.
  if (request.session_id)
    for (auto& leftover : process::take_entries_for_session(*manager, *request.session_id))
      co_await process::kill_agent_with_timeout(std::move(leftover.agent));

  std::optional<store::SessionMeta> row;
  if (request.session_id) {
    for (auto& r : store::load_sessions_index())
      if (r.id == *request.session_id) {
        row = std::move(r);
        break;
      }
  }
  // An id that is not in the index is treated like no id: a new chat is created, and its id
  // differs from the requested one. From here on the row's id counts, not the request's.
  if (!row) {
    auto created = store::create_session(std::nullopt, store::kDefaultSessionTitle, false);
    if (!created) co_return std::unexpected("create session: " + created.error());
    row = std::move(*created);
  }
  ctx.meta = std::move(*row);
  // A reference into ctx.meta, so it follows that field if the row is replaced.
  const std::string& sid = ctx.meta.id;

  // A blank id and the general project's id both mean "no project" and are stored as such, so the
  // checks below need only test for presence.
  if (ctx.meta.project_id && (core::text::trim(*ctx.meta.project_id).empty() ||
                              *ctx.meta.project_id == store::kGeneralProjectId)) {
    ctx.meta.project_id.reset();
    store::SessionMetaPatch patch;
    patch.project_id = std::optional<std::string>();
    patch_row(sid, patch);
  }

  ctx.projects = store::load_projects();
  // This and path_project point into ctx.projects, which must not be changed while they are in
  // use.
  const store::Project* project = project_by_id(ctx.projects, ctx.meta.project_id);
  const auto wanted_path = trimmed(request.project_path);
  const store::Project* path_project = nullptr;
  if (wanted_path) {
    // The comparison is exact: "/srv/app/" does not find a project stored as "/srv/app".
    auto it = std::find_if(ctx.projects.begin(), ctx.projects.end(),
                           [&](const store::Project& p) { return p.path == *wanted_path; });
    if (it != ctx.projects.end()) path_project = &*it;
  }
  // A chat without a project that was made on an SSH host goes back to that host and folder
  // whatever the request leaves out: it never runs on this machine in its place.
  const auto recorded = project ? std::nullopt : first_valid_alias({&ctx.meta.ssh_alias});
  // The request's host wins, then that of the chat's project, then that of a project at the
  // requested path, and last the recorded one. If all are missing or malformed the alias stays
  // empty and the chat is local.
  ctx.ssh_alias = first_valid_alias({&request.ssh_alias, project ? &project->ssh_alias : nullptr,
                                     path_project ? &path_project->ssh_alias : nullptr, &recorded});
  const bool back_on_recorded_host = recorded && ctx.ssh_alias == recorded;

  if (wanted_path) {
    ctx.cwd = *wanted_path;
  } else if (project) {
    ctx.cwd = project->path;
  } else if (back_on_recorded_host && ctx.meta.ssh_path) {
    // The recorded folder belongs to the recorded host, so it is used only when the connect goes
    // to that host.
    ctx.cwd = *ctx.meta.ssh_path;
  } else {
    (void)store::ensure_general_workspace_dir();
    ctx.cwd = store::general_workspace_path();
  }
  ctx.cwd_text = path_text(ctx.cwd);

  // A remote chat without a project joins the one with the same host and folder. For example, a
  // chat on "build" in "/srv/app" takes on the project stored with both values, and the options
  // resolved below are then that project's.
  if (!ctx.meta.project_id && ctx.ssh_alias) {
    auto it = std::find_if(ctx.projects.begin(), ctx.projects.end(), [&](const store::Project& p) {
      return p.ssh_alias && *p.ssh_alias == *ctx.ssh_alias && p.path == ctx.cwd_text;
    });
    if (it != ctx.projects.end()) {
      ctx.meta.project_id = it->id;
      store::SessionMetaPatch patch;
      patch.project_id = it->id;
      patch_row(sid, patch);
    }
  }
  // Without a requested path the folder already on record is kept, so the general workspace used
  // as a fallback is not saved as the remote folder.
  if (!ctx.meta.project_id && ctx.ssh_alias)
    remember_remote_folder(ctx.meta, *ctx.ssh_alias,
                           wanted_path ? std::optional(ctx.cwd_text) : ctx.meta.ssh_path);

  logging::info(kSessionLogTarget, "connect open_start",
                {logging::field("session", sid),
                 logging::field("resume_agent", ctx.meta.agent_session_id.value_or("")),
                 logging::field("cwd", core::limits::quoted(ctx.cwd_text))});

  // Has to come before the reattach below, which could otherwise pick up the very process that was
  // due to be replaced.
  if (manager->pending_soft_respawn(sid)) {
    auto respawning = manager->apply_pending_soft_respawn(app, sid);  // made outside the co_await
    co_await std::move(respawning);
  }

  ctx.options = resolve_agent_options(ctx.meta.project_id, sid);
  ctx.policy = parse_permission_policy(ctx.options.permission_policy);
  ctx.spawn_model = ctx.ssh_alias ? remote_spawn_model(ctx.options.model_id)
                                  : resolve_spawn_model(ctx.options.model_id);
  // The fork flag counts only together with a parent agent session id that is not blank.
  ctx.fork_pending = ctx.meta.fork_agent_session && ctx.meta.agent_session_id &&
                     !core::text::trim(*ctx.meta.agent_session_id).empty();

  // Each of the first two phases may settle the connect by returning a result; an empty one passes
  // on to the next. A new process is started only when neither did.
  if (auto ended = co_await reattach(app, *manager, ctx)) co_return std::move(*ended);
  if (auto ended = co_await install_connect_record(app, manager, ctx)) co_return std::move(*ended);
  co_return co_await cold_spawn(app, manager, ctx);
}

}  // namespace vorrel::session_manager::connect
