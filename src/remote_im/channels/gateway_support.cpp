/*
 * Holds the shared steps of a gateway connector's life: reading settings, building HTTP and socket
 * options, reconnecting and passing messages on. `reconnect_loop` builds one stop function with
 * `stop_check`, hands it to each connection attempt and pauses through `wait_unless_stopped`.
 * Error texts go through `masked` before they are logged. A run without a shutdown handle counts
 * as stopped throughout.
 */
#include "remote_im/channels/gateway_support.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>

#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/redact.hpp"
#include "core/text.hpp"
#include "remote_im/channels/gateway_socket.hpp"
#include "remote_im/hosts.hpp"

namespace vorrel::remote_im::channels {

std::optional<std::string> secret_or_option(const std::map<std::string, std::string>& secrets,
                                            const core::json::Json& options,
                                            std::string_view key) {
  if (auto found = secrets.find(std::string(key)); found != secrets.end()) {
    // A value that is blank after trimming counts as absent, so a secret of spaces falls through
    // to the option of the same name. Options that aren't strings, such as a numeric 8081, are
    // ignored.
    auto value = core::text::trim(found->second);
    if (!value.empty()) return std::string(value);
  }
  if (options.is_object())
    if (auto found = options.find(key); found != options.end() && found->is_string()) {
      auto value = core::text::trim(found->get_ref<const std::string&>());
      if (!value.empty()) return std::string(value);
    }
  return std::nullopt;
}

std::optional<std::string> exact_secret(const std::map<std::string, std::string>& secrets,
                                        std::initializer_list<std::string_view> keys) {
  for (auto key : keys)
    if (auto found = secrets.find(std::string(key)); found != secrets.end()) return found->second;
  return std::nullopt;
}

core::http::Options send_http_options() {
  auto options = hosts::client_options(std::chrono::seconds(30));
  options.user_agent = "VorrelApp-RemoteIM/1.0";
  return options;
}

core::http::Options gateway_http_options(const std::function<bool()>& stopped) {
  auto options = send_http_options();
  // Captures `stopped` by copy, so the options don't depend on the caller's function object
  // staying alive.
  options.keep_going = [stopped] { return !stopped(); };
  return options;
}

core::net::WsConnectOptions gateway_ws_options() {
  core::net::WsConnectOptions options;
  options.handshake_timeout = kGatewayHandshake;
  options.max_message_bytes = kGatewayMessageLimit;
  if (auto ca = core::text::env_utf8("VORREL_REMOTE_IM_CA_FILE"); ca && !ca->empty())
    options.extra_ca_file = *ca;
  return options;
}

std::function<bool()> stop_check(const ConnectorRun& run) {
  return [shutdown = run.shutdown] { return !shutdown || shutdown->fired(); };
}

bool wait_unless_stopped(const ConnectorRun& run, std::chrono::nanoseconds span) {
  const auto until = core::clock().steady_now() + span;
  // Waits in slices of 50 ms and reads the process clock again after each, so a shutdown ends the
  // pause early. With a zero span the loop is skipped and the last line alone decides.
  while (core::clock().steady_now() < until)
    if (!run.shutdown || run.shutdown->wait_for(std::chrono::milliseconds(50))) return false;
  return !(run.shutdown && run.shutdown->fired()) && run.shutdown != nullptr;
}

void deliver(const ConnectorRun& run, InboundMessage message) {
  if (run.inbound) (void)run.inbound->push(std::move(message));
}

std::expected<void, std::string> reconnect_loop(
    const ConnectorRun& run, std::string_view target, std::string_view prefix,
    const std::function<std::expected<void, std::string>(const std::function<bool()>&)>&
        connect) {
  const auto stopped = stop_check(run);
  std::chrono::seconds delay{2};
  while (true) {
    if (stopped()) return {};
    auto result = connect(stopped);
    if (result) {
      if (stopped()) return {};
    } else {
      logging::error(target, std::string(prefix) + masked(run.instance.secrets, result.error()),
                     {logging::field("instance", run.instance.id)});
    }
    if (!wait_unless_stopped(run, delay)) return {};
    // Doubles after each connection, whether it failed or ended normally: 2, 4, 8, 16, 32, then 60
    // s, since 64 is capped.
    delay = std::min<std::chrono::seconds>(delay * 2, std::chrono::seconds(60));
  }
}

std::string masked(const std::map<std::string, std::string>& secrets, const std::string& text) {
  auto out = redact::redact_secrets(text);
  for (const auto& [key, value] : secrets) {
    // Very short values would blot out ordinary text, and an empty one would match at every
    // position and keep the inner loop from ending. The value of "_instance_id" is not replaced
    // here.
    if (key == "_instance_id" || value.size() < 4) continue;
    for (auto at = out.find(value); at != std::string::npos; at = out.find(value, at))
      out.replace(at, value.size(), redact::kMask);
  }
  return out;
}

std::string path_segment(std::string_view id) {
  // Percent-encodes what a path segment can't hold: "a/b" becomes "a%2Fb", so an id with a slash
  // doesn't add a segment.
  return boost::urls::encode(id, boost::urls::pchars);
}

std::string status_words(const core::http::Response& response) {
  if (response.reason.empty()) return std::to_string(response.status) + " <unknown status code>";
  return response.status_text();
}

}  // namespace vorrel::remote_im::channels
