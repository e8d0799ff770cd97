/*
 * Finds out, from an MCP URL alone, where a client registers, sends the user and gets tokens.
 * discover_metadata drives the work: metadata_candidates builds the URLs to try, fetch_json loads
 * each as JSON, read_protected_resource picks out the authorization server, and read_auth_server
 * checks that server's own document. Failures travel up as text in std::expected and are mostly
 * passed on unchanged. No state is kept between calls, so each discovery starts from the network
 * again.
 */
#include "mcp_oauth/discovery.hpp"

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "core/text.hpp"
#include "platform/proxy.hpp"

namespace vorrel::mcp_oauth {

using core::text::trim_unicode;
using nlohmann::json;

namespace {

constexpr std::string_view kNoResourceMeta =
    "could not load OAuth protected-resource metadata for this MCP URL";

std::string without_query(std::string_view url) {
  const auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

std::string strip_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// Nothing or null: absent; a string: the text; anything else: an error.
std::expected<std::optional<std::string>, std::string> optional_text(const json& object,
                                                                     const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string())
    return std::unexpected(fmt::format("invalid type for `{}`, expected a string", key));
  return it->get<std::string>();
}

std::expected<std::optional<std::vector<std::string>>, std::string> optional_list(
    const json& object, const char* key) {
  const auto it = object.find(key);
  // Absent and null give no list, while [] gives a list that is present but empty.
  // discover_metadata therefore tests for both before it takes the first entry.
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_array())
    return std::unexpected(fmt::format("invalid type for `{}`, expected a sequence", key));
  std::vector<std::string> out;
  for (const auto& item : *it) {
    // One item of another type fails the whole list; nothing is skipped or converted.
    if (!item.is_string())
      return std::unexpected(fmt::format("invalid type in `{}`, expected a string", key));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// "scheme://host:port" in lower case, the scheme's port when none is written.
std::optional<std::string> origin_of(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(trim_unicode(url));
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
  const auto scheme = core::text::ascii_lower(std::string(parsed->scheme()));
  std::string port(parsed->port());
  if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
  return scheme + "://" + core::text::ascii_lower(std::string(parsed->encoded_host())) + ":" + port;
}

}  // namespace

bool same_origin(std::string_view a, std::string_view b) {
  const auto first = origin_of(a), second = origin_of(b);
  // Both origins must exist before they are compared, so two URLs that do not parse do not count
  // as the same origin.
  return first && second && *first == *second;
}

std::optional<std::string> insecure_endpoint_error(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(trim_unicode(url));
  // A URL that does not parse, the empty one included, falls through to the refusal at the end.
  if (parsed) {
    const auto scheme = core::text::ascii_lower(std::string(parsed->scheme()));
    if (scheme == "https") return std::nullopt;
    if (scheme == "http") {
      const auto host = core::text::ascii_lower(std::string(parsed->host_address()));
      if (host == "127.0.0.1" || host == "::1" || host == "localhost") return std::nullopt;
    }
  }
  // discover_metadata recognises a refusal by the start of this text. Changing the wording here
  // alone would make it take a refused redirect for a missing document and go on to the next
  // candidate.
  return "OAuth endpoint must use https: " + without_query(trim_unicode(url));
}

core::http::Options client_options() {
  core::http::Options options;
  options.total_timeout = std::chrono::seconds(30);
  options.connect_timeout = std::chrono::seconds(30);
  // A redirect target gets the same test, and the same error text, as the first URL of a request.
  options.check_redirect = [](const std::string& next) { return insecure_endpoint_error(next); };
  proxy::apply_proxy_to_client(options);
  return options;
}

std::expected<core::http::Response, std::string> send_checked(const core::http::Request& request) {
  // The check comes before the send, so a refused URL receives nothing, not even the body, which
  // for token requests holds a code or a refresh token.
  if (auto refused = insecure_endpoint_error(request.url)) return std::unexpected(*refused);
  return core::http::send(request, client_options());
}

std::expected<ProtectedResourceMeta, std::string> read_protected_resource(const json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: expected a metadata object");
  ProtectedResourceMeta meta;
  // None of the four fields is required: {} reads as a value with nothing set, and
  // discover_metadata decides what it can do without. A field of the wrong type does fail the
  // document, and the first bad one in the order of the checks below is reported.
  auto resource = optional_text(value, "resource");
  auto servers = optional_list(value, "authorization_servers");
  auto server = optional_text(value, "authorization_server");
  auto scopes = optional_list(value, "scopes_supported");
  if (!resource) return std::unexpected(resource.error());
  if (!servers) return std::unexpected(servers.error());
  if (!server) return std::unexpected(server.error());
  if (!scopes) return std::unexpected(scopes.error());
  meta.resource = std::move(*resource);
  meta.authorization_servers = std::move(*servers);
  meta.authorization_server = std::move(*server);
  meta.scopes_supported = std::move(*scopes);
  return meta;
}

std::expected<AuthServerMeta, std::string> read_auth_server(const json& value) {
  if (!value.is_object()) return std::unexpected("invalid type: expected a metadata object");
  AuthServerMeta meta;
  // The two required endpoints share one loop that writes through a pointer into meta. Null counts
  // as missing, as an absent key does. An empty string passes here but is refused later by the
  // https check in discover_metadata.
  for (auto [key, slot] : {std::pair{"authorization_endpoint", &meta.authorization_endpoint},
                           std::pair{"token_endpoint", &meta.token_endpoint}}) {
    auto v = optional_text(value, key);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::unexpected(fmt::format("missing field `{}`", key));
    *slot = std::move(**v);
  }
  // Registration may be absent, since a token refresh works without it; start_flow is the caller
  // that insists on it.
  auto registration = optional_text(value, "registration_endpoint");
  if (!registration) return std::unexpected(registration.error());
  meta.registration_endpoint = std::move(*registration);
  return meta;
}

std::optional<std::vector<std::string>> metadata_candidates(std::string_view mcp_url) {
  const auto normalised =
      strip_trailing_slashes(trim_unicode(strip_trailing_slashes(trim_unicode(mcp_url))));
  const auto parsed = boost::urls::parse_uri(normalised);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return std::nullopt;
  // Well-known URIs belong to the whole origin, so the port stays in it.
  const auto origin = fmt::format("{}://{}", std::string(parsed->scheme()),
                                  std::string(parsed->encoded_host_and_port()));
  // The path excludes query and fragment, so neither reaches the candidate URLs.
  std::string_view path = parsed->encoded_path();
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::vector<std::string> out;
  if (!path.empty())
    out.push_back(fmt::format("{}/.well-known/oauth-protected-resource/{}", origin, path));
  out.push_back(origin + "/.well-known/oauth-protected-resource");
  return out;
}

std::expected<json, std::string> fetch_json(const std::string& url) {
  core::http::Request request;
  request.url = url;
  auto response = send_checked(request);
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299) {
    auto reason = std::string(core::http::reason_phrase(response->status));
    if (reason.empty()) reason = "<unknown status code>";
    return std::unexpected(fmt::format("GET {} → HTTP {} {}", url, response->status, reason));
  }
  try {
    return json::parse(response->body);
  } catch (const json::exception& e) {
    std::string what = e.what();
    // The library's messages start with a tag such as "[json.exception.parse_error.101] ", which
    // is cut so that only the readable part is left.
    if (auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
    return std::unexpected("error decoding response body: " + what);
  }
}

std::expected<OAuthDiscovery, std::string> discover_metadata(std::string_view mcp_url) {
  if (auto refused = insecure_endpoint_error(mcp_url)) return std::unexpected(*refused);
  const auto candidates = metadata_candidates(mcp_url);
  if (!candidates) return std::unexpected(std::string(kNoResourceMeta));
  std::optional<ProtectedResourceMeta> meta;
  for (const auto& url : *candidates) {
    auto value = fetch_json(url);
    if (!value) {
      // An insecure redirect is the user's to see, not a missing document.
      if (value.error().starts_with("OAuth endpoint must use https"))
        return std::unexpected(value.error());
      continue;
    }
    // JSON that loads but has a field of the wrong type is dropped without a report, and the next
    // candidate gets its turn.
    if (auto read = read_protected_resource(*value)) {
      meta = std::move(*read);
      break;
    }
  }
  if (!meta) return std::unexpected(std::string(kNoResourceMeta));
  // The token is asked for this resource and then sent to the MCP URL as its bearer: a document
  // naming another server would have that server's token handed to this one.
  if (meta->resource && !trim_unicode(*meta->resource).empty() &&
      !same_origin(*meta->resource, mcp_url))
    return std::unexpected(
        fmt::format("the MCP server's OAuth metadata names another server as its resource: {}",
                    without_query(trim_unicode(*meta->resource))));
  // The list wins over the single field, and only its first entry is used: if that server fails
  // below, the others are not tried.
  std::string server;
  if (meta->authorization_servers && !meta->authorization_servers->empty())
    server = meta->authorization_servers->front();
  else if (meta->authorization_server)
    server = *meta->authorization_server;
  else
    return std::unexpected("no authorization_servers in resource metadata");
  server = strip_trailing_slashes(server);
  if (auto refused = insecure_endpoint_error(server)) return std::unexpected(*refused);
  auto auth_value = fetch_json(server + "/.well-known/oauth-authorization-server");
  if (!auth_value) return std::unexpected(auth_value.error());
  auto auth = read_auth_server(*auth_value);
  if (!auth) return std::unexpected("auth server meta: " + auth.error());
  // These URLs come from a fetched document. The authorization endpoint is opened in the browser
  // and does not pass through send_checked, so this is where it gets its check.
  for (const auto* endpoint : {&auth->authorization_endpoint, &auth->token_endpoint})
    if (auto refused = insecure_endpoint_error(*endpoint)) return std::unexpected(*refused);
  if (auth->registration_endpoint)
    if (auto refused = insecure_endpoint_error(*auth->registration_endpoint))
      return std::unexpected(*refused);
  OAuthDiscovery out;
  // The document's own resource is kept exactly as written; the MCP URL, cleaned up as in
  // metadata_candidates, stands in when there is none. This has to be read before meta is moved
  // away below.
  out.resource =
      meta->resource
          ? *meta->resource
          : strip_trailing_slashes(trim_unicode(strip_trailing_slashes(trim_unicode(mcp_url))));
  out.protected_resource = std::move(*meta);
  out.auth_server = std::move(*auth);
  return out;
}

}  // namespace vorrel::mcp_oauth
