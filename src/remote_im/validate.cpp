/*
 * Tests the stored credentials of a chat instance and reports a short result code.
 * `test_connection` merges secrets and options into one map and picks a routine by channel. The
 * `check_` routines judge the values locally, while the `probe_` routines first look at presence
 * and format and then ask the platform over HTTP. Error texts from the HTTP layer or the platform
 * pass through `mask_secrets` before they enter a result, since they may quote a credential.
 */
#include "remote_im/validate.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "core/http_client.hpp"
#include "core/redact.hpp"
#include "core/text.hpp"
#include "remote_im/channels/runtime.hpp"
#include "remote_im/channels/telegram.hpp"
#include "remote_im/hosts.hpp"

namespace vorrel::remote_im::validate {
namespace {

using core::json::Json;
using core::json::OrderedJson;

ConnectionTestResult pass(std::string message) {
  return {std::move(message), true, false};
}
ConnectionTestResult fail(std::string message) {
  return {std::move(message), false, false};
}

std::string trim(std::string_view s) {
  return std::string(core::text::trim_unicode(s));
}

// Walks whole code points, so blanks outside ASCII are found too; a decoded length of 0 still
// advances one byte, or the loop would never end.
bool has_space(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    const auto cp = core::text::decode_utf8_at(s, i, len);
    if (core::text::is_unicode_space(cp)) return true;
    i += len == 0 ? 1 : len;
  }
  return false;
}

// The cast is needed because `std::isalnum` is undefined for negative values, which UTF-8 bytes
// have where `char` is signed.
bool alnum(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// True for an empty text as well, so callers test the length themselves.
bool all_of(std::string_view s, std::string_view extra) {
  return std::all_of(s.begin(), s.end(),
                     [&](char c) { return alnum(c) || extra.find(c) != std::string_view::npos; });
}

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return s.starts_with(p); });
}

std::string join_missing(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

// Owns copies of its parts, so it stays valid after the parsed text is gone.
struct ParsedUrl {
  std::string scheme;
  std::string host;
};

// Gives none unless the text is an absolute URI. The scheme is lowercased so that "HTTPS" matches
// "https" in `url_with`.
std::optional<ParsedUrl> parse_url(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) return std::nullopt;
  return ParsedUrl{core::text::ascii_lower(parsed->scheme()), std::string(parsed->encoded_host())};
}

bool url_with(std::string_view text, std::initializer_list<std::string_view> schemes) {
  auto url = parse_url(text);
  if (!url || url->host.empty()) return false;
  return std::find(schemes.begin(), schemes.end(), url->scheme) != schemes.end();
}

// The first colon divides the id: "@bob:example.org" gives "bob" and "example.org". A further
// colon falls into the server part and is refused there.
bool matrix_user_ok(std::string_view id) {
  if (id.empty() || id[0] != '@') return false;
  const auto colon = id.find(':', 1);
  if (colon == std::string_view::npos) return false;
  const auto local = id.substr(1, colon - 1), server = id.substr(colon + 1);
  return !local.empty() && !server.empty() && all_of(local, "-./=_") && all_of(server, "-.");
}

// Takes 1 to 65535 with an optional leading "+". The limit is tested after each digit, so a long
// run of digits stops early and cannot overflow: "65536" fails at its last digit, and "000" fails
// because its value is 0.
bool line_port_ok(std::string_view port) {
  auto digits = port.starts_with('+') ? port.substr(1) : port;
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  unsigned long value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return false;
  }
  return value != 0;
}

// A value that is no object, or lacks the key, gives a shared null, so calls can be nested without
// tests between them. The result refers into `value`, which must outlive it.
const Json& member(const Json& value, const char* key) {
  static const Json null_value;
  if (!value.is_object()) return null_value;
  const auto found = value.find(key);
  return found == value.end() ? null_value : *found;
}

// A body that is not JSON, such as an HTML error page, becomes null; `member` then finds nothing
// in it and the probes end in their fallback codes.
Json body_json(const core::http::Response& response) {
  auto parsed = core::json::parse(response.body);
  return parsed ? *parsed : Json();
}

