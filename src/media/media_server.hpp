#pragma once
// The loopback media server: GET or HEAD /v1/media?t=<token>&p=<path> hands a local file the
// path scope admits to the page by URL, one bounded chunk per reply, so that video and audio
// can seek; GET /v1/health answers "ok". The token is made anew at each start and kept only in
// memory; the Origin allow-list is the `media://` scheme's.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace boost::asio {
class io_context;
}
namespace vorrel::core {
class Runtime;
}
namespace vorrel::core::net {
class Server;
}

namespace vorrel::media_server {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::media_server";

// Dropping the handle stops the server.
struct MediaServerHandle {
  std::string base_url;  // "http://127.0.0.1:<port>"
  std::string token;     // 32 characters of URL-safe Base64
  std::unique_ptr<core::net::Server> server;
  MediaServerHandle();
  MediaServerHandle(MediaServerHandle&&) noexcept;
  ~MediaServerHandle();
};

// Listens on 127.0.0.1 at a free port; file reads run on the runtime's blocking pool.
std::expected<std::unique_ptr<MediaServerHandle>, std::string> start(core::Runtime& runtime);

// 24 random bytes in URL-safe Base64 without padding.
std::expected<std::string, std::string> make_token();

}  // namespace vorrel::media_server
