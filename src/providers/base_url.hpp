#pragma once
// Provider endpoints as stored: the "/v1" rule, and the routing of a hosted gateway whose
// streamed answers must be cleaned through the local relay.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vorrel::providers {

// The host name of the gateway whose streams are cleaned, from VORREL_APP_SANITIZE_HOST; the
// path "/zen/go" is recognised in any case.
inline constexpr const char* kSanitizeHostVariable = "VORREL_APP_SANITIZE_HOST";

std::string normalize_base_url(std::string_view base_url, std::string_view dialect, bool full_path);
// Whether two base URLs name one endpoint as written (space and trailing slashes aside).
bool same_base_url(std::string_view a, std::string_view b);
bool needs_stream_sanitize(std::string_view url);
bool is_relay_url(std::string_view url);
// "http://127.0.0.1:<port>/r/<id>/v1", the id trimmed of white space and "/".
std::string relay_url_for(std::string_view provider_id, std::uint16_t port);

struct RoutedBaseUrl {
  std::string base_url;
  std::optional<std::string> upstream;
};
std::expected<RoutedBaseUrl, std::string> route_base_url_through_relay(std::string_view id,
                                                                       std::string_view base_url,
                                                                       std::string_view dialect,
                                                                       bool full_path);

// The relay lives above this area; the application installs its start and its repair pass.
struct RelayHooks {
  std::function<std::expected<std::uint16_t, std::string>()> ensure_started;
  std::function<std::expected<bool, std::string>()> repair_provider_base_urls;
};
void set_relay_hooks(RelayHooks hooks);
RelayHooks relay_hooks();

// "scheme://host[:port]" of a URL, lower-cased; nothing when it does not parse.
std::optional<std::string> url_origin(std::string_view url);

}  // namespace vorrel::providers