// The error text of a request that failed, with every credential of the instance masked.
std::string request_error(const std::string& error, const CredentialMap& map) {
  return mask_secrets(error, map);
}

// Builds an object of string values through a JSON writer, so quotes or backslashes in a
// credential are escaped.
std::string json_body(std::initializer_list<std::pair<const char*, std::string>> members) {
  OrderedJson body = OrderedJson::object();
  for (const auto& [k, v] : members) body[k] = v;
  return core::json::compact(body);
}

core::http::Request post_json(std::string url, std::string body) {
  core::http::Request request{
      std::move(url), {{"Content-Type", "application/json"}}, "POST", std::move(body)};
  return request;
}

// Asks for a tenant token at one or two hosts and passes on the first that grants it. The host
// choice reads `options` directly, while the credentials come from the merged map.
ConnectionTestResult probe_feishu(const CredentialMap& map, const std::string& channel,
                                  const Json& options) {
  const auto app_id = first_non_empty(map, {"app_id", "appId"});
  const auto secret = first_non_empty(map, {"app_secret", "appSecret"});
  const auto& domain = member(options, "domain");
  const auto& custom = member(options, "custom_domain");
  // Domain "custom" needs a non-blank `custom_domain`; this is tested before the credentials, so
  // its code is reported first.
  if (domain.is_string() && trim(domain.get<std::string>()) == "custom" &&
      !(custom.is_string() && !trim(custom.get<std::string>()).empty()))
    return fail("missing_feishu_custom_domain");
  // Runs before the tests for missing fields, so a malformed id is reported even when the secret
  // is missing too.
  if (!app_id.empty()) {
    const auto id = trim(app_id);
    if (id.size() < 3 || id.size() > 128 || has_space(id) || !alnum(id[0]) || !all_of(id, "-_"))
      return fail("invalid_feishu_app_id_format");
  }
  if (app_id.empty() && secret.empty()) return fail("missing_feishu_credentials");
  if (app_id.empty()) return fail("missing_feishu_fields:app_id");
  if (secret.empty()) return fail("missing_feishu_fields:app_secret");
  const auto feishu = hosts::base("FEISHU_OPEN"), lark = hosts::base("LARK_OPEN");
  std::string base;
  const std::string d = domain.is_string() ? domain.get<std::string>() : std::string();
  // A domain that is none of the three known words is taken as a host name itself. With "custom"
  // or no domain the custom host is used, and if that is missing too, the channel name decides
  // between the two standard hosts.
  if (!d.empty() && d != "lark" && d != "feishu" && d != "custom")
    base = "https://" + d;
  else if (d == "lark")
    base = lark;
  else if (d == "feishu")
    base = feishu;
  else if (custom.is_string() && !custom.get<std::string>().empty())
    base = "https://" + custom.get<std::string>();
  else
    base = channel == "lark" ? lark : feishu;
  std::vector<std::string> bases = {base};
  // A "feishu" instance gets a second try at the Lark host, unless that was the first choice. A
  // "lark" instance gets no such second try.
  if (channel == "feishu" && base != lark) bases.push_back(lark);
  std::string last_failure;
  // Works on a copy because the trailing slashes are stripped before the path, which starts with
  // its own slash, is added.
  for (auto b : bases) {
    while (b.ends_with('/')) b.pop_back();
    auto response =
        core::http::send(post_json(b + "/open-apis/auth/v3/tenant_access_token/internal",
                                   json_body({{"app_id", app_id}, {"app_secret", secret}})),
                         hosts::client_options(std::chrono::seconds(20)));
    if (!response) {
      last_failure = request_error(response.error(), map);
      continue;
    }
    const auto body = body_json(*response);
    const auto& code = member(body, "code");
    // Success needs both code 0 and a token in the body; the HTTP status is not consulted.
    if (code.is_number_integer() && code.get<std::int64_t>() == 0 &&
        body.contains("tenant_access_token"))
      return pass("feishu_tenant_token_ok:" + b);
    const auto& msg = member(body, "msg");
    // Each failed try overwrites the last, so after two tries the result tells why the second host
    // refused.
    last_failure = msg.is_string() ? mask_secrets(msg.get<std::string>(), map) : "token_failed";
  }
  return fail(last_failure);
}

