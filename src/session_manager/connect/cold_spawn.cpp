// Connect, fourth phase: the process-limit gate, the folder and CLI checks, and the spawn of a
// new agent process for the session.
#include <filesystem>

#include <fmt/format.h>

#include "acp_client/connection.hpp"
#include "acp_client/spawn_options.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/app.hpp"
#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "session_manager/connect/road.hpp"
#include "session_manager/connect/support.hpp"
#include "session_manager/connect/system_prompt.hpp"
#include "session_manager/registry/capacity.hpp"
#include "session_manager/registry/deadline.hpp"

namespace vorrel::session_manager::connect {
namespace {

// Gathers everything the new process is started with from the connect context and the hooks. It
// only copies out of `ctx`, because cold_spawn still needs the context to open the session
// afterwards.
acp_client::SpawnOptions spawn_options(const ConnectContext& ctx, const ConnectHooks& hooks) {
  acp_client::SpawnOptions o;
  o.ssh_alias = ctx.ssh_alias;
  o.model = ctx.spawn_model;
  o.effort = ctx.options.effort;
  o.permission_policy = ctx.options.permission_policy;
  o.mode = ctx.options.mode;
  // The project's profile wins over the settings' one: "strict" in the settings and " Devbox " on
  // the project give "devbox".
  o.sandbox = resolve_sandbox_profile(ctx.settings.sandbox_profile,
                                      project_sandbox_profile(ctx.meta.project_id));
  // Blank text counts as absent: "  " leaves the schema unset, while " {} " is passed on as "{}".
  if (ctx.meta.json_schema && !core::text::trim(*ctx.meta.json_schema).empty())
    o.json_schema = std::string(core::text::trim(*ctx.meta.json_schema));
  std::optional<std::string> extra;
  if (ctx.meta.extra_rules && !core::text::trim(*ctx.meta.extra_rules).empty())
    extra = std::string(core::text::trim(*ctx.meta.extra_rules));
  // An agent on an SSH host gets no plugin folders, and its rules do not depend on the hooks'
  // inject flag.
  if (ctx.ssh_alias) {
    o.rules = remote_session_rules(extra);
  } else {
    o.plugin_dirs = ctx.meta.plugin_dirs;
    o.rules = compose_session_rules(extra, hooks.official_aux_inject_ready);
  }
  o.system_prompt_override = acp_client::clean_optional_text(ctx.meta.system_prompt_override);
  o.max_turns = ctx.meta.max_agent_turns;
  o.no_ask_user = ctx.meta.no_ask_user;
  // A fork needs a session to start from, so the flag alone is not enough: with a stored id of "
  // " this is false.
  o.fork_session = ctx.meta.fork_agent_session && ctx.meta.agent_session_id &&
                   !core::text::trim(*ctx.meta.agent_session_id).empty();
  return o;
}

// Blank text is no folder. The error_code overload makes a failed lookup read as false instead of
// throwing through the coroutine.
bool folder_exists(const std::string& cwd_text) {
  const auto t = core::text::trim(cwd_text);
  if (t.empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::path(std::string(t)), ec);
}

}  // namespace

// Every exit before the spawn leaves no process behind. `ctx` is held by reference across all the
// awaits, so the caller must keep it alive until this finishes.
boost::asio::awaitable<StateResult> cold_spawn(App& app, std::shared_ptr<SessionManager> manager,
                                               ConnectContext& ctx) {
  const std::string& sid = ctx.meta.id;
  // A refusal here answers the current live state.
  if (auto gate = co_await process::capacity_gate(*manager, app, sid, ctx.process_limit,
                                                  ctx.request.for_send);
      !gate)
    co_return StateResult(manager->live_state());

  // The bare name stays in use for an SSH host, since the folder check and the probe below look at
  // this computer only.
  std::string cli = "vorrel";
  if (!ctx.ssh_alias) {
    if (!folder_exists(ctx.cwd_text))
      co_return StateResult(fail_live_connect(
          app, *manager,
          {SessionErrorCode::CONNECT_FAILED,
           "This folder is not on this computer. Open it from the SSH host list."}));
    const auto manual = ctx.settings.manual_cli_path;
    // Started outside the co_await: g++ 12 frees a temporary's captures twice.
    auto resolve = [&manual] { return cli_probe::resolve_cli(manual); };
    // The probe runs on the blocking pool. Its lambda refers to `manual`, which therefore has to
    // stay in this scope until the await ends.
    auto on_pool = app.runtime().run_blocking(std::move(resolve));
    auto probe = co_await std::move(on_pool);
    if (!probe.found || !probe.path)
      co_return StateResult(fail_live_connect(
          app, *manager,
          {SessionErrorCode::CLI_NOT_FOUND,
           "Vorrel Build CLI not found. Install Vorrel Build or set path in Settings."}));
    cli = *probe.path;
  }

  const auto hooks = manager->services()->connect;
  auto options = spawn_options(ctx, hooks);
  // Read now, because `options` is moved into the spawn and the success log needs the value.
  const bool fork = options.fork_session;
  auto spawning = within(
      spawn_agent_with_fresh_settings(hooks.spawn_hooks, cli, ctx.cwd_text, std::move(options)),
      kConnectRequestLimit);
  // Two layers of result: an empty outer one means the time limit passed, an inner one without a
  // value carries the spawn's own error.
  auto spawned = co_await std::move(spawning);
  std::optional<SessionError> failure;
  if (!spawned)
    failure = SessionError{SessionErrorCode::CONNECT_FAILED,
                           fmt::format("spawn timed out after {}s", kConnectRequestLimit.count())};
  else if (!*spawned)
    failure = spawned->error();
  if (failure) {
    logging::warn(kSessionLogTarget, "connect spawn_fail",
                  {logging::field("session", sid), logging::field("code", failure->code_text()),
                   logging::field("error", failure->message)});
    co_return StateResult(fail_live_connect(app, *manager, std::move(*failure)));
  }
  auto agent = (*spawned)->connection;
  logging::info(kSessionLogTarget, "connect spawn_ok",
                {logging::field("session", sid), logging::field("process", ctx.process_key),
                 logging::field("fork_session", fork)});
  // Registered before the session is opened, so that a deletion during that wait can find the
  // process by its session id.
  process::register_spawning_agent(*manager, {ctx.process_key, sid, agent, ctx.ticket});
  // The pump takes over the events before the opening request, so they already have a reader while
  // it runs.
  spawn_live_event_pump(app, manager, ctx.process_key, std::move((*spawned)->events));
  manager->with_live([&](SessionRecord* live) {
    // The live slot may have changed hands during the awaits; another session's record must not
    // receive this agent.
    if (live && live->session_id == sid) {
      live->agent = agent;
      live->process_key = ctx.process_key;
    }
  });
  auto opening = open_agent_session(app, *manager, ctx, std::move(agent));
  auto opened = co_await std::move(opening);
  // The next chat in this project takes a process that waits in its folder.
  if (opened && !opened->last_error) (void)prewarm_for_chat_project(app, manager, ctx);
  // The prewarm's result is dropped, so it cannot change this answer.
  co_return opened;
}

}  // namespace vorrel::session_manager::connect
