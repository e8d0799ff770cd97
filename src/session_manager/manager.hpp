#pragma once
// The shared session state: live, background and parked agent processes and the per-session
// runtime records. Every other subsystem reaches sessions through it.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vorrel {
class App;
}

namespace vorrel::session_manager {

struct LiveSession {
  std::string session_id;
  std::string title;
  std::string updated_at;
};

class SessionManager {
 public:
  static std::shared_ptr<SessionManager> create();

  // When `session_id` is the live session and its title differs, stores the title and
  // `updatedAt` and emits "session://state" (with mirror fan-out).
  void set_live_title_and_emit(App& app, std::string_view session_id, std::string_view title);

  std::optional<LiveSession> live() const;
  void set_live(std::optional<LiveSession> live);

 private:
  mutable std::mutex live_mutex_;
  std::optional<LiveSession> live_;
};

}  // namespace vorrel::session_manager

namespace vorrel {
using session_manager::SessionManager;
}