// Only the bot token is sent to the platform. The app token is judged by its prefix and length
// alone, so a pass says nothing about whether the platform accepts it.
ConnectionTestResult probe_slack(const CredentialMap& map) {
  const auto bot = first_non_empty(map, {"bot_token", "token"});
  const auto app = first_non_empty(map, {"app_token", "app_level_token"});
  if (bot.empty() && app.empty()) return fail("missing_slack_credentials");
  if (bot.empty()) return fail("missing_slack_bot_token");
  if (app.empty()) return fail("missing_slack_app_token");
  if (!bot.starts_with("xoxb-") || bot.size() < 16) return fail("invalid_slack_bot_token_format");
  if (!app.starts_with("xapp-") || app.size() < 16) return fail("invalid_slack_app_token_format");
  core::http::Request request{hosts::base("SLACK") + "/api/auth.test",
                              {{"Authorization", "Bearer " + bot, true}},
                              "POST",
                              std::string()};
  auto response = core::http::send(request, hosts::client_options(std::chrono::seconds(30)));
  if (!response) return fail(request_error(response.error(), map));
  const auto body = body_json(*response);
  // Slack reports a refused token in the body's `ok` and `error` members, usually with status 200,
  // so the body decides here.
  if (member(body, "ok") == Json(true)) {
    const auto& user = member(body, "user");
    return pass((user.is_string() ? user.get<std::string>() : "ok") +
                " · socket_mode_needs_bridge");
  }
  if (const auto& e = member(body, "error"); e.is_string())
    return fail(mask_secrets(e.get<std::string>(), map));
  return fail("auth_test_failed");
}

// Gives an empty text on success and the masked error otherwise. It changes the bot's command menu
// on the platform, so a connection test is not purely a read.
std::string register_telegram_commands(const std::string& token, const CredentialMap& map) {
  auto registered = channels::telegram::register_bot_commands(channels::http_client(), token);
  return registered ? std::string() : mask_secrets(registered.error(), map);
}

// The bot's identity decides the result. The command menu is registered only after `getMe`
// succeeded, and its failure is added to the passing message instead of failing the test.
ConnectionTestResult probe_telegram(const CredentialMap& map) {
  const auto token = first_non_empty(map, {"token", "bot_token"});
  if (token.empty()) return fail("missing_telegram_token");
  if (!telegram_token_ok(token)) return fail("invalid_telegram_token_format");
  const auto proxy = first_non_empty(map, {"proxy"});
  if (!proxy.empty() && !proxy_url_ok(proxy)) return fail("invalid_telegram_proxy");
  // The platform knows the bare token; blanks or a "bot" prefix pasted with it would fail there.
  const auto normal = normalised_telegram_token(token);
  auto response = core::http::get({hosts::base("TELEGRAM") + "/bot" + normal + "/getMe", {}},
                                  hosts::client_options(std::chrono::seconds(30)));
  // The token is part of the request URL, so an error text that quotes the URL would show it
  // unless masked.
  if (!response) return fail(request_error(response.error(), map));
  const auto body = body_json(*response);
  if (member(body, "ok") == Json(true)) {
    const auto& username = member(member(body, "result"), "username");
    const std::string name = username.is_string() ? username.get<std::string>() : "ok";
    const auto menu = register_telegram_commands(normal, map);
    if (menu.empty()) return pass(name + " · commands_menu=ok · getUpdates_needs_bridge");
    return pass(name + " (commands_menu: " + menu + ")");
  }
  if (const auto& d = member(body, "description"); d.is_string())
    return fail(mask_secrets(d.get<std::string>(), map));
  return fail("getMe_failed");
}

