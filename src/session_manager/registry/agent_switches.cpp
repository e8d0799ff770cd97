// Changing what running agents do: model, mode, effort and policy switches, soft respawns,
// recycling and stopping every agent.
#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include "core/results/session.hpp"

#include "acp_client/awaitable.hpp"
#include "acp_client/connection.hpp"
#include "acp_client/replies.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "session_manager/connect/agent_options.hpp"
#include "session_manager/registry/manager.hpp"
#include "session_manager/registry/session_owner.hpp"
#include "session_manager/stream/reply.hpp"
#include "session_manager/stream/turn_end.hpp"
#include "settings/file.hpp"
#include "store/sessions_index_patch.hpp"

namespace vorrel::session_manager {
namespace {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;
using core::text::trim;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::seconds kKillLimit{5};

bool has_agent_alive(const SessionRecord* r, std::string_view key, std::string_view skip) {
  return r && r->session_id != skip && r->process_key == key && agent_alive(r->agent);
}

// Records changed fields of a row in the index, after the manager's locks are released; a
// failed write is logged, the change in memory stands.
void patch_row(const std::string& session_id, const store::SessionMetaPatch& patch,
               std::string_view step) {
  if (auto saved = store::patch_session_meta(session_id, patch); !saved)
    logging::warn(kControlLogTarget,
                  fmt::format("{}: saving session row failed: {}", step, saved.error()));
}

store::SessionMetaPatch text_patch(
    std::optional<std::optional<std::string>> store::SessionMetaPatch::*field,
    std::optional<std::string> value) {
  store::SessionMetaPatch patch;
  patch.*field = std::move(value);
  return patch;
}

}  // namespace

// ---------------------------------------------------------------- helpers

namespace control {

std::expected<std::string, std::string> accept_effort(std::string_view effort) {
  const auto t = trim(effort);
  const bool word_chars = std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
  if (t.size() < 2 || t.size() > 32 || !word_chars)
    return std::unexpected(fmt::format("invalid effort: {}", t));
  return std::string(t);
}

std::expected<std::string, std::string> accept_mode(std::string_view mode) {
  auto m = core::text::ascii_lower(trim(mode));
  if (m != "ask" && m != "plan" && m != "agent")
    return std::unexpected(fmt::format("invalid mode: {}", m));
  return m;
}

std::optional<core::records::OpenGates> permissions_invalidated_payload(const SessionRecord& r) {
  if (!r.pending_permission_request && !r.pending_plan_request && !r.pending_question_request)
    return std::nullopt;
  return core::records::OpenGates{.session_id = r.session_id,
                                  .permission_rpc_id = r.pending_permission_request,
                                  .plan_rpc_id = r.pending_plan_request,
                                  .ask_user_rpc_id = r.pending_question_request};
}

boost::asio::awaitable<void> kill_parked_agent_task(AgentHandle agent) {
  co_await process::kill_agent_with_timeout(agent);
  agent.reset();
}

}  // namespace control

namespace process {

boost::asio::awaitable<void> kill_agent_with_timeout(AgentHandle agent) {
  if (!agent) co_return;
  asio::steady_timer limit(co_await asio::this_coro::executor, kKillLimit);
  auto outcome =
      co_await acp_client::race(acp_client::kill_agent(agent), limit.async_wait(use_tuple));
  if (outcome.index() == 1) logging::warn(kProcessLogTarget, "acp kill timed out");
}

}  // namespace process

// ---------------------------------------------------------------- co-tenants

bool SessionManager::agent_has_cotenant(std::string_view process_key, std::string_view session_id) {
  if (trim(process_key).empty()) return false;
  if (any_record(
          [&](const SessionRecord& r) { return has_agent_alive(&r, process_key, session_id); }))
    return true;
  std::lock_guard lock(parked_mutex_);
  for (const auto& [_, p] : parked_.entries)
    if (p.session_id != session_id && p.process_key == process_key && agent_alive(p.agent))
      return true;
  return false;
}

void SessionManager::release_parked_agent(App& app, ParkedAgent entry,
                                          std::string_view shared_log) {
  if (agent_has_cotenant(entry.process_key, entry.session_id)) {
    logging::info(kControlLogTarget, shared_log,
                  {logging::field("session", entry.session_id),
                   logging::field("process", entry.process_key)});
    return;
  }
  app.runtime().spawn("kill-parked-agent", [agent = std::move(entry.agent)] {
    return control::kill_parked_agent_task(agent);
  });
}

// ---------------------------------------------------------------- model

boost::asio::awaitable<std::expected<void, std::string>> SessionManager::set_live_model(
    std::string model_id, std::optional<std::string> only_session) {
  const std::string model(trim(model_id));
  if (model.empty()) co_return std::unexpected(std::string("model id empty"));
  AgentHandle agent;
  std::optional<std::string> agent_session;
  std::string live_id;
  const bool stored = with_live([&](SessionRecord* live) {
    if (!live || (only_session && *only_session != live->session_id)) return false;
    live->model_id = model;
    live->meta.model_id = model;
    live_id = live->session_id;
    agent = live->agent;
    agent_session = live->meta.agent_session_id;
    return true;
  });
  if (!stored) co_return std::expected<void, std::string>{};
  if (auto saved =
          store::patch_session_meta(live_id, text_patch(&store::SessionMetaPatch::model_id, model));
      !saved)
    co_return std::unexpected(saved.error());
  if (!agent || !agent_session) co_return std::expected<void, std::string>{};
  auto setting = acp_client::set_model(agent, *agent_session, connect::resolve_spawn_model(model));
  co_return co_await std::move(setting);
}

// ---------------------------------------------------------------- permission policy

boost::asio::awaitable<void> SessionManager::apply_permission_policy(App& app, std::string policy) {
  auto applying = apply_policy(app, std::move(policy), true, std::nullopt);
  co_await std::move(applying);
}

boost::asio::awaitable<void> SessionManager::apply_session_permission_policy(
    App& app, std::string policy, std::optional<std::string> session_id) {
  auto applying = apply_policy(app, std::move(policy), false, std::move(session_id));
  co_await std::move(applying);
}

boost::asio::awaitable<void> SessionManager::apply_policy(App& app, std::string policy_text,
                                                          bool every_session,
                                                          std::optional<std::string> session_id) {
  const auto policy = connect::parse_permission_policy(policy_text);
  const std::string canonical(connect::permission_policy_text(policy));
  const auto targeted = [&](const std::string& id) {
    return every_session || (session_id && *session_id == id);
  };

  if (const auto sync = permission_mode_sync())
    sync(store::load_settings().session_data_mode, canonical);

  bool live_respawn = false;
  std::optional<std::string> live_id;
  std::vector<std::string> background_with_agent, background_ids;
  for_each_record([&](SessionRecord& r, SessionOwner&, RecordPlace place) {
    if (!targeted(r.session_id)) return;
    const auto old = std::exchange(r.permission_policy, policy);
    r.meta.permission_policy = canonical;
    if (place == RecordPlace::Live) {
      live_respawn = old != policy && r.agent;
      live_id = r.session_id;
      return;
    }
    background_ids.push_back(r.session_id);
    if (r.agent) background_with_agent.push_back(r.session_id);
  });
  const auto policy_patch = text_patch(&store::SessionMetaPatch::permission_policy, canonical);
  if (live_id) patch_row(*live_id, policy_patch, "permission policy");
  for (const auto& id : background_ids) patch_row(id, policy_patch, "permission policy");
  for (const auto& id : background_with_agent) note_pending_soft_respawn(id, "permission_policy");

  std::vector<ParkedAgent> stale;
  {
    std::lock_guard lock(parked_mutex_);
    for (auto it = parked_.entries.begin(); it != parked_.entries.end();) {
      if (targeted(it->first) && it->second.permission_policy != policy) {
        stale.push_back(std::move(it->second));
        it = parked_.entries.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& entry : stale)
    release_parked_agent(app, std::move(entry),
                         "permission policy: removed parked entry, skip kill (co-tenant)");

  if (live_respawn) {
    auto respawning = soft_respawn(app, "permission_policy");
    co_await std::move(respawning);
    if (live_id) {
      auto pending = apply_pending_soft_respawn(app, *live_id);
      co_await std::move(pending);
    }
  }
}

// ---------------------------------------------------------------- soft respawn

boost::asio::awaitable<void> SessionManager::soft_respawn(App& app, std::string reason) {
  AgentHandle agent;
  std::string old_key, session_id;
  enum class Step { None, NoAgent, Busy, Taken };
  const Step step = with_live([&](SessionRecord* live) {
    if (!live) return Step::None;
    session_id = live->session_id;
    if (!live->agent) return Step::NoAgent;
    if (live->is_busy()) {
      logging::warn(
          kControlLogTarget,
          fmt::format("soft_respawn deferred: live session mid-turn sid={} state={} reason={}",
                      session_id, turn_state_name(live->state), reason));
      return Step::Busy;
    }
    agent = std::move(live->agent);
    live->agent.reset();
    live->needs_history_bootstrap = false;
    live->mark_detached();
    old_key = std::exchange(live->process_key, std::string());
    return Step::Taken;
  });
  if (step == Step::None) co_return;
  if (step == Step::NoAgent) {
    forget_pending_soft_respawn(session_id);
    co_return;
  }
  if (step == Step::Busy) {
    note_pending_soft_respawn(session_id, reason);
    co_return;
  }
  if (agent_has_cotenant(old_key, session_id)) {
    logging::info(kControlLogTarget, "soft-respawn detached shared ACP without killing co-tenant",
                  {logging::field("reason", reason)});
  } else {
    co_await process::kill_agent_with_timeout(agent);
  }
  forget_pending_soft_respawn(session_id);
  app.emitter().emit(core::events::kSessionAgentSoftRespawn,
                     core::records::AgentSoftRespawn{.reason = reason});
  emit_state_event(app, core::events::kSessionState, live_state());
}

boost::asio::awaitable<void> SessionManager::apply_pending_soft_respawn(App& app,
                                                                        std::string session_id) {
  std::string reason;
  {
    std::lock_guard lock(pending_mutex_);
    auto node = pending_soft_respawns_.extract(session_id);
    if (node.empty()) co_return;
    reason = std::move(node.mapped());
  }
  std::optional<bool> busy;  // none: neither live nor background
  with_record(session_id, [&](SessionRecord& r, SessionOwner&) { busy = r.is_busy(); });
  if (busy && *busy) {
    note_pending_soft_respawn(session_id, reason);
    co_return;
  }
  const bool is_live =
      with_live([&](SessionRecord* live) { return live && live->session_id == session_id; });
  if (is_live) {
    auto respawning = soft_respawn(app, reason);
    co_await std::move(respawning);
    co_return;
  }
  if (auto record = take_background(session_id)) {
    if (!record->agent) co_return;
    if (agent_has_cotenant(record->process_key, session_id)) {
      logging::info(
          kControlLogTarget,
          "pending soft-respawn detached shared background ACP without killing co-tenant",
          {logging::field("session", session_id), logging::field("process", record->process_key),
           logging::field("reason", reason)});
    } else {
      co_await process::kill_agent_with_timeout(record->agent);
      logging::info(kControlLogTarget, "dropped background agent for pending soft-respawn",
                    {logging::field("session", session_id), logging::field("reason", reason)});
    }
    co_return;
  }
  std::optional<ParkedAgent> parked;
  {
    std::lock_guard lock(parked_mutex_);
    parked = parked_.remove(session_id);
  }
  if (!parked) co_return;
  if (agent_has_cotenant(parked->process_key, session_id)) {
    logging::info(
        kControlLogTarget,
        "pending soft-respawn: removed parked entry, skip kill (mid-turn cohabitant)",
        {logging::field("session", session_id), logging::field("process", parked->process_key),
         logging::field("reason", reason)});
  } else {
    co_await process::kill_agent_with_timeout(parked->agent);
    logging::info(kControlLogTarget, "dropped parked agent for pending soft-respawn",
                  {logging::field("session", session_id), logging::field("reason", reason)});
  }
}

// ---------------------------------------------------------------- effort and mode

boost::asio::awaitable<std::expected<void, std::string>> SessionManager::apply_effort_change(
    App& app, std::optional<std::string> session_id, std::string effort_text, bool changed) {
  auto accepted = control::accept_effort(effort_text);
  if (!accepted) co_return std::unexpected(accepted.error());
  const std::string effort = std::move(*accepted);

  if (session_id && changed) {
    auto cleared = store::update_sessions_index([&](std::vector<store::SessionMeta>& rows) {
      for (auto& row : rows) {
        if (row.id != *session_id) continue;
        if (row.agent_session_id) {
          row.agent_session_id.reset();
          row.updated_at = core::clock().now();
        }
        break;
      }
      return std::expected<void, std::string>{};
    });
    if (!cleared) co_return std::unexpected(cleared.error());
  }

  // Stores the effort in a record; true when an agent started with another effort runs on it.
  const auto restamp = [&](SessionRecord& r) {
    const bool same = r.effort == effort;
    r.effort = effort;
    r.meta.effort = effort;
    if (changed) r.meta.agent_session_id.reset();
    return !same && r.agent;
  };
  store::SessionMetaPatch effort_patch = text_patch(&store::SessionMetaPatch::effort, effort);
  if (changed) effort_patch.agent_session_id = std::optional<std::string>();

  bool live_respawn = false, restamped = false;
  if (!session_id) co_return std::expected<void, std::string>{};
  with_live([&](SessionRecord* live) {
    if (!live || live->session_id != *session_id) return;
    live_respawn = restamp(*live);
    restamped = true;
  });

  bool background_respawn = false;
  with_background(*session_id, [&](SessionRecord* r) {
    if (!r) return;
    background_respawn = restamp(*r);
    restamped = true;
  });
  if (restamped) patch_row(*session_id, effort_patch, "effort change");
  if (background_respawn) note_pending_soft_respawn(*session_id, "effort");

  std::optional<ParkedAgent> stale;
  {
    std::lock_guard lock(parked_mutex_);
    auto parked = parked_.remove(*session_id);
    if (parked && parked->effort == effort)
      parked_.insert(*session_id, std::move(*parked));
    else
      stale = std::move(parked);
  }
  if (stale)
    release_parked_agent(app, std::move(*stale),
                         "effort change: removed parked entry, skip kill (mid-turn cohabitant)");

  if (live_respawn) {
    auto respawning = soft_respawn(app, "effort");
    co_await std::move(respawning);
    auto pending = apply_pending_soft_respawn(app, *session_id);
    co_await std::move(pending);
  }
  co_return std::expected<void, std::string>{};
}

boost::asio::awaitable<std::expected<void, std::string>> SessionManager::apply_mode_change(
    App& app, std::optional<std::string> session_id, std::string mode_text) {
  auto accepted = control::accept_mode(mode_text);
  if (!accepted) co_return std::unexpected(accepted.error());
  const std::string mode = std::move(*accepted);

  AgentHandle agent;
  std::optional<std::string> agent_session;
  const bool stored = with_live([&](SessionRecord* live) {
    if (!session_id || !live || live->session_id != *session_id) return false;
    const bool same = live->mode == mode;
    live->mode = mode;
    live->meta.mode = mode;
    if (!same) {
      agent = live->agent;
      agent_session = live->meta.agent_session_id;
    }
    return true;
  });
  if (!stored) co_return std::expected<void, std::string>{};
  patch_row(*session_id, text_patch(&store::SessionMetaPatch::mode, mode), "mode change");
  if (!agent || !agent_session) co_return std::expected<void, std::string>{};
  auto switching = acp_client::set_mode(agent, *agent_session, mode);
  auto switched = co_await std::move(switching);
  agent.reset();
  if (!switched) {
    logging::warn(kControlLogTarget, "set_mode failed, soft-respawn: " + switched.error());
    auto respawning = soft_respawn(app, "settings");
    co_await std::move(respawning);
  }
  co_return std::expected<void, std::string>{};
}

// ---------------------------------------------------------------- recycle, stop

boost::asio::awaitable<void> SessionManager::recycle_all_agents(App& app,
                                                                std::string_view reason_view) {
  const std::string reason(reason_view);
  const std::string canonical = stream::canonical_stop_reason(reason);
  const RecycleTurnHook turn_hook = [this] {
    std::lock_guard lock(hooks_mutex_);
    return recycle_turn_hook_;
  }();
  std::vector<core::records::OpenGates> gates;
  std::vector<AgentHandle> kills;
  bool live_shell = false;
  std::optional<std::string> forgotten_agent_session;
  std::function<void()> after_live;
  with_live_record([&](SessionRecord& live, SessionOwner& owner) {
    live_shell = true;
    if (auto gate = control::permissions_invalidated_payload(live))
      gates.push_back(std::move(*gate));
    if (turn_hook) after_live = turn_hook(app, live, owner, live.is_busy(), canonical);
    live.clear_turn_state();
    live.mark_detached();
    live.needs_history_bootstrap = false;
    live.process_key.clear();
    if (live.agent) kills.push_back(std::move(live.agent));
    live.agent.reset();
    if (live.meta.agent_session_id) {
      live.meta.agent_session_id.reset();
      forgotten_agent_session = live.session_id;
    }
  });
  if (after_live) after_live();
  if (forgotten_agent_session)
    patch_row(*forgotten_agent_session,
              text_patch(&store::SessionMetaPatch::agent_session_id, std::nullopt),
              "recycle_all_agents");
  auto background = take_all_background();
  for (auto& r : background) {
    if (auto gate = control::permissions_invalidated_payload(r)) gates.push_back(std::move(*gate));
    if (turn_hook) {
      auto after = owners_->with(r.session_id, [&](SessionOwner& owner) {
        return turn_hook(app, r, owner, r.is_busy(), canonical);
      });
      if (after) after();
    }
    if (r.agent) kills.push_back(std::move(r.agent));
  }
  ParkedAgents parked;
  {
    std::lock_guard lock(parked_mutex_);
    parked = std::exchange(parked_, ParkedAgents{});
  }
  for (auto& [_, p] : parked.entries)
    if (p.agent) kills.push_back(std::move(p.agent));
  prewarm_generation_.fetch_add(1);
  std::optional<PrewarmedAgent> prewarmed;
  {
    std::lock_guard lock(prewarm_mutex_);
    prewarmed = std::exchange(prewarm_.ready, std::nullopt);
  }
  if (prewarmed && prewarmed->agent) kills.push_back(std::move(prewarmed->agent));

  for (auto& agent : kills) co_await process::kill_agent_with_timeout(std::move(agent));
  logging::info(
      kControlLogTarget,
      fmt::format(
          "recycle_all_agents reason={} killed={} (live_shell={} bg={} parked={} prewarm={}) "
          "pending_invalidated={}",
          reason, kills.size(), live_shell, background.size(), parked.entries.size(),
          prewarmed ? 1 : 0, gates.size()));
  if (!gates.empty())
    app.emitter().emit(core::events::kSessionPermissionsInvalidated,
                       control::permissions_invalidated_sessions(reason, std::move(gates)));
  app.emitter().emit(core::events::kSessionAgentsRecycled,
                     core::records::AgentsRecycled{.reason = reason,
                                                   .killed = kills.size(),
                                                   .background = background.size(),
                                                   .parked = parked.entries.size(),
                                                   .prewarm = prewarmed ? 1u : 0u});
  emit_state_event(app, core::events::kSessionState, live_state());
}

void SessionManager::set_recycle_turn_hook(RecycleTurnHook hook) {
  std::lock_guard lock(hooks_mutex_);
  recycle_turn_hook_ = std::move(hook);
}

boost::asio::awaitable<std::size_t> SessionManager::stop_all_agents() {
  std::vector<AgentHandle> kills;
  std::vector<stream::AssistantSnapshot> replies;
  // A running turn's reply is kept as far as it came: what its chunks held for the next
  // checkpoint would otherwise go with the record (a stopped agent sends no more).
  auto stop = [&](SessionRecord& r) {
    owners_->with(r.session_id, [&](SessionOwner& owner) {
      if (!r.is_busy()) return;
      if (auto snap = stream::assistant_snapshot(r, owner.turn, true, false))
        replies.push_back(std::move(*snap));
    });
    if (r.agent) kills.push_back(std::move(r.agent));
  };
  if (auto record = set_live_record(std::nullopt)) stop(*record);
  for (auto& r : take_all_background()) stop(r);
  for (const auto& reply : replies) stream::append_journal_and_meta(reply);
  {
    std::lock_guard lock(parked_mutex_);
    for (auto& [_, p] : parked_.entries)
      if (p.agent) kills.push_back(std::move(p.agent));
    parked_.entries.clear();
  }
  prewarm_generation_.fetch_add(1);
  {
    std::lock_guard lock(prewarm_mutex_);
    if (prewarm_.ready && prewarm_.ready->agent) kills.push_back(std::move(prewarm_.ready->agent));
    prewarm_.ready.reset();
  }
  {
    std::lock_guard lock(pending_mutex_);
    pending_soft_respawns_.clear();
  }
  {
    std::lock_guard lock(spawning_mutex_);
    for (auto& s : spawning_agents_)
      if (s.agent) kills.push_back(std::move(s.agent));
    spawning_agents_.clear();
  }
  // The kill itself waits until the process is reaped; no time limit here, so that nothing the
  // manager held is still running when this returns.
  for (auto& agent : kills) co_await acp_client::kill_agent(agent);
  co_return kills.size();
}

}  // namespace vorrel::session_manager
