/*
 * Turns one `EffectiveProxy` value into environment entries for a child or options for an HTTP
 * client, and builds a table from GNOME's settings. The installed resolver supplies that value
 * whenever an overload without a proxy argument is called. The decision is looked at first:
 * inherit changes nothing, direct takes proxies away, and use carries the URL with the bypass
 * list. Log lines pass the URL through `redact_proxy_url`.
 */
#include "platform/proxy.hpp"

#include <mutex>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "core/logging.hpp"
#include "core/text.hpp"

namespace vorrel::proxy {

namespace {

std::mutex g_mutex;
std::function<EffectiveProxy()> g_resolver;

// Both spellings, as programs differ in which one they read.
constexpr std::string_view kProxyVariables[] = {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                                                "http_proxy", "https_proxy", "all_proxy"};

// A GVariant text as `gsettings get` prints it: 'text', 8080, ['a', 'b'] or @as [].
std::string gvariant_string(std::string_view v) {
  v = core::text::trim(v);
  // The length check keeps a lone quote from being taken as both ends. Unquoted text such as 8080
  // passes through.
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// Splits at commas and drops empty pieces: `['localhost', '::1']` gives localhost and ::1, while
// `@as []` loses its type mark, leaves one empty piece and gives an empty list.
std::vector<std::string> gvariant_string_list(std::string_view v) {
  v = core::text::trim(v);
  if (v.starts_with("@as")) v = core::text::trim(v.substr(3));
  std::vector<std::string> out;
  if (v.size() < 2 || v.front() != '[' || v.back() != ']') return out;
  v = v.substr(1, v.size() - 2);
  std::size_t start = 0;
  while (start <= v.size()) {
    auto comma = v.find(',', start);
    auto piece = gvariant_string(
        v.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) out.push_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

std::string_view decision_text(ProxyDecision d) {
  switch (d) {
    case ProxyDecision::Direct:
      return "direct";
    case ProxyDecision::Use:
      return "use";
    default:
      return "inherit";
  }
}

std::string_view source_text(ProxySource s) {
  switch (s) {
    case ProxySource::Direct:
      return "direct";
    case ProxySource::Manual:
      return "manual";
    case ProxySource::Env:
      return "env";
    case ProxySource::SystemHttp:
      return "system_http";
    case ProxySource::SystemSocks:
      return "system_socks";
    case ProxySource::SystemPac:
      return "system_pac";
    default:
      return "none";
  }
}

std::string_view source_log_name(ProxySource s) {
  switch (s) {
    case ProxySource::Direct:
      return "Direct";
    case ProxySource::Manual:
      return "Manual";
    case ProxySource::Env:
      return "Env";
    case ProxySource::SystemHttp:
      return "SystemHttp";
    case ProxySource::SystemSocks:
      return "SystemSocks";
    case ProxySource::SystemPac:
      return "SystemPac";
    default:
      return "None";
  }
}

void set_effective_proxy_resolver(std::function<EffectiveProxy()> resolver) {
  std::lock_guard lock(g_mutex);
  g_resolver = std::move(resolver);
}

EffectiveProxy effective_proxy() {
  std::function<EffectiveProxy()> resolver;
  {
    // The resolver is copied out and called after the lock is released, so a slow one, or one that
    // comes back to this module, does not block on the mutex.
    std::lock_guard lock(g_mutex);
    resolver = g_resolver;
  }
  return resolver ? resolver() : EffectiveProxy{};
}

std::string bypass_list(const EffectiveProxy& p) {
  std::string out(DEFAULT_NO_PROXY);
  if (p.no_proxy) {
    auto t = core::text::trim(*p.no_proxy);
    if (!t.empty()) out += "," + std::string(t);
  }
  return out;
}

EnvPairs proxy_env_pairs(const EffectiveProxy& p) {
  if (p.decision != ProxyDecision::Use) return {};
  EnvPairs out;
  for (auto name : kProxyVariables) out.emplace_back(std::string(name), p.url);
  const auto bypass = bypass_list(p);
  out.emplace_back("NO_PROXY", bypass);
  out.emplace_back("no_proxy", bypass);
  return out;
}

void apply_proxy_env(core::process::Command& command, const EffectiveProxy& p) {
  if (p.decision == ProxyDecision::Inherit) return;
  auto set = [&](const std::string& name, std::optional<std::string> value) {
    // Earlier entries of that name go first, so the variable ends up in the list once. An entry
    // without a value removes the variable from the child.
    std::erase_if(command.env, [&](const auto& entry) { return entry.first == name; });
    command.env.emplace_back(name, std::move(value));
  };
  if (p.decision == ProxyDecision::Direct) {
    for (auto name : kProxyVariables) set(std::string(name), std::nullopt);
    set("NO_PROXY", std::nullopt);
    set("no_proxy", std::nullopt);
    return;
  }
  logging::info(kLogTarget, fmt::format("proxy: child uses {} (source={})", redact_proxy_url(p.url),
                                        source_log_name(p.source)));
  for (auto& [name, value] : proxy_env_pairs(p)) set(name, value);
}

void apply_proxy_env(core::process::Command& command) {
  apply_proxy_env(command, effective_proxy());
}

void apply_proxy_to_client(core::http::Options& options, const EffectiveProxy& p) {
  if (p.decision == ProxyDecision::Inherit) return;
  if (p.decision == ProxyDecision::Direct) {
    // An empty text, unlike an unset option, means no proxy at all, and then there is nothing to
    // bypass.
    options.proxy = "";
    options.no_proxy.reset();
    return;
  }
  // An unsupported URL leaves the options as they were, so the client keeps its default routing.
  if (!is_supported_proxy_url(p.url)) {
    logging::warn(kLogTarget, fmt::format("proxy: invalid proxy {} ({}); using default routing",
                                          redact_proxy_url(p.url), "unsupported proxy URL"));
    return;
  }
  options.proxy = p.url;
  options.no_proxy = bypass_list(p);
}

void apply_proxy_to_client(core::http::Options& options) {
  apply_proxy_to_client(options, effective_proxy());
}

std::optional<std::string> client_proxy_url() {
  const auto p = effective_proxy();
  if (p.decision == ProxyDecision::Direct) return std::string();
  if (p.decision == ProxyDecision::Use) return p.url;
  return std::nullopt;
}

std::string redact_proxy_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(core::text::trim(text));
  if (!parsed) return "<unparseable-proxy-url>";
  const std::string scheme = core::text::ascii_lower(parsed->scheme());
  std::string host(parsed->encoded_host());
  if (host.empty()) host = "?";
  std::string port(parsed->port());
  const bool default_port =
      (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
  if (port.empty() || default_port) return scheme + "://" + host;
  return scheme + "://" + host + ":" + port;
}

bool is_supported_proxy_url(std::string_view text) {
  auto parsed = boost::urls::parse_uri(core::text::trim(text));
  // The authority check matters for text without "//": "proxy.lan:8080" parses as scheme
  // "proxy.lan" with path "8080" and is refused here.
  if (!parsed || !parsed->has_authority() || parsed->host().empty()) return false;
  const auto scheme = core::text::ascii_lower(parsed->scheme());
  return scheme == "http" || scheme == "https" || scheme == "socks5" || scheme == "socks5h";
}

SystemProxyTable system_proxy_from_gsettings(
    const std::function<std::optional<std::string>(std::string_view, std::string_view)>& get) {
  SystemProxyTable table;
  const auto mode = get("org.gnome.system.proxy", "mode");
  if (!mode) return table;
  const auto m = gvariant_string(*mode);
  if (m == "manual") {
    const std::pair<std::string_view, std::string_view> kinds[] = {
        {"https", "HTTPS"}, {"http", "HTTP"}, {"socks", "SOCKS"}};
    // Each kind is judged by itself; a missing or empty host or port, or port 0, leaves its three
    // keys out. Host 'p.lan' and port 8080 under https give HTTPSEnable=1, HTTPSProxy=p.lan and
    // HTTPSPort=8080.
    for (auto [kind, prefix] : kinds) {
      const auto schema = fmt::format("org.gnome.system.proxy.{}", kind);
      auto host = get(schema, "host");
      auto port = get(schema, "port");
      if (!host || !port) continue;
      const auto h = gvariant_string(*host);
      const auto p = std::string(core::text::trim(*port));
      if (h.empty() || p.empty() || p == "0") continue;
      table.values[fmt::format("{}Enable", prefix)] = "1";
      table.values[fmt::format("{}Proxy", prefix)] = h;
      table.values[fmt::format("{}Port", prefix)] = p;
    }
  } else if (m == "auto") {
    if (auto url = get("org.gnome.system.proxy", "autoconfig-url")) {
      const auto u = gvariant_string(*url);
      if (!u.empty()) {
        table.values["ProxyAutoConfigEnable"] = "1";
        table.values["ProxyAutoConfigURLString"] = u;
      }
    }
  }
  if (auto ignore = get("org.gnome.system.proxy", "ignore-hosts"))
    table.exceptions = gvariant_string_list(*ignore);
  return table;
}

std::optional<SystemProxyTable> read_system_proxy() {
  // Set by a successful answer. It separates a desktop with no proxy configured, which gives a
  // table without values, from one where `gsettings` is absent or fails, which gives nothing.
  bool answered = false;
  auto get = [&](std::string_view schema, std::string_view key) -> std::optional<std::string> {
    // Each key starts a process of its own with two seconds to answer. When the mode query fails,
    // no further key is asked.
    auto out = core::process::run(
        {.program = "gsettings", .args = {"get", std::string(schema), std::string(key)}},
        {.deadline = std::chrono::milliseconds(2000)});
    if (!out || !out->success()) return std::nullopt;
    answered = true;
    return out->out;
  };
  auto table = system_proxy_from_gsettings(get);
  if (!answered) return std::nullopt;
  return table;
}

}  // namespace vorrel::proxy