ConnectionTestResult probe_discord(const CredentialMap& map) {
  const auto token = first_non_empty(map, {"token", "bot_token"});
  if (token.empty()) return fail("missing_discord_token");
  if (!discord_token_ok(token)) return fail("invalid_discord_token_format");
  core::http::Request request{hosts::base("DISCORD") + "/api/v10/users/@me",
                              {{"Authorization", "Bot " + normalised_discord_token(token), true}}};
  auto response = core::http::get(request, hosts::client_options(std::chrono::seconds(30)));
  if (!response) return fail(request_error(response.error(), map));
  // The status alone decides and the body is not read; a refused token gives "http_401".
  if (response->status >= 200 && response->status <= 299)
    return pass("discord_bot_identity_ok · gateway_needs_bridge");
  return fail(fmt::format("http_{}", response->status));
}

// The format of the id is tested before the secret is looked for, so an id that is malformed hides
// a missing secret in the result.
ConnectionTestResult probe_qqbot(const CredentialMap& map) {
  const auto app_id = first_non_empty(map, {"app_id", "appId"});
  const auto secret = first_non_empty(map, {"app_secret", "appSecret", "client_secret"});
  if (app_id.empty() && secret.empty()) return fail("missing_qqbot_credentials");
  if (app_id.empty()) return fail("missing_qqbot_app_id");
  const auto id = trim(app_id);
  if (id.size() < 3 || id.size() > 64 || has_space(id) || !alnum(id[0]) || !all_of(id, "-_"))
    return fail("invalid_qqbot_app_id_format");
  if (secret.empty()) return fail("missing_qqbot_app_secret");
  auto response =
      core::http::send(post_json(hosts::base("QQBOT_TOKEN") + "/app/getAppAccessToken",
                                 json_body({{"appId", app_id}, {"clientSecret", secret}})),
                       hosts::client_options(std::chrono::seconds(20)));
  if (!response) return fail("qqbot_token_network: " + request_error(response.error(), map));
  const auto body = body_json(*response);
  if (member(body, "access_token").is_string()) return pass("qqbot_access_token_ok");
  // The first of these keys that is present ends the search. If its value is no string, as in
  // {"message": 5, "msg": "x"}, the later ones are not tried and the status code is reported.
  for (const char* key : {"message", "msg", "error"}) {
    if (!body.is_object() || !body.contains(key)) continue;
    // `body` is const, and indexing a const JSON object with an absent key is undefined, so the
    // `contains` test above must stay.
    const auto& v = body[key];
    if (v.is_string()) return fail(mask_secrets(v.get<std::string>(), map));
    break;
  }
  return fail(fmt::format("qqbot_token_http_{}", response->status));
}

// For channels without a routine of their own, where one stored value is enough to pass. An empty
// map gets this far only when the stored instance claims to have credentials.
ConnectionTestResult other_kind(const CredentialMap& map) {
  return map.empty() ? fail("missing_credentials") : pass("credentials_stored");
}

}  // namespace

// Adds the options to the secrets as text. A secret wins over an option of the same key, even when
// the secret is empty. Blank strings, fractions, nulls, arrays and objects are left out.
CredentialMap credential_map(const SecretMap& secrets, const Json& options) {
  CredentialMap map = secrets;
  if (!options.is_object()) return map;
  for (const auto& [key, value] : options.items()) {
    if (map.contains(key)) continue;
    if (value.is_string()) {
      auto t = trim(value.get<std::string>());
      if (!t.empty()) map[key] = std::move(t);
    } else if (value.is_boolean()) {
      // Written as a word, so `true` and the string "true" look the same to the checks.
      map[key] = value.get<bool>() ? "true" : "false";
    } else if (value.is_number_integer() && !value.is_number_unsigned()) {
      // Signed and unsigned integers are handled apart because the JSON type counts unsigned
      // numbers as integers too; reading a large one as signed would change its value.
      map[key] = std::to_string(value.get<std::int64_t>());
    } else if (value.is_number_unsigned() &&
               value.get<std::uint64_t>() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      // Reached for values up to 9223372036854775807; a larger one is left out of the map.
      map[key] = std::to_string(value.get<std::uint64_t>());
    }
  }
  return map;
}

// The order of `keys` is their precedence. An empty value is passed over for the next key, but
// blanks count as content, so callers that care trim the result.
std::string first_non_empty(const CredentialMap& map, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (auto found = map.find(key); found != map.end() && !found->second.empty())
      return found->second;
  return {};
}

