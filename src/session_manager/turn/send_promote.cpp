// Making the target of a send promptable: a live or background session with a live agent stays
// where it is; a parked one becomes a background session beside a busy live one, or the live
// session after the current one has been moved out of the slot.
#include <fmt/format.h>

#include "core/app.hpp"
#include "core/logging.hpp"
#include "session_manager/turn/send_road.hpp"

namespace vorrel::session_manager {

namespace asio = boost::asio;

std::string SendRoad::no_agent_text(const std::string& session_id) {
  return fmt::format("CONNECT_FAILED: chat {} has no live agent process — reconnect and retry",
                     session_id);
}

namespace {

bool live_and_alive(SessionManager& m, const std::string& sid) {
  return m.with_live(
      [&](SessionRecord* l) { return l && l->session_id == sid && agent_alive(l->agent); });
}

std::string error_text(const SessionError& e) {
  return std::string(e.code_text()) + ": " + e.message;
}

// A parked target beside a busy live session becomes a background session; false when that
// case does not apply or the parked agent is gone.
bool park_to_background(App& app, SessionManager& m, const std::string& sid) {
  const bool live_busy = m.with_live([&](SessionRecord* l) {
    return l && l->session_id != sid && agent_alive(l->agent) && l->is_busy();
  });
  if (!live_busy) return false;
  const bool parked = m.with_parked([&](ParkedAgents& p) { return p.entries.contains(sid); });
  if (!parked) return false;
  auto record = m.unpark_session(sid);
  if (!record) return false;
  auto state = session_state(*record);
  m.put_background(std::move(*record));
  logging::info(
      kProcessLogTarget,
      fmt::format("acp promptable: parked \u2192 background sid={} (live busy preserved)", sid));
  emit_state_event(app, core::events::kSessionRuntime, state);
  return true;
}

}  // namespace

asio::awaitable<std::expected<void, std::string>> SendRoad::promote(App& app,
                                                                    const std::string& sid) {
  if (promote_) co_return co_await promote_(app, sid);
  SessionManager& m = *manager_;
  if (live_and_alive(m, sid)) co_return std::expected<void, std::string>{};
  const bool background_alive =
      m.with_background(sid, [](SessionRecord* r) { return r && agent_alive(r->agent); });
  if (background_alive) {
    logging::info(kProcessLogTarget,
                  fmt::format("acp promptable: background in-place sid={} (no live demote)", sid));
    co_return std::expected<void, std::string>{};
  }
  if (park_to_background(app, m, sid)) co_return std::expected<void, std::string>{};

  // Focus: the target takes the live slot.
  if (live_and_alive(m, sid)) co_return std::expected<void, std::string>{};
  const bool in_background = m.in_background(sid);
  const bool in_parked = m.with_parked([&](ParkedAgents& p) { return p.entries.contains(sid); });
  if (!in_background && !in_parked) co_return std::unexpected(no_agent_text(sid));
  if (auto vacated = m.vacate_live_slot_and_emit(app); !vacated)
    co_return std::unexpected(error_text(vacated.error()));
  const bool still_alive = m.with_live([](SessionRecord* l) { return l && agent_alive(l->agent); });
  if (still_alive)
    if (auto vacated = m.vacate_live_slot(app); !vacated)
      co_return std::unexpected(error_text(vacated.error()));
  (void)m.set_live_record(std::nullopt);
  if (in_background && m.promote_background_to_live(sid)) {
    logging::info(kProcessLogTarget, fmt::format("acp focus: background \u2192 live sid={}", sid));
  } else {
    auto record = m.unpark_session(sid);
    if (!record) co_return std::unexpected(no_agent_text(sid));
    (void)m.set_live_record(std::move(*record));
    logging::info(kProcessLogTarget, fmt::format("acp focus: parked \u2192 live sid={}", sid));
  }
  emit_state_event(app, core::events::kSessionState, m.live_state());
  co_return std::expected<void, std::string>{};
}

}  // namespace vorrel::session_manager
