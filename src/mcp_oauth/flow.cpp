/*
 * Runs a sign-in in two halves. start_flow does what must be finished before the browser opens:
 * discovery, binding the listener, registering the client and building the URL.
 * run_callback_thread then waits for the redirect, trades the code for tokens and saves them. The
 * halves share a CallbackContext, handed over once, and a status map with one entry per server
 * name, which goes from FlowPending to FlowSuccess or FlowFailed and can be read from other
 * threads.
 */
#include "mcp_oauth/flow.hpp"

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/field_limits.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "mcp_oauth/discovery.hpp"
#include "mcp_oauth/encoding.hpp"
#include "mcp_oauth/refresh.hpp"

namespace vorrel::mcp_oauth {

using core::text::trim_unicode;
using core::text::truncate_chars;
using nlohmann::json;

namespace {

constexpr std::string_view kDefaultScope = "openid profile email offline_access";
constexpr std::size_t kStoredErrorChars = 400;

// The functions that touch states hold mutex while they do so, because callback threads write
// while other threads look entries up.
struct FlowMap {
  std::mutex mutex;
  std::map<std::string, FlowState> states;
};
FlowMap& flows() {
  // Built on first use, which C++ makes thread-safe, and shared by every later call.
  static FlowMap m;
  return m;
}

std::expected<core::http::Response, std::string> post(const std::string& url,
                                                      const std::string& content_type,
                                                      std::string body,
                                                      std::optional<std::string> authorization) {
  core::http::Request request;
  request.url = url;
  request.method = "POST";
  request.body = std::move(body);
  request.headers.push_back({"Content-Type", content_type});
  if (authorization) request.headers.push_back({"Authorization", *authorization, true});
  return send_checked(request);
}

bool success(long status) {
  return status >= 200 && status <= 299;
}

std::string parse_message(const json::exception& e) {
  std::string what = e.what();
  if (auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
  return what;
}

}  // namespace

PkcePair make_pkce() {
  PkcePair p;
  // 32 random bytes become 43 characters once the padding is gone, the shortest verifier that PKCE
  // allows.
  p.verifier = base64_url(random_bytes(32));
  // The hash is taken over the verifier's text, not the 32 bytes behind it, because that text is
  // what exchange_code sends and the server hashes to compare.
  p.challenge = base64_url(sha256(p.verifier));
  return p;
}

std::string new_state() {
  return base64_url(random_bytes(16));
}

bool scope_has_offline_access(std::string_view scope) {
  std::size_t at = 0;
  while (at < scope.size()) {
    while (at < scope.size() && std::isspace(static_cast<unsigned char>(scope[at]))) ++at;
    const auto start = at;
    while (at < scope.size() && !std::isspace(static_cast<unsigned char>(scope[at]))) ++at;
    // Whole words are compared, letter case aside: "Offline_Access" counts, "offline_access_x"
    // does not. Trailing white space leads to one last empty word, which matches nothing.
    if (core::text::ascii_lower(scope.substr(start, at - start)) == "offline_access") return true;
  }
  return false;
}

std::string choose_scope(const std::optional<std::vector<std::string>>& scopes_supported) {
  std::string scope;
  // An empty list is treated like a missing one. {"read", "write"} gives "read write
  // offline_access".
  if (scopes_supported && !scopes_supported->empty()) {
    for (const auto& s : *scopes_supported) scope += (scope.empty() ? "" : " ") + s;
  } else {
    scope = kDefaultScope;
  }
  if (!scope_has_offline_access(scope)) scope += " offline_access";
  return scope;
}

void record_flow_result(const std::string& name, FlowState state) {
  auto& m = flows();
  std::lock_guard lock(m.mutex);
  // A new run for the same server replaces the earlier entry, whatever state that was in.
  m.states.insert_or_assign(name, std::move(state));
}

std::expected<std::optional<FlowState>, std::string> lookup_flow_state(const std::string& name) {
  auto& m = flows();
  std::lock_guard lock(m.mutex);
  const auto it = m.states.find(name);
  if (it == m.states.end()) return std::nullopt;
  // The copy is made while the lock is still held, so the caller's value does not change when the
  // flow moves on.
  return it->second;
}

void forget_flows_for_tests() {
  auto& m = flows();
  std::lock_guard lock(m.mutex);
  m.states.clear();
}

std::expected<json, std::string> post_json(const std::string& url, const json& body) {
  auto response = post(url, "application/json", body.dump(), std::nullopt);
  if (!response) return std::unexpected(response.error());
  if (!success(response->status))
    return std::unexpected(fmt::format("POST {} → HTTP {}: {}", url, response->status_text(),
                                       truncate_chars(response->body, 200)));
  try {
    return json::parse(response->body);
  } catch (const json::exception& e) {
    return std::unexpected(fmt::format("JSON parse: {}; body={}", parse_message(e),
                                       truncate_chars(response->body, 120)));
  }
}

std::expected<TokenResponse, std::string> exchange_code(const CallbackContext& c,
                                                        const std::string& code) {
  // redirect_uri, client_id and resource carry the same values as the authorization URL built in
  // start_flow; the token endpoint compares the redirect with the one the code was issued for.
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"grant_type", "authorization_code"}, {"code", code},
      {"redirect_uri", c.redirect_uri},     {"client_id", c.client_id},
      {"code_verifier", c.verifier},        {"resource", c.resource}};
  std::optional<std::string> authorization;
  // A secret goes out twice, in the form and as a Basic header. Without one, the code verifier is
  // what ties this request to the sign-in.
  if (c.client_secret) {
    pairs.emplace_back("client_secret", *c.client_secret);
    authorization = basic_authorization(c.client_id, *c.client_secret);
  }
  auto response = post(c.token_endpoint, "application/x-www-form-urlencoded", form_encode(pairs),
                       authorization);
  if (!response) return std::unexpected(response.error());
  if (!success(response->status))
    return std::unexpected(fmt::format("token exchange HTTP {}: {}", response->status_text(),
                                       truncate_chars(response->body, 240)));
  auto token = parse_token_response(response->body);
  if (!token) return std::unexpected("token JSON: " + token.error());
  return token;
}