// Presence is enough here, whatever the value, unlike in `first_non_empty`.
bool has_key(const CredentialMap& map, const char* key) {
  return map.contains(key);
}

ConnectionTestResult check_dingtalk(const CredentialMap& map) {
  std::vector<std::string> missing;
  // Collects each missing key before answering, so one result can name both:
  // "missing_dingtalk:client_id,client_secret".
  for (const char* key : {"client_id", "client_secret"})
    if (!has_key(map, key)) missing.emplace_back(key);
  if (missing.empty()) return pass("credentials_present_stream");
  return fail("missing_dingtalk:" + join_missing(missing));
}

// A non-blank `connect_mode` wins over `mode`. Only the exact word "webhook" selects the webhook
// fields; another word, or none, means the websocket fields.
ConnectionTestResult check_wecom(const CredentialMap& map) {
  std::string mode;
  if (auto f = map.find("connect_mode"); f != map.end() && !trim(f->second).empty())
    mode = trim(f->second);
  else if (auto m = map.find("mode"); m != map.end())
    mode = trim(m->second);
  std::vector<std::string> missing;
  if (mode == "webhook") {
    for (const char* key : {"corp_id", "corp_secret", "agent_id", "callback_token"})
      if (first_non_empty(map, {key}).empty()) missing.emplace_back(key);
    if (missing.empty()) return pass("wecom_webhook_credentials_present");
    return fail("missing_wecom_webhook:" + join_missing(missing));
  }
  for (const char* key : {"bot_id", "bot_secret"})
    if (first_non_empty(map, {key}).empty()) missing.emplace_back(key);
  if (missing.empty()) return pass("wecom_ws_credentials_present");
  return fail("missing_wecom_ws:" + join_missing(missing));
}

ConnectionTestResult check_weixin(const CredentialMap& map) {
  if (first_non_empty(map, {"token", "bot_token", "ilink_token"}).empty())
    return fail("missing_weixin_token");
  // Optional, but once the key is in the map its value must begin with one of these lowercase
  // prefixes. `credential_map` drops blank options, so a field left blank there counts as absent.
  if (auto b = map.find("base_url");
      b != map.end() && !starts_with_any(b->second, {"https://", "http://"}))
    return fail("invalid_weixin_base_url");
  if (auto p = map.find("proxy"); p != map.end()) {
    if (!starts_with_any(p->second, {"http://", "https://", "socks5://", "socks5h://"}))
      return fail("invalid_weixin_proxy");
    return pass("weixin_ilink_credentials_present_proxy");
  }
  return pass("weixin_ilink_credentials_present");
}

ConnectionTestResult check_qq_onebot(const CredentialMap& map) {
  const auto url = first_non_empty(map, {"ws_url", "url"});
  if (url.empty()) return fail("missing_qq_ws_url");
  const auto t = trim(url);
  const auto lower = core::text::ascii_lower(t);
  // A view into `t`, not `lower`, so the text keeps its case. Lowercasing ASCII keeps the length,
  // so the offsets 5 and 6 found by the prefix tests fit both.
  std::string_view rest;
  if (lower.starts_with("ws://"))
    rest = std::string_view(t).substr(5);
  else if (lower.starts_with("wss://"))
    rest = std::string_view(t).substr(6);
  else
    return fail("invalid_qq_ws_url");
  if (trim(rest.substr(0, rest.find('/'))).empty()) return fail("invalid_qq_ws_url");
  if (!first_non_empty(map, {"token", "access_token"}).empty())
    return pass("qq_forward_ws_credentials_present");
  return pass("qq_forward_ws_url_present");
}

ConnectionTestResult check_line(const CredentialMap& map) {
  const bool no_secret = first_non_empty(map, {"channel_secret"}).empty();
  const bool no_token = first_non_empty(map, {"channel_access_token", "access_token"}).empty();
  const auto port = first_non_empty(map, {"port"});
  // Port and path are optional, and a bad one is reported before missing credentials.
  if (!port.empty() && !line_port_ok(port)) return fail("invalid_line_port");
  const auto path = first_non_empty(map, {"callback_path"});
  if (!path.empty() &&
      (!path.starts_with('/') || path.find("://") != std::string::npos || has_space(path)))
    return fail("invalid_line_callback_path");
  if (no_secret && no_token) return fail("missing_line_credentials");
  if (no_secret) return fail("missing_line_fields:channel_secret");
  if (no_token) return fail("missing_line_fields:channel_access_token");
  if (port.empty() || port == "8081") return pass("line_webhook_credentials_present");
  return pass("line_webhook_credentials_present_custom_port");
}

