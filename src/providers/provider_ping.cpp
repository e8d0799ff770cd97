// `provider_ping`: whether the application has a way to reach a model provider, and how it
// knows. A stored relay is checked over the network (GET `<base>/models` with its key); the CLI's
// sign-in file and a stored official key are reported from their presence alone.
#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>
#include "platform/paths.hpp"
#include "providers/provider_ping.hpp"

#include "agent_cli/agent_home_config.hpp"
#include "core/http_client.hpp"
#include "core/text.hpp"
#include "platform/proxy.hpp"
#include "providers/base_url.hpp"
#include "providers/connectivity.hpp"
#include "providers/view.hpp"
#include "settings/secrets.hpp"

namespace vorrel::providers {

namespace {

PingAnswer ping_result(bool ok, std::string_view cls, std::string_view message,
                       std::optional<long> status = std::nullopt) {
  return {.cls = std::string(cls), .message = std::string(message), .ok = ok, .status = status};
}

// The key to send to the stored relay's `url`. A key stored for a provider goes only to that
// provider's own origin: a provider at the relay's base URL answers with its own key (the one
// matching the stored key first), and a stored key that only another provider holds is sent
// only where that provider's key may go. A key that no provider holds was entered with the URL
// itself and goes as it is.
std::expected<std::string, std::string> relay_key_for(const secrets::SecretsFile& s,
                                                      const std::string& url) {
  const std::string stored(core::text::trim_unicode(*s.relay_api_key));
  const auto text = providers::read_config_text(agent_home_config::app_agent_home_config_path());
  std::optional<std::string> at_url, holder;
  for (const auto& section : providers::read_model_sections(text)) {
    if (!providers::section_has_base_url(section)) continue;
    const bool here =
        providers::same_base_url(providers::upstream_base_url(section), *s.relay_base_url) ||
        providers::same_base_url(section.get("base_url").value_or(""), *s.relay_base_url);
    const bool holds =
        !stored.empty() && core::text::trim_unicode(section.get("api_key").value_or("")) == stored;
    if (here && holds) return providers::stored_key_for(section.name, url);
    if (here && !at_url) at_url = section.name;
    if (holds && !holder) holder = section.name;
  }
  if (at_url) return providers::stored_key_for(at_url, url);
  if (holder) return providers::stored_key_for(holder, url);
  return *s.relay_api_key;
}

}  // namespace

PingAnswer classify_relay_outcome(const RelayOutcome& outcome) {
  if (!outcome) return ping_result(false, "NETWORK_PROVIDER", outcome.error());
  const long status = *outcome;
  if (status == 401 || status == 403)
    return ping_result(false, "AUTH_FAILED", "Provider rejected credentials (401/403)", status);
  if (status >= 500) return ping_result(false, "NETWORK_PROVIDER", "Provider server error", status);
  if (status >= 200 && status <= 299) return ping_result(true, "OK", "Ping OK", status);
  return ping_result(false, "NETWORK_PROVIDER", fmt::format("HTTP {}", status), status);
}

std::string relay_models_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url) + "/models";
}

// Why the key must not be sent to this URL, if it must not: the key goes only to an http(s)
// host, and over plain http only to the loopback interface, where it cannot be read on the way.
std::optional<std::string> relay_request_refusal(std::string_view url, std::string_view api_key) {
  if (core::text::has_control_chars(api_key))
    return "relay API key contains a control character; it was not sent";
  const auto lower = core::text::ascii_lower(url.substr(0, 8));
  const bool https = lower.starts_with("https://");
  if (!https && !lower.starts_with("http://"))
    return "relay base URL must start with http:// or https://";
  const auto host = core::http::url_host(url);
  if (!host) return "relay base URL does not parse as a URL with a host";
  if (!https && !core::http::is_loopback_host(*host))
    return "relay API key not sent: plain http is allowed only to this computer (localhost, "
           "127.0.0.1, ::1); use an https:// base URL";
  return std::nullopt;
}

// One GET; the answer's status is taken as soon as its headers are in, and the body is not read.
RelayOutcome request_relay_models(const std::string& url, const std::string& api_key,
                                  std::chrono::milliseconds timeout) {
  core::http::Options options;
  options.total_timeout = timeout;
  options.connect_timeout = std::min(options.connect_timeout, timeout);
  options.proxy = proxy::client_proxy_url();
  const core::http::Request request{
      .url = url,
      .headers = {{.name = "Authorization", .value = "Bearer " + api_key, .sensitive = true}}};
  std::optional<long> status;
  auto answered = core::http::get_streaming(
      request, options,
      [&](const core::http::Response& response) {
        status = response.status;
        return false;
      },
      [](std::string_view) { return false; });
  if (status) return *status;
  if (!answered) return std::unexpected(answered.error());
  return answered->status;
}

PingAnswer ping_answer(std::chrono::milliseconds relay_timeout) {
  const secrets::SecretsFile s = secrets::load_secrets();
  // A stored relay with a key to send decides alone, whatever else is there.
  if (s.relay_base_url && s.relay_api_key) {
    const auto url = relay_models_url(*s.relay_base_url);
    auto key = relay_key_for(s, url);
    if (!key) return classify_relay_outcome(std::unexpected(key.error()));
    if (!key->empty()) {
      if (auto refusal = relay_request_refusal(url, *key))
        return classify_relay_outcome(std::unexpected(*refusal));
      return classify_relay_outcome(request_relay_models(url, *key, relay_timeout));
    }
  }
  std::error_code ec;
  if (std::filesystem::is_regular_file(platform::paths::home_dir() / ".vorrel" / "auth.json", ec))
    return ping_result(true, "OK",
                       "CLI auth.json present (cached_token). Use Doctor + real chat to verify.");
  if (s.official_api_key && !s.official_api_key->empty())
    return ping_result(true, "OK",
                       "Official API key stored (not verified over network without base_url).");
  return ping_result(false, "AUTH_FAILED",
                     "No provider configured. Use Onboarding: official key, relay, or import.");
}

Json provider_ping(std::chrono::milliseconds relay_timeout) {
  return core::records::to_json(ping_answer(relay_timeout));
}

commands::Answer<PingAnswer> provider_ping_command() {
  return ping_answer(kRelayPingTimeout);
}

}  // namespace vorrel::providers
