#pragma once
// The mirror's HTTP routes: the token gate in front of every /t/{token}/ route, the index page
// with the token injected, the static files of the front end, the health answer and the
// WebSocket admission. Everything else answers 401 "Unauthorized".
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/server.hpp"

namespace boost::asio {
class io_context;
}

namespace vorrel::mirror {
class MirrorHost;
}

namespace vorrel::mirror::http {

// A guessing brake: a peer address with this many wrong tokens (in the path or the query)
// within the window gets 429 for each further wrong token until the window ends. A request
// with the right token is always served.
inline constexpr int kBrakeRefusals = 10;
inline constexpr std::chrono::seconds kBrakeWindow{60};
// One message of a client (the audio of a dictation is the largest).
inline constexpr std::size_t kMaxMessage = 26 * 1024 * 1024;
// The most connections open at once, a quarter of them from one address, each given a few
// seconds to send its request head: a device of the LAN that opens connections and says nothing
// gives them up and cannot take the descriptors of the whole application.
inline constexpr std::size_t kMaxConnections = 256;

std::expected<std::unique_ptr<core::net::Server>, std::string> start_server(
    boost::asio::io_context& io, std::shared_ptr<MirrorHost> host, std::string dist_dir,
    std::uint16_t port, bool allow_lan);

std::optional<std::string> path_after_token(std::string_view path);
// The page with its absolute references under /t/{token}/ and the token script and base
// element injected.
std::string render_page(std::string html, std::string_view token);
std::string placeholder_page(std::string_view token);
std::string content_type_for(std::string_view path);
// A User-Agent fit for a log line: printable ASCII or tab, else "-"; at most 120 characters.
std::string loggable_user_agent(std::string_view ua);

}  // namespace vorrel::mirror::http