ConnectionTestResult check_matrix(const CredentialMap& map) {
  const auto server = first_non_empty(map, {"homeserver"});
  const auto token = first_non_empty(map, {"access_token", "token"});
  if (server.empty() && token.empty()) return fail("missing_matrix_credentials");
  if (server.empty()) return fail("missing_matrix_homeserver");
  // The homeserver is judged in full before a missing token is reported.
  const auto hs = trim(server);
  if (hs.empty() || !url_with(hs, {"http", "https"})) return fail("invalid_matrix_homeserver");
  if (token.empty()) return fail("missing_matrix_access_token");
  const auto tk = trim(token);
  const auto lower = core::text::ascii_lower(tk);
  // Long URLs would pass the length test, so a URL pasted in place of the token is refused by its
  // prefix, in upper or lower case.
  if (tk.size() < 16 || has_space(tk) || starts_with_any(lower, {"http://", "https://"}))
    return fail("invalid_matrix_access_token_format");
  // The user id is optional: absent or blank skips the test.
  if (const auto user = trim(first_non_empty(map, {"user_id"}));
      !user.empty() && !matrix_user_ok(user))
    return fail("invalid_matrix_user_id");
  if (auto p = map.find("proxy"); p != map.end()) {
    if (!starts_with_any(p->second, {"http://", "https://", "socks5://", "socks5h://"}))
      return fail("invalid_matrix_proxy");
    return pass("matrix_sync_credentials_present_proxy");
  }
  return pass("matrix_sync_credentials_present");
}

// The id is trimmed for its format test, and unlike the Feishu id it may contain dots. Both
// endpoints are optional; the websocket one may also be given as an http or https URL.
ConnectionTestResult check_weibo(const CredentialMap& map) {
  const auto id = first_non_empty(map, {"app_id", "app_key", "appId"});
  const auto secret = first_non_empty(map, {"app_secret", "appSecret", "secret"});
  if (id.empty() && secret.empty()) return fail("missing_weibo_credentials");
  if (id.empty()) return fail("missing_weibo_fields:app_id");
  if (secret.empty()) return fail("missing_weibo_fields:app_secret");
  const auto t = trim(id);
  if (t.size() < 3 || t.size() > 128 || has_space(t) || !alnum(t[0]) || !all_of(t, "-._"))
    return fail("invalid_weibo_app_id_format");
  if (const auto e = trim(first_non_empty(map, {"token_endpoint"}));
      !e.empty() && !url_with(e, {"https", "http"}))
    return fail("invalid_weibo_token_endpoint");
  if (const auto e = trim(first_non_empty(map, {"ws_endpoint", "ws_url"}));
      !e.empty() && !url_with(e, {"ws", "wss", "http", "https"}))
    return fail("invalid_weibo_ws_endpoint");
  return pass("weibo_ws_credentials_present");
}

// Strips blanks and then one "bot" or "Bot", so "bot123:abc" becomes "123:abc". Blanks after the
// prefix stay and make the digit test in `telegram_token_ok` fail.
std::string normalised_telegram_token(std::string_view token) {
  auto t = trim(token);
  if (t.starts_with("bot") || t.starts_with("Bot")) t = t.substr(3);
  return t;
}

// Wants at least 5 digits, a colon and at least 20 letters, digits, "-" or "_". A second colon
// falls into the last part and is refused.
bool telegram_token_ok(std::string_view token) {
  if (trim(token).empty()) return false;
  const auto t = normalised_telegram_token(token);
  const auto colon = t.find(':');
  if (colon == std::string::npos) return false;
  const auto digits = std::string_view(t).substr(0, colon),
             rest = std::string_view(t).substr(colon + 1);
  return digits.size() >= 5 &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         rest.size() >= 20 && all_of(rest, "-_");
}

