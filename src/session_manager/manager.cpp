/*
 * Keeps the live session behind one mutex and hands it out as copies, so callers never hold a
 * reference into the guarded state.
 */
#include "session_manager/manager.hpp"

#include "app.hpp"
#include "core/time.hpp"

namespace vorrel::session_manager {

std::shared_ptr<SessionManager> SessionManager::create() {
  return std::make_shared<SessionManager>();
}

void SessionManager::set_live_title_and_emit(App& app, std::string_view session_id,
                                             std::string_view title) {
  nlohmann::json state;
  {
    std::lock_guard lock(live_mutex_);
    // No live session, another session's id or an unchanged title ends the call, with no new
    // timestamp and no event.
    if (!live_ || live_->session_id != session_id || live_->title == title) return;
    live_->title = std::string(title);
    live_->updated_at = core::time::now_rfc3339();
    // The payload is copied out under the lock so that the emit below can run after the lock is
    // released.
    state = {{"sessionId", live_->session_id},
             {"title", live_->title},
             {"updatedAt", live_->updated_at}};
  }
  app.emitter().emit_with_mirror("session://state", std::move(state));
}

std::optional<LiveSession> SessionManager::live() const {
  std::lock_guard lock(live_mutex_);
  return live_;
}

void SessionManager::set_live(std::optional<LiveSession> live) {
  std::lock_guard lock(live_mutex_);
  live_ = std::move(live);
}

}  // namespace vorrel::session_manager
