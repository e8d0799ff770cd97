#include "mirror/host.hpp"

#include <charconv>

#include "core/text.hpp"
#include "session_api/cli_client.hpp"

namespace vorrel::mirror {

namespace {
template <class T>
std::optional<T> env_number(const char* name) {
  auto v = core::text::env_utf8(name);
  if (!v) return std::nullopt;
  auto t = core::text::trim(*v);
  T out{};
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return out;
}
}  // namespace

std::shared_ptr<MirrorHost> MirrorHost::from_env() {
  auto host = std::make_shared<MirrorHost>();
  auto& s = host->settings_;
  s.token = core::text::env_utf8("VORREL_MIRROR_TOKEN");
  s.dist_dir = core::text::env_utf8("VORREL_MIRROR_DIST");
  s.port = env_number<std::uint16_t>("VORREL_MIRROR_PORT");
  s.max_clients = env_number<std::uint32_t>("VORREL_MIRROR_MAX_CLIENTS");
  s.headless = session_api::env_flag("VORREL_MIRROR_HEADLESS");
  s.no_tunnel = session_api::env_flag("VORREL_MIRROR_NO_TUNNEL");
  s.allow_lan = session_api::env_flag("VORREL_MIRROR_ALLOW_LAN");
  return host;
}

MirrorSettings MirrorHost::settings_snapshot() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void MirrorHost::attach(App& app, std::shared_ptr<session_manager::SessionManager> sessions) {
  std::lock_guard lock(mutex_);
  app_ = &app;
  sessions_ = std::move(sessions);
}

void MirrorHost::stop() {}

}  // namespace vorrel::mirror
