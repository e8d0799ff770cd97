#pragma once
// The loopback relay for providers whose gateway streams must be cleaned: the provider's
// `base_url` points at "http://127.0.0.1:<port>/r/<id>/v1" and its real endpoint is kept in
// `app_upstream_base_url`. Each request is forwarded to that endpoint through the effective
// proxy; event streams come back cleaned, everything else unchanged.
//
// The relay serves on its own small event loop, apart from the application's runtime, and each
// request waits on its upstream on a thread of its own, so that a slow gateway holds up neither
// the application nor the relay's other requests.
#include <chrono>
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

struct Limits {
  std::chrono::milliseconds connect{30'000};
  // The longest wait for more of the upstream's answer (its head included).
  std::chrono::milliseconds idle{300'000};
};

// One request as the relay answers it, given the relay's own port (for the Host check): the
// work runs on a thread of its own and the answer goes out through the server's responder, an
// event stream record by record as the upstream delivers it.
core::net::Outcome handle_relay_request(const core::net::HttpRequest& request,
                                        std::uint16_t own_port, Limits limits = {});
// The 502 answer with {"error":{"message":...,"type":"proxy_error"}}.
core::net::HttpResponse error_reply(std::string_view message);

}  // namespace vorrel::relay_stream_proxy
