#pragma once
// What the gateway connectors and their senders share: settings, HTTP and socket options, the
// reconnect loop, delivery and the texts of failures.
#include <chrono>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/net/ws_client.hpp"
#include "remote_im/bridge.hpp"

namespace vorrel::remote_im::channels {

std::optional<std::string> secret_or_option(const std::map<std::string, std::string>& secrets,
                                            const core::json::Json& options,
                                            std::string_view key);
// The first of `keys` the secrets hold, as stored (a sender's lookup).
std::optional<std::string> exact_secret(const std::map<std::string, std::string>& secrets,
                                        std::initializer_list<std::string_view> keys);

core::http::Options gateway_http_options(const std::function<bool()>& stopped);
core::http::Options send_http_options();
core::net::WsConnectOptions gateway_ws_options();

std::function<bool()> stop_check(const ConnectorRun& run);
// False when the shutdown came first.
bool wait_unless_stopped(const ConnectorRun& run, std::chrono::nanoseconds span);
void deliver(const ConnectorRun& run, InboundMessage message);

// Connections one after another until the shutdown: a failed one is logged as `prefix` + its
// text; pauses of 2, 4, … 60 s between them.
std::expected<void, std::string> reconnect_loop(
    const ConnectorRun& run, std::string_view target, std::string_view prefix,
    const std::function<std::expected<void, std::string>(const std::function<bool()>&)>& connect);

std::string masked(const std::map<std::string, std::string>& secrets, const std::string& text);
std::string path_segment(std::string_view id);
// "404 Not Found", or "599 <unknown status code>".
std::string status_words(const core::http::Response& response);

}  // namespace vorrel::remote_im::channels