void run_callback_thread(CallbackContext c) {
  const auto name = c.server_name;
  // The thread has no caller to report to, so its early returns go through here; otherwise the
  // entry would stay pending.
  auto fail = [&](const std::string& error) {
    record_flow_result(name, FlowFailed{truncate_chars(error, kStoredErrorChars)});
  };
  // Only the listener is moved out of the context; the other fields are still needed for the
  // exchange and the save.
  auto code = wait_for_callback(std::move(c.listener), c.expected_state, c.limits);
  if (!code) return fail(code.error());
  auto token = exchange_code(c, *code);
  if (!token) return fail(token.error());
  // A missing or blank refresh token is no failure: the access token is still saved, and the final
  // message says that it will not last.
  if (!token->refresh_token || trim_unicode(*token->refresh_token).empty())
    logging::warn(kLogTarget,
                  "token response has no refresh_token — access will expire without re-auth",
                  {logging::field("server", name)});
  if (auto saved = save_credential(name, *token, c.client_id, c.client_secret, c.token_endpoint,
                                   c.resource, c.headers);
      !saved)
    return fail(saved.error());
  // The message goes by what the store holds after the save rather than by the token response. If
  // nothing can be loaded, it takes the short-lived wording.
  const auto stored = load_credential(name);
  const bool long_lived =
      stored && stored->refresh_token && !trim_unicode(*stored->refresh_token).empty();
  record_flow_result(name,
                     FlowSuccess{long_lived ? "OAuth complete — access + refresh token stored for "
                                              "long-lived sessions"
                                            : "OAuth complete — access token stored (no "
                                              "refresh_token; re-auth when it expires)"});
}

