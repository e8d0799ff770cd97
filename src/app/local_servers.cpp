#include "app/local_servers.hpp"

namespace vorrel::local_servers {

std::expected<std::shared_ptr<MediaServerHandle>, std::string> start_media_server(App&) {
  return std::unexpected("media server: not part of this build yet");
}
std::expected<std::shared_ptr<SessionApiHandle>, std::string> start_session_api(App&) {
  return std::unexpected("session api: not part of this build yet");
}
std::expected<std::uint16_t, std::string> serve_relay_stream_proxy(App&) {
  return std::unexpected("relay stream proxy: not part of this build yet");
}
std::expected<void, std::string> repair_provider_base_urls() { return {}; }

}  // namespace vorrel::local_servers
