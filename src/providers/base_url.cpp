#include "providers/base_url.hpp"

#include <mutex>

#include <boost/url/parse.hpp>

#include "core/text.hpp"

namespace vorrel::providers {

namespace {

std::mutex g_hooks_mutex;
RelayHooks g_hooks;

bool known_dialect(std::string_view d) {
  return d.empty() || d == "chat_completions" || d == "responses" || d == "messages";
}

}  // namespace

bool same_base_url(std::string_view a, std::string_view b) {
  const auto left = normalize_base_url(a, {}, true);
  return !left.empty() && left == normalize_base_url(b, {}, true);
}

std::string normalize_base_url(std::string_view base_url, std::string_view dialect,
                               bool full_path) {
  auto t = core::text::trim_unicode(base_url);
  while (t.ends_with('/')) t.remove_suffix(1);
  std::string out(t);
  if (out.empty() || full_path || !known_dialect(dialect)) return out;
  const auto lower = core::text::ascii_lower(out);
  if (lower.ends_with("/v1") || lower.find("/v1/") != std::string::npos ||
      lower.ends_with("/chat/completions") || lower.ends_with("/responses") ||
      lower.ends_with("/messages"))
    return out;
  return out + "/v1";
}

bool needs_stream_sanitize(std::string_view url) {
  const auto lower = core::text::ascii_lower(core::text::trim_unicode(url));
  if (auto host = core::text::env_utf8(kSanitizeHostVariable)) {
    const auto h = core::text::ascii_lower(core::text::trim(*host));
    if (!h.empty() && lower.find(h) != std::string::npos) return true;
  }
  return lower.find("/zen/go") != std::string::npos;
}

bool is_relay_url(std::string_view url) {
  const auto lower = core::text::ascii_lower(core::text::trim_unicode(url));
  if (lower.empty()) return false;
  return lower.find("/r/") != std::string::npos && (lower.find("127.0.0.1") != std::string::npos ||
                                                    lower.find("localhost") != std::string::npos);
}

std::string relay_url_for(std::string_view provider_id, std::uint16_t port) {
  auto id = core::text::trim_unicode(provider_id);
  while (id.starts_with('/')) id.remove_prefix(1);
  while (id.ends_with('/')) id.remove_suffix(1);
  return "http://127.0.0.1:" + std::to_string(port) + "/r/" + std::string(id) + "/v1";
}

std::expected<RoutedBaseUrl, std::string> route_base_url_through_relay(std::string_view id,
                                                                       std::string_view base_url,
                                                                       std::string_view dialect,
                                                                       bool full_path) {
  auto normalized = normalize_base_url(base_url, dialect, full_path);
  if (normalized.empty() || is_relay_url(normalized) || !needs_stream_sanitize(normalized))
    return RoutedBaseUrl{.base_url = std::move(normalized)};
  auto hooks = relay_hooks();
  if (!hooks.ensure_started) return std::unexpected("relay stream proxy is not available");
  auto port = hooks.ensure_started();
  if (!port) return std::unexpected(port.error());
  return RoutedBaseUrl{.base_url = relay_url_for(id, *port), .upstream = std::move(normalized)};
}

void set_relay_hooks(RelayHooks hooks) {
  std::lock_guard lock(g_hooks_mutex);
  g_hooks = std::move(hooks);
}

RelayHooks relay_hooks() {
  std::lock_guard lock(g_hooks_mutex);
  return g_hooks;
}

std::optional<std::string> url_origin(std::string_view url) {
  auto parsed = boost::urls::parse_uri(core::text::trim(url));
  if (!parsed || !parsed->has_authority() || parsed->host().empty()) return std::nullopt;
  std::string origin = core::text::ascii_lower(parsed->scheme()) + "://" +
                       core::text::ascii_lower(parsed->encoded_host());
  std::string port(parsed->port());
  if (port.empty()) port = parsed->scheme() == "https" ? "443" : "80";
  return origin + ":" + port;
}

}  // namespace vorrel::providers