std::expected<OAuthStartResult, std::string> start_flow(const std::string& name,
                                                        WaitLimits limits) {
  // Names such as "-x", "a/b" or "a\b" are turned away before any lookup.
  if (name.starts_with('-') || name.find_first_of("/\\") != std::string::npos)
    return std::unexpected("invalid server name");
  const auto server = find_server(name, true);
  if (!server)
    return std::unexpected(fmt::format(
        "MCP server '{}' not found under App agent-home / ~/.vorrel. Add it first (Settings → MCP "
        "or vorrel mcp add).",
        core::limits::quoted(name)));
  // A server without a URL and one whose URL is only white space end in the same error.
  const auto url = server->url ? std::string(trim_unicode(*server->url)) : std::string();
  if (url.empty())
    return std::unexpected(
        fmt::format("'{}' is not an HTTP MCP server (no url)", core::limits::quoted(name)));
  auto discovery = discover_metadata(url);
  if (!discovery) return std::unexpected(discovery.error());
  // The listener must be bound before the client is registered, because its redirect URI is part
  // of both the registration and the authorization URL.
  auto bound = bind_callback_listener(limits.idle);
  if (!bound) return std::unexpected(bound.error());
  const auto pkce = make_pkce();
  const auto state = new_state();
  const auto& auth = discovery->auth_server;
  // The registration request below dereferences this field, so the check has to stay ahead of it.
  if (!auth.registration_endpoint)
    return std::unexpected("authorization server has no registration_endpoint; use TUI /mcps → i");
  // "none" asks for a public client without a secret. If the server returns a secret anyway, it is
  // picked up below and used in the exchange.
  const json registration = {{"client_name", "Vorrel App"},
                             {"redirect_uris", json::array({bound->redirect_uri})},
                             {"grant_types", json::array({"authorization_code", "refresh_token"})},
                             {"response_types", json::array({"code"})},
                             {"token_endpoint_auth_method", "none"}};
  auto registered = post_json(*auth.registration_endpoint, registration);
  if (!registered) return std::unexpected(registered.error());
  const auto id = registered->is_object() ? registered->find("client_id") : registered->end();
  // The object test comes first, so id is looked at only when it came from a real lookup.
  if (!registered->is_object() || id == registered->end() || !id->is_string())
    return std::unexpected("client reg parse: missing field `client_id`");
  std::optional<std::string> secret;
  // An absent or null secret means there is none; any other value that is not a string stops the
  // flow.
  if (const auto s = registered->find("client_secret"); s != registered->end()) {
    if (s->is_string())
      secret = s->get<std::string>();
    else if (!s->is_null())
      return std::unexpected(
          "client reg parse: invalid type for `client_secret`, expected a string");
  }
  // Only the challenge travels through the browser; the verifier stays in the context until the
  // exchange. The state goes out here and is also handed to wait_for_callback as the value to
  // expect.
  const auto auth_url =
      auth.authorization_endpoint + "?" +
      form_encode({{"response_type", "code"},
                   {"client_id", id->get<std::string>()},
                   {"redirect_uri", bound->redirect_uri},
                   {"scope", choose_scope(discovery->protected_resource.scopes_supported)},
                   {"code_challenge", pkce.challenge},
                   {"code_challenge_method", "S256"},
                   {"resource", discovery->resource},
                   {"state", state}});
  // Recorded before the thread starts: written afterwards, it could overwrite the result of a
  // thread that had already finished.
  record_flow_result(name, FlowPending{std::chrono::steady_clock::now()});
  // The values follow the order in which CallbackContext declares its fields. Many are strings, so
  // two swapped by mistake would still compile.
  CallbackContext context{std::move(bound->listener),
                          state,
                          auth.token_endpoint,
                          id->get<std::string>(),
                          secret,
                          bound->redirect_uri,
                          pkce.verifier,
                          discovery->resource,
                          name,
                          server->headers,
                          limits};
  // Through the shared_ptr, copying the lambda does not copy the context and its listener. Running
  // it moves the context out, so it may run only once.
  auto shared = std::make_shared<CallbackContext>(std::move(context));
  if (!core::start_detached_thread("mcp-oauth-callback",
                                   [shared] { run_callback_thread(std::move(*shared)); })) {
    // No thread will report now, so the pending entry has to be replaced here.
    record_flow_result(name, FlowFailed{"could not start the OAuth callback thread"});
    return std::unexpected("could not start the OAuth callback thread");
  }
  return OAuthStartResult{name, auth_url, bound->redirect_uri, std::string(kStartMessage)};
}

}  // namespace vorrel::mcp_oauth
