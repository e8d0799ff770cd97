#pragma once
// The remote mirror's managed state: its settings from the environment; no server runs until
// the mirror is started.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vorrel {
class App;
namespace session_manager {
class SessionManager;
}
}  // namespace vorrel

namespace vorrel::mirror {

struct MirrorSettings {
  std::optional<std::string> token;
  std::optional<std::string> dist_dir;
  std::optional<std::uint16_t> port;
  std::optional<std::uint32_t> max_clients;
  bool headless = false;
  bool no_tunnel = false;
  bool allow_lan = false;
};

class MirrorHost {
 public:
  static std::shared_ptr<MirrorHost> from_env();
  MirrorSettings settings_snapshot() const;
  void attach(App& app, std::shared_ptr<session_manager::SessionManager> sessions);
  // Stops the server when one runs (nothing yet).
  void stop();

 private:
  mutable std::mutex mutex_;
  MirrorSettings settings_;
  App* app_ = nullptr;
  std::shared_ptr<session_manager::SessionManager> sessions_;
};

}  // namespace vorrel::mirror

namespace vorrel {
using mirror::MirrorHost;
}
