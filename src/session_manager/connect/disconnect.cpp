// The user leaves the live session: its agent process is moved where the pool keeps processes
// of sessions that are not live (a running turn goes on in the background, an idle process is
// parked, a viewed-only one is detached). Only a record left behind without a working agent is
// dropped, and a process it still holds is reaped.
#include "session_manager/connect/disconnect.hpp"

#include <fmt/format.h>

#include "acp_client/connection.hpp"
#include "core/app.hpp"
#include "core/logging.hpp"
#include "core/product.hpp"
#include "session_manager/connect/queue.hpp"
#include "session_manager/registry/capacity.hpp"
#include "session_manager/registry/session_owner.hpp"

namespace vorrel::session_manager {
namespace {

bool live_agent_alive(SessionManager& manager) {
  return manager.with_live([](SessionRecord* live) { return live && agent_alive(live->agent); });
}

boost::asio::awaitable<void> kill_one_after_another(std::vector<SpawningAgent> entries) {
  for (auto& entry : entries) {
    auto kill = process::kill_agent_with_timeout(std::move(entry.agent));
    co_await std::move(kill);
  }
}

}  // namespace

boost::asio::awaitable<std::expected<core::records::SessionStatePayload, std::string>>
SessionManager::disconnect(App& app) {
  auto guard = co_await process::lock_connect_with_timeout(*this, kDisconnectLockLimit);
  if (!guard) co_return std::unexpected(std::string("CONNECT_FAILED: connect lock busy"));

  if (auto vacated = vacate_live_slot_and_emit(app); !vacated)
    logging::warn(kControlLogTarget,
                  fmt::format("disconnect demote/park soft-fail: {} {}",
                              vacated.error().code_text(), vacated.error().message));
  if (live_agent_alive(*this)) (void)vacate_live_slot(app);

  AgentHandle orphan;
  bool force_background = false;
  // A record left without a working agent is dropped (after its owner's lock is released).
  const auto dropped = take_live_if([&](SessionRecord& live) {
    if (agent_alive(live.agent)) {
      logging::warn(kControlLogTarget, "disconnect: forcing background for sid=" + live.session_id);
      force_background = true;
      return false;
    }
    orphan = std::move(live.agent);
    live.agent.reset();
    return true;
  });
  if (force_background) (void)vacate_live_slot(app);
  if (orphan) {
    if (agent_alive(orphan))
      logging::warn(kControlLogTarget,
                    "disconnect: orphan alive acp left without map entry — killing");
    auto kill = process::kill_agent_with_timeout(std::move(orphan));
    co_await std::move(kill);
  }

  co_return connect::emit_live_state(app, *this);
}

boost::asio::awaitable<StateResult> disconnect_for_respawn(App& app, SessionManager& manager,
                                                           std::string reason) {
  const auto leaving = manager.live_session_ids().session_id;
  auto op = manager.disconnect(app);
  auto result = co_await std::move(op);
  if (!result || !leaving) co_return result;
  // A parked process would be handed back unchanged by the next connect.
  manager.with_pending_soft_respawns(
      [&](std::unordered_map<std::string, std::string>& pending) { pending[*leaving] = reason; });
  auto release = manager.apply_pending_soft_respawn(app, *leaving);
  co_await std::move(release);
  co_return result;
}

boost::asio::awaitable<bool> forget_deleted_session(App& app,
                                                    std::shared_ptr<SessionManager> manager,
                                                    std::string session_id) {
  SessionManager& m = *manager;
  std::vector<AgentHandle> held;
  auto live_record =
      m.take_live_if([&](SessionRecord& live) { return live.session_id == session_id; });
  const bool live_cleared = live_record.has_value();
  if (live_record && live_record->agent) held.push_back(std::move(live_record->agent));
  auto background = m.take_background(session_id);
  if (background && background->agent) held.push_back(std::move(background->agent));
  auto parked = m.with_parked([&](ParkedAgents& p) { return p.remove(session_id); });
  if (parked && parked->agent) held.push_back(std::move(parked->agent));
  const bool removed = live_cleared || background || parked;
  // What the session owned beside its record (open gates, allowed scopes, tool names) goes too.
  m.owners().forget(session_id);

  // A process that another session still uses stays with it.
  auto in_use = [&](const AgentHandle& agent) {
    if (m.any_record([&](const SessionRecord& r) { return r.agent == agent; })) return true;
    return m.with_parked([&](ParkedAgents& p) {
      for (auto& [_, e] : p.entries)
        if (e.agent == agent) return true;
      return false;
    });
  };
  for (auto& agent : held) {
    if (!agent || in_use(agent)) continue;
    auto kill = process::kill_agent_with_timeout(std::move(agent));
    co_await std::move(kill);
  }
  if (live_cleared) {
    logging::info(kControlLogTarget, "deleted session left the live slot sid=" + session_id);
    connect::emit_live_state(app, m);
  }

  auto spawning = process::take_entries_for_session(m, session_id);
  if (!spawning.empty())
    app.runtime().spawn("session-delete-kill", [entries = std::move(spawning)]() mutable {
      return kill_one_after_another(std::move(entries));
    });
  co_return removed;
}

boost::asio::awaitable<StateResult> reattach(App& app, std::shared_ptr<SessionManager> manager) {
  connect::ConnectRequest request;
  manager->with_live([&](SessionRecord* live) {
    if (!live) return;
    request.session_id = live->session_id;
    request.project_path = live->project_path;
  });
  auto connected = connect_session_state(app, *manager, std::move(request));
  co_return co_await std::move(connected);
}

}  // namespace vorrel::session_manager
