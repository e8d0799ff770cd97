/*
 * Decides whether a server's stored token needs renewing and, if so, trades its refresh token for
 * a new one and saves the result. refresh_stored_token makes the decisions in a fixed order under
 * one lock, and request_refresh does the HTTP exchange. Callers get only an outcome; the error
 * text goes to the log.
 */
#include "mcp_oauth/refresh.hpp"

#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "mcp_oauth/discovery.hpp"
#include "mcp_oauth/encoding.hpp"

namespace vorrel::mcp_oauth {

using core::text::trim_unicode;

namespace {

constexpr std::size_t kErrorBodyChars = 240;

// One lock for all servers, held during the network calls too, so a slow refresh makes the others
// wait. In return, two callers cannot send the same refresh token at once.
std::mutex& refresh_mutex() {
  static std::mutex m;
  return m;
}

void note(std::string_view message, const std::string& server) {
  logging::info(
      kLogTarget, message,
      {logging::field("message", std::string(message)), logging::field("server", server)});
}

void warn(std::string_view message, const std::string& server, const std::string& error) {
  logging::warn(kLogTarget, message,
                {logging::field("message", std::string(message)), logging::field("server", server),
                 logging::field("error", error)});
}

// The credential must have a refresh token and a client id, as both are dereferenced unchecked;
// refresh_stored_token tests for them first.
std::expected<TokenResponse, std::string> request_refresh(const McpCredential& credential,
                                                          const std::string& endpoint,
                                                          const std::string& resource) {
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"grant_type", "refresh_token"},
      {"refresh_token", *credential.refresh_token},
      {"client_id", *credential.client_id}};
  // An empty resource is left out rather than sent as an empty parameter.
  if (!resource.empty()) pairs.emplace_back("resource", resource);
  if (credential.client_secret) pairs.emplace_back("client_secret", *credential.client_secret);
  core::http::Request request;
  request.url = endpoint;
  request.method = "POST";
  request.body = form_encode(pairs);
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  if (credential.client_secret)
    request.headers.push_back(
        {"Authorization", basic_authorization(*credential.client_id, *credential.client_secret),
         true});
  auto response = send_checked(request);
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299)
    return std::unexpected(
        fmt::format("token refresh HTTP {}: {}", response->status_text(),
                    core::text::truncate_chars(response->body, kErrorBodyChars)));
  auto token = parse_token_response(response->body);
  if (!token) return std::unexpected("refresh token JSON: " + token.error());
  return token;
}

}  // namespace

std::string basic_authorization(std::string_view client_id, std::string_view client_secret) {
  // The id "a" with the secret "b" gives "Basic YTpi". This needs the standard alphabet with
  // padding, not base64_url.
  return "Basic " + base64_standard(fmt::format("{}:{}", client_id, client_secret));
}

RefreshOutcome refresh_stored_token(const std::string& server_name, bool force) {
  const std::string name(trim_unicode(server_name));
  if (name.empty()) return RefreshOutcome::NoCredential;
  std::lock_guard lock(refresh_mutex());
  // Loaded only once the lock is held, so a caller that waited sees the token just saved by the
  // one before it and, unless forced, can stop at Fresh.
  const auto credential = load_credential(name);
  if (!credential) return RefreshOutcome::NoCredential;
  // The renewed token is written as the bearer header of the server that has the name now: a
  // server at another address than the one signed in gets none.
  const auto server = find_server(name, false);
  // When no server has this name, or it has no URL, there is no address to compare and the refresh
  // goes on.
  if (server && server->url && !issued_for(*credential, *server->url)) {
    note("stored token was issued for another address — re-auth required", name);
    return RefreshOutcome::NoCredential;
  }
  const auto now = unix_now();
  // Near the top of the range the sum would wrap to a small number and make an expiring token look
  // fresh, so it is held at the maximum.
  const auto limit = now > std::numeric_limits<std::uint64_t>::max() - kRefreshMarginSecs
                         ? std::numeric_limits<std::uint64_t>::max()
                         : now + kRefreshMarginSecs;
  if (!force) {
    // A token without an expiry time counts as fresh. One that expires exactly at now plus the
    // margin is already due.
    if (!credential->expires_at || *credential->expires_at > limit) return RefreshOutcome::Fresh;
    if (!credential->refresh_token) {
      note("access near/expired but no refresh_token — re-auth required", name);
      return RefreshOutcome::ReauthRequired;
    }
  } else if (!credential->refresh_token) {
    return RefreshOutcome::ReauthRequired;
  }
  if (!credential->client_id) {
    note("access near/expired but no client_id — re-auth required", name);
    return RefreshOutcome::ReauthRequired;
  }
  // The resource stored at sign-in comes first, then the server's current URL; with neither it
  // stays empty.
  std::string resource;
  if (credential->resource)
    resource = *credential->resource;
  else if (server && server->url)
    resource = *server->url;
  std::string endpoint;
  if (credential->token_endpoint) {
    endpoint = *credential->token_endpoint;
  } else {
    // Reached only when no token endpoint was stored. An empty resource fails the URL check in
    // discover_metadata and so ends in ReauthRequired too.
    auto discovered = discover_metadata(resource);
    if (!discovered) {
      warn("token_endpoint missing and discovery failed", name, discovered.error());
      return RefreshOutcome::ReauthRequired;
    }
    endpoint = discovered->auth_server.token_endpoint;
  }
  note("access token expired or nearly expired, refreshing", name);
  auto token = request_refresh(*credential, endpoint, resource);
  if (!token) {
    warn("token refresh failed — re-authorization required", name, token.error());
    return RefreshOutcome::ReauthRequired;
  }
  // The endpoint and resource actually used are passed along with the new token, including an
  // endpoint that was only just discovered.
  if (auto saved = save_credential(name, *token, *credential->client_id, credential->client_secret,
                                   endpoint, resource, std::nullopt);
      !saved) {
    // The new token exists only in this call, so a failed save leaves nothing to go on with and
    // counts as needing a new sign-in.
    warn("refreshed token but failed to persist", name, saved.error());
    return RefreshOutcome::ReauthRequired;
  }
  note("refreshed access token", name);
  return RefreshOutcome::Refreshed;
}

}  // namespace vorrel::mcp_oauth