// The prefix counts only with its space, and the rest is trimmed again, so "Bot  abc" gives "abc".
// A lone "Bot " is trimmed to "Bot" first and keeps its letters.
std::string normalised_discord_token(std::string_view token) {
  auto t = trim(token);
  if (t.size() >= 4 && (t.starts_with("Bot ") || t.starts_with("bot "))) t = trim(t.substr(4));
  return t;
}

bool discord_token_ok(std::string_view token) {
  const auto t = normalised_discord_token(token);
  if (t.empty()) return false;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto dot = t.find('.', start);
    // For the last part `dot` is npos; the huge count is clipped by `substr` to the end of the
    // text. Two dots in a row yield an empty part, which fails the length test below.
    parts.push_back(std::string_view(t).substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts.size() == 3 && parts[0].size() >= 20 && parts[1].size() >= 4 &&
         parts[2].size() >= 20 &&
         std::all_of(parts.begin(), parts.end(), [](auto p) { return all_of(p, "-_"); });
}

// Blank means that no proxy is set and is accepted.
bool proxy_url_ok(std::string_view value) {
  const auto t = trim(value);
  if (t.empty()) return true;
  if (parse_url(t)) return url_with(t, {"http", "https", "socks5", "socks5h"});
  return starts_with_any(core::text::ascii_lower(t),
                         {"http://", "https://", "socks5://", "socks5h://"}) &&
         t.size() >= 11;
}

// The map holds options as well as secrets, so a long enough option value is masked too.
std::string mask_secrets(std::string_view text, const CredentialMap& map) {
  std::string out(text);
  for (const auto& [key, value] : map) {
    // The forms a platform may echo: as stored, and without the prefix the user pasted along.
    for (const auto& v :
         {trim(value), normalised_telegram_token(value), normalised_discord_token(value)}) {
      // Short values are skipped, because masking something like "1" or "true" would garble
      // ordinary text. The stored form comes first, so a prefix pasted with the token is covered
      // along with it.
      if (v.size() >= redact::kMinKnownSecretBytes) redact::mask_known(out, v);
    }
  }
  return redact::redact_secrets(out);
}

// Failed checks come back as ordinary results with a code; no branch here returns the error side
// of the `expected`.
std::expected<ConnectionTestResult, std::string> test_connection(const std::string& channel,
                                                                 const std::string& instance_id) {
  const auto secrets = secrets_for_instance(instance_id);
  Json options = Json::object();
  const auto instances = load_channels_file();
  const auto stored = std::find_if(instances.begin(), instances.end(),
                                   [&](const auto& i) { return i.id == instance_id; });
  if (stored != instances.end() && stored->options.is_object()) options = stored->options;
  const auto map = credential_map(secrets, options);
  // With nothing stored the test ends here, unless the instance is marked as having credentials.
  // Then the channel's routine runs on the empty map and its own code names what is missing.
  if (map.empty()) {
    const bool claimed = std::any_of(instances.begin(), instances.end(), [&](const auto& i) {
      return i.id == instance_id && i.has_credentials;
    });
    if (!claimed) return fail("missing_credentials");
  }
  if (channel == "dingtalk") return check_dingtalk(map);
  if (channel == "wecom") return check_wecom(map);
  if (channel == "weixin") return check_weixin(map);
  // "qq" is checked locally for a websocket URL, while "qqbot" below is a separate channel that
  // asks for an access token.
  if (channel == "qq") return check_qq_onebot(map);
  if (channel == "line") return check_line(map);
  if (channel == "matrix") return check_matrix(map);
  if (channel == "weibo") return check_weibo(map);
  // The channel name is passed along because it picks the default host and whether a second host
  // is tried.
  if (channel == "feishu" || channel == "lark") return probe_feishu(map, channel, options);
  if (channel == "slack") return probe_slack(map);
  if (channel == "telegram") return probe_telegram(map);
  if (channel == "discord") return probe_discord(map);
  if (channel == "qqbot") return probe_qqbot(map);
  return other_kind(map);
}

}  // namespace vorrel::remote_im::validate
