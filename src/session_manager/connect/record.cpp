// Connect, third phase: make room in the live slot, show the session as connecting, serve the
// in-process mock agent, and take over the prewarmed process when its flags fit.
#include <fmt/format.h>

#include "acp_client/connection.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "providers/route.hpp"
#include "session_manager/connect/road.hpp"
#include "session_manager/connect/support.hpp"
#include "session_manager/registry/capacity.hpp"
#include "session_manager/registry/deadline.hpp"
#include "session_manager/registry/services.hpp"
#include "store/journal.hpp"

namespace vorrel::session_manager::connect {
namespace {

using namespace std::chrono_literals;

constexpr auto kMockDelay = 80ms;
constexpr auto kPrewarmWait = 2500ms;
constexpr auto kPrewarmPoll = 120ms;

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// Tells whether there is anything to hand over to an agent session that starts empty. Blank
// messages, error messages and other roles do not count, so a chat whose one message is an error
// answer has no history.
bool has_history(const std::string& session_id) {
  for (const auto& m : store::load_messages(session_id))
    if ((m.role == "user" || m.role == "assistant") && !core::text::trim(m.content).empty() &&
        !m.is_error)
      return true;
  return false;
}

// 1. Returns the error text when the live slot cannot be vacated.
boost::asio::awaitable<std::optional<std::string>> make_room(App& app, SessionManager& manager,
                                                             const ConnectContext& ctx) {
  const std::string& sid = ctx.meta.id;
  // Two cases: another session's record, or none, is moved out of the slot; this session's own
  // record is ended instead, since a new one is about to replace it.
  const bool holds_this =
      manager.with_live([&](SessionRecord* live) { return live && live->session_id == sid; });
  if (!holds_this) {
    if (auto vacated = manager.vacate_live_slot_and_emit(app); !vacated) {
      process::emit_process_limit(app, sid, ctx.process_limit);
      co_return fmt::format("{}: {}", vacated.error().code_text(), vacated.error().message);
    }
    // A record whose agent died is dropped (outside the lock).
    const auto dead =
        manager.take_live_if([](SessionRecord& live) { return !agent_alive(live.agent); });
    // Asked when no dead record was taken: a record still in the slot that is busy or another
    // session's gets a second try at moving out.
    const bool movable = !dead && manager.with_live([&](SessionRecord* live) {
      return live && (live->is_busy() || live->session_id != sid);
    });
    if (movable) (void)manager.vacate_live_slot(app);
    co_return std::nullopt;
  }
  // This session's own record that could not be reused: ended here, unless it is mid-turn.
  auto replaced = manager.take_live_if([](SessionRecord& live) {
    // Being busy is not enough to be kept; the state has to be a connected one too. Busy and
    // Streaming stays, busy and Connecting is taken and its process killed.
    const bool keep =
        live.is_busy() && (live.state == TurnState::Ready || live.state == TurnState::Streaming ||
                           live.state == TurnState::AwaitingPermission);
    return !keep;
  });
  if (replaced && replaced->agent)
    co_await process::kill_agent_with_timeout(std::move(replaced->agent));
  co_return std::nullopt;
}

// Builds the record without an agent: it stands in the live slot as Connecting until a process is
// attached, and the wall-clock cleanup recognises a stuck connect by that state.
SessionRecord connect_record(const ConnectContext& ctx, bool mock) {
  SessionRecord r;
  r.session_id = ctx.meta.id;
  r.process_key = ctx.process_key;
  r.meta = ctx.meta;
  r.backend = std::string(mock ? kMockBackend : kStdioBackend);
  r.model_id = ctx.options.model_id;
  r.effort = ctx.options.effort;
  r.mode = ctx.options.mode;
  r.project_path = ctx.cwd_text;
  r.permission_policy = ctx.policy;
  r.state = TurnState::Connecting;
  r.last_active_at = core::clock().steady_now();
  r.last_progress_at = r.last_active_at;
  return r;
}

boost::asio::awaitable<StateResult> serve_mock(App& app, SessionManager& manager, bool fail) {
  co_await sleep_for(kMockDelay);
  manager.with_live([&](SessionRecord* live) {
    if (!live) return;
    // The record is looked up after the delay and may have changed meanwhile; Ready is set if it
    // is still Connecting, so a later state is not overwritten.
    if (fail) {
      (void)live->connect_failed(
          {SessionErrorCode::CLI_NOT_FOUND, "Mock: CLI not found (VORREL_APP_ACP=mock demo)"});
    } else if (live->state == TurnState::Connecting) {
      live->state = TurnState::Ready;
    }
    live->backend = std::string(kMockBackend);
  });
  co_return StateResult(emit_live_state(app, manager));
}

// The prewarmed process when one fits; rejected ones are killed, a workspace mismatch stays.
boost::asio::awaitable<std::optional<PrewarmedAgent>> take_prewarmed(SessionManager& manager,
                                                                     const ConnectContext& ctx) {
  if (has_own_spawn_options(ctx.meta)) {
    logging::info(kSessionLogTarget, "connect reuse skipped: the chat has its own agent options",
                  {logging::field("session", ctx.meta.id)});
    co_return std::nullopt;  // the waiting process stays for the next chat
  }
  const bool custom_route = load_provider_routes().active_custom_id.has_value();
  const std::string wanted_sandbox = resolve_sandbox_profile(
      ctx.settings.sandbox_profile, project_sandbox_profile(ctx.meta.project_id));
  const auto deadline = core::clock().steady_now() + kPrewarmWait;
  std::vector<std::string> rejections;
  std::vector<AgentHandle> doomed;
  std::optional<PrewarmedAgent> taken;
  for (;;) {
    // Taking the process out of the slot at once makes this connect its owner, so no other connect
    // can get the same one while it is examined.
    auto content = manager.with_prewarm([](PrewarmSlot& slot) {
      auto ready = std::exchange(slot.ready, std::nullopt);
      return ready;
    });
    if (content) {
      const std::string workdir = content->agent ? content->agent->cwd : std::string();
      const bool sandboxed = content->sandbox_profile && *content->sandbox_profile != "off";
      // A sandboxed process is bound to the folder it was started in, so it is no use here but
      // still good for a chat in that folder. It goes back if the slot is still empty and no other
      // prewarm is starting.
      if (sandboxed && !same_workspace(workdir, ctx.cwd_text)) {
        rejections.push_back(fmt::format("prewarm: sandbox cwd {}≠{}", workdir, ctx.cwd_text));
        manager.with_prewarm([&](PrewarmSlot& slot) {
          if (!slot.ready && !slot.starting) slot.ready = std::move(content);
        });
        // A moved-from optional still counts as holding a value, hence the reset.
        content.reset();
      } else {
        // Each mismatch is collected, not just the first, so the log tells the full reason: a live
        // process that differs in effort alone gives "prewarm: effort low≠high". A missing effort
        // is a mismatch, while a missing sandbox profile reads as "off".
        std::vector<std::string> reasons;
        if (!agent_alive(content->agent)) reasons.emplace_back("dead");
        if (content->permission_policy != ctx.policy)
          reasons.push_back(fmt::format("policy {}≠{}",
                                        permission_policy_text(content->permission_policy),
                                        permission_policy_text(ctx.policy)));
        if (!content->effort || *content->effort != ctx.options.effort)
          reasons.push_back(
              fmt::format("effort {}≠{}", content->effort.value_or(""), ctx.options.effort));
        const std::string its_sandbox = content->sandbox_profile.value_or("off");
        if (its_sandbox != wanted_sandbox)
          reasons.push_back(fmt::format("sandbox {}≠{}", its_sandbox, wanted_sandbox));
        // `api_key_only` stands for the custom provider route here; a process on one route is
        // refused for a chat on the other.
        const bool its_route = content->agent && content->agent->api_key_only;
        if (its_route != custom_route)
          reasons.push_back(fmt::format("route custom={}≠{}", its_route, custom_route));
        if (reasons.empty()) {
          taken = std::move(content);
          break;
        }
        rejections.push_back("prewarm: " + join(reasons, ", "));
        // Killed after the loop, so that ending a misfit does not use up the time for waiting on
        // the next one.
        doomed.push_back(std::move(content->agent));
      }
    }
    // A prewarm starting for another project's folder is not waited for.
    const bool starting = manager.with_prewarm([&](PrewarmSlot& slot) {
      return slot.starting &&
             (!slot.starting_folder || same_workspace(*slot.starting_folder, ctx.cwd_text));
    });
    // The time is checked before each sleep: with exact 120 ms sleeps the looks come at 0, 120 and
    // so on to 2400 ms, and the one at 2520 ms is the last. With nothing suitable starting, the
    // first look ends it.
    if (!starting || core::clock().steady_now() >= deadline) break;
    co_await sleep_for(kPrewarmPoll);
  }
  if (!taken && !rejections.empty())
    logging::warn(kSessionLogTarget,
                  "connect reuse rejected (cold spawn): " + join(rejections, " | "),
                  {logging::field("session", ctx.meta.id),
                   logging::field("target_policy", permission_policy_text(ctx.policy)),
                   logging::field("target_effort", ctx.options.effort),
                   logging::field("target_sandbox", wanted_sandbox),
                   logging::field("target_custom_route", custom_route)});
  for (auto& agent : doomed) co_await process::kill_agent_with_timeout(std::move(agent));
  co_return taken;
}

boost::asio::awaitable<std::optional<StateResult>> reuse_prewarmed(
    App& app, std::shared_ptr<SessionManager> manager, ConnectContext& ctx,
    PrewarmedAgent prewarmed) {
  const std::string& sid = ctx.meta.id;
  logging::info(
      kSessionLogTarget, "connect prewarm reuse (ownerless process, no cross-session sharing)",
      {logging::field("session", sid), logging::field("reused_process", prewarmed.process_key)});
  providers::sync_agent_home_for_route();
  std::optional<std::string> resume;
  // A blank id is treated as none, so the agent opens a new session instead of being asked to
  // resume an empty name.
  if (ctx.meta.agent_session_id && !core::text::trim(*ctx.meta.agent_session_id).empty())
    resume = std::string(core::text::trim(*ctx.meta.agent_session_id));
  manager->with_live([&](SessionRecord* live) {
    if (!live) return;
    // The process is put into the record before the session is opened, while the state is still
    // Connecting, so that the wall-clock cleanup finds it there and ends it if the opening hangs.
    live->agent = prewarmed.agent;
    live->process_key = prewarmed.process_key;
    live->prompt_in_flight = false;
    live->model_id = ctx.options.model_id;
    live->effort = ctx.options.effort;
    live->mode = ctx.options.mode;
    live->permission_policy = ctx.policy;
    live->project_path = ctx.cwd_text;
    live->last_active_at = core::clock().steady_now();
  });
  auto opening = open_session_with_deadline(manager->services()->connect.open_hooks,
                                            prewarmed.agent, resume, ctx.cwd_text);
  auto opened = co_await std::move(opening);
  if (!opened) {
    manager->with_live([&](SessionRecord* live) {
      // The key is compared because the slot may hold another process by now, which must not be
      // dropped.
      if (live && live->process_key == prewarmed.process_key) live->agent.reset();
    });
    logging::warn(
        kSessionLogTarget, "connect warm-reuse open_session failed; cold spawn",
        {logging::field("session", sid), logging::field("error", opened.error().message)});
    co_await process::kill_agent_with_timeout(std::move(prewarmed.agent));
    co_return std::nullopt;
  }
  manager->with_live([&](SessionRecord* live) {
    if (!live) return;
    if (live->state == TurnState::Connecting) live->state = TurnState::Ready;
    live->agent = prewarmed.agent;
    live->process_key = prewarmed.process_key;
    live->meta.agent_session_id = opened->session_id;
    // Earlier messages have to be handed over just when the agent did not resume and there are
    // some: resumed false with history gives true, resumed true or an empty chat gives false.
    live->needs_history_bootstrap = !opened->resumed && ctx.has_history;
    live->prompt_in_flight = false;
    live->last_active_at = core::clock().steady_now();
    ctx.meta = live->meta;
  });
  {
    store::SessionMetaPatch patch;
    patch.agent_session_id = ctx.meta.agent_session_id;
    patch_row(ctx.meta.id, patch);
  }
  auto payload = emit_live_state(app, *manager);
  logging::info(kSessionLogTarget, "connect warm-reuse ok",
                {logging::field("session", sid), logging::field("agent", opened->session_id),
                 logging::field("resumed", opened->resumed)});
  emit_healed_turn_marker(app, sid);
  // The slot is refilled: for the chat's project when it is in one, else as it was.
  if (!prewarm_for_chat_project(app, manager, ctx)) spawn_prewarm_task(app, manager);
  co_return StateResult(std::move(payload));
}

}  // namespace

// Puts the session's Connecting record in the live slot and tries for a process that needs no
// start. An empty result means that the record is in place and a process still has to be started.
boost::asio::awaitable<std::optional<StateResult>> install_connect_record(
    App& app, std::shared_ptr<SessionManager> manager, ConnectContext& ctx) {
  if (auto refused = co_await make_room(app, *manager, ctx))
    co_return StateResult(std::unexpected(std::move(*refused)));
  emit_live_state(app, *manager);

  if (auto sync = manager->permission_mode_sync())
    sync(ctx.settings.session_data_mode, ctx.options.permission_policy);

  auto key = store::new_uuid_v4();
  ctx.process_key = key ? *key : std::string();
  const bool mock_requested = ctx.request.mode && (*ctx.request.mode == "mock" ||
                                                   *ctx.request.mode == "fail_cli_not_found");
  const bool mock = mock_backend_enabled() || mock_requested;
  auto displaced = manager->set_live_record(connect_record(ctx, mock_backend_enabled()));
  // Sent before the slower steps below, so that the session shows as connecting during the prewarm
  // wait.
  emit_live_state(app, *manager);

  if (mock)
    co_return co_await serve_mock(app, *manager,
                                  ctx.request.mode && *ctx.request.mode == "fail_cli_not_found");

  ctx.has_history = has_history(ctx.meta.id);
  // A pending fork needs a fresh process, and a session with an SSH alias does not take the
  // waiting local one either.
  if (ctx.fork_pending || ctx.ssh_alias) co_return std::nullopt;
  if (auto prewarmed = co_await take_prewarmed(*manager, ctx)) {
    // The taken process joins the pool: the pool's limit applies to it as to a new one.
    auto gate = co_await process::capacity_gate(*manager, app, ctx.meta.id, ctx.process_limit,
                                                ctx.request.for_send);
    // The process has left the slot and no record owns it yet, so a refused gate has to end it
    // here. The answer is then the current live state, not an error.
    if (!gate) {
      co_await process::kill_agent_with_timeout(std::move(prewarmed->agent));
      co_return StateResult(manager->live_state());
    }
    co_return co_await reuse_prewarmed(app, manager, ctx, std::move(*prewarmed));
  }
  co_return std::nullopt;
}

}  // namespace vorrel::session_manager::connect
