#pragma once
// The loopback relay for providers whose gateway streams must be cleaned: the provider's
// `base_url` points at "http://127.0.0.1:<port>/r/<id>/v1" and its real endpoint is kept in
// `app_upstream_base_url`. Each request is forwarded to that endpoint through the effective
// proxy; event streams come back cleaned, everything else unchanged.
//
// The relay serves on its own small pool of threads, apart from the application's runtime, so
// that waiting on an upstream never holds up the application.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/net/server.hpp"

namespace vorrel::relay_stream_proxy {

inline constexpr std::string_view kLogTarget = "relay_stream_proxy";
inline constexpr std::size_t kMaxBodyBytes = 33'554'432;

// Starts the relay once per process and answers its port; later calls answer the same port.
std::expected<std::uint16_t, std::string> ensure_started();
// 0 while no relay runs.
std::uint16_t port();
bool is_relay_url(std::string_view url);

// One request as the relay answers it, given the relay's own port (for the Host check).
core::net::HttpResponse handle_relay_request(const core::net::HttpRequest& request,
                                             std::uint16_t own_port);
// The 502 answer with {"error":{"message":...,"type":"proxy_error"}}.
core::net::HttpResponse error_reply(std::string_view message);

}  // namespace vorrel::relay_stream_proxy
