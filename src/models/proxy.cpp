#include "models/proxy.hpp"

#include <array>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "core/fs.hpp"
#include "core/http_client.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "settings/file.hpp"

namespace vorrel::proxy {

namespace {

using core::text::trim;

std::optional<std::string> nonblank(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  auto t = trim(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> merge_bypass(const std::optional<std::string>& configured,
                                        const std::vector<std::string>& system) {
  std::string joined;
  for (std::size_t i = 0; i < system.size(); ++i) joined += (i ? "," : "") + system[i];
  auto sys = nonblank(system.empty() ? std::nullopt : std::optional<std::string>(joined));
  if (configured && !sys) return configured;
  if (!configured) return sys;
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const std::string* list : std::array<const std::string*, 2>{&*configured, &*sys}) {
    std::size_t start = 0;
    while (start <= list->size()) {
      auto comma = list->find(',', start);
      auto piece = std::string(trim(std::string_view(*list).substr(
          start, comma == std::string::npos ? std::string::npos : comma - start)));
      if (!piece.empty() && seen.insert(core::text::ascii_lower(piece)).second)
        kept.push_back(piece);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (kept.empty()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) out += (i ? "," : "") + kept[i];
  return out;
}

bool loopback_pac_host(std::string host) {
  while (host.starts_with('[')) host.erase(0, 1);
  while (host.ends_with(']')) host.pop_back();
  host = core::text::ascii_lower(host);
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "0.0.0.0";
}

}  // namespace

ProxyInputs default_proxy_inputs() {
  return {.load_settings = [] { return store::load_settings(); },
          .env = [](const char* name) { return core::text::env_utf8(name); },
          .system_proxy = [] { return read_system_proxy(); },
          .fetch_pac = [](std::string_view url) { return fetch_pac_script(url); }};
}

std::optional<std::string> system_proxy_url(const SystemProxyTable& t, std::string_view enable,
                                            std::string_view host, std::string_view port) {
  auto e = t.values.find(std::string(enable));
  auto h = t.values.find(std::string(host));
  auto p = t.values.find(std::string(port));
  if (e == t.values.end() || e->second != "1" || h == t.values.end() || p == t.values.end())
    return std::nullopt;
  return fmt::format("http://{}:{}", h->second, p->second);
}

EffectiveProxy resolve_effective_proxy(const ProxyInputs& in) {
  const auto s = in.load_settings();
  const auto configured = nonblank(s.proxy_no_proxy);
  const auto mode = core::text::ascii_lower(trim(s.proxy_mode));
  if (mode == "manual") {
    const std::string url(trim(s.proxy_url.value_or("")));
    if (is_supported_proxy_url(url))
      return {.decision = ProxyDecision::Use,
              .source = ProxySource::Manual,
              .url = url,
              .no_proxy = configured};
    logging::warn(kLogTarget, "proxy: manual mode with invalid url; inheriting env");
    return {};
  }
  if (mode == "none") return {.decision = ProxyDecision::Direct, .source = ProxySource::Direct};
  for (const char* name :
       {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"}) {
    if (nonblank(in.env(name)))
      return {.decision = ProxyDecision::Inherit, .source = ProxySource::Env};
  }
  const auto table = in.system_proxy();
  if (!table) return {};
  auto use = [&](ProxySource source, std::string url) {
    return EffectiveProxy{.decision = ProxyDecision::Use,
                          .source = source,
                          .url = std::move(url),
                          .no_proxy = merge_bypass(configured, table->exceptions)};
  };
  auto http = system_proxy_url(*table, "HTTPSEnable", "HTTPSProxy", "HTTPSPort");
  if (!http) http = system_proxy_url(*table, "HTTPEnable", "HTTPProxy", "HTTPPort");
  if (http) return use(ProxySource::SystemHttp, *http);
  const auto& v = table->values;
  auto value = [&](const char* key) -> std::optional<std::string> {
    auto it = v.find(key);
    return it == v.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  if (value("SOCKSEnable") == "1" && value("SOCKSProxy") && value("SOCKSPort"))
    return use(ProxySource::SystemSocks,
               fmt::format("socks5h://{}:{}", *value("SOCKSProxy"), *value("SOCKSPort")));
  if (value("ProxyAutoConfigEnable") == "1" && value("ProxyAutoConfigURLString")) {
    const auto pac_url = *value("ProxyAutoConfigURLString");
    if (auto script = in.fetch_pac(pac_url)) {
      if (auto endpoint = endpoint_from_pac(*script)) return use(ProxySource::SystemPac, *endpoint);
    }
    logging::warn(kLogTarget,
                  fmt::format("proxy: macOS PAC enabled ({}) but could not resolve a static "
                              "proxy — set Manual URL or enable HTTP system proxy; TUN is a last "
                              "resort",
                              redact_proxy_url(pac_url)));
    logging::warn(kLogTarget,
                  "proxy: system mode has PAC but no resolvable endpoint; traffic may go direct "
                  "unless TUN is on");
  }
  return {};
}

EffectiveProxy resolve_effective_proxy() {
  return resolve_effective_proxy(default_proxy_inputs());
}

std::optional<std::string> fetch_pac_script(std::string_view pac_url) {
  auto url = std::string(trim(pac_url));
  if (url.empty()) return std::nullopt;
  if (url.starts_with("file://")) {
    std::string_view path = std::string_view(url).substr(7);
    while (path.starts_with("localhost")) path.remove_prefix(9);
    auto bytes = core::fs::read_file(std::string(path));
    if (!bytes) return std::nullopt;
    auto text = std::move(*bytes);
    if (!core::text::is_valid_utf8(text)) return std::nullopt;
    return text;
  }
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") ||
      parsed->host().empty())
    return std::nullopt;
  const std::string host(parsed->encoded_host());
  if (!loopback_pac_host(host)) {
    logging::debug(
        kLogTarget,
        fmt::format("proxy: PAC URL host is not loopback ({}); skip auto-resolve", host));
    return std::nullopt;
  }
  core::http::Options options;
  options.total_timeout = std::chrono::milliseconds(2000);
  options.connect_timeout = std::chrono::milliseconds(2000);
  options.proxy = "";
  auto response = core::http::get({.url = url}, options);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  return response->body;
}

std::optional<std::string> endpoint_from_pac(std::string_view script) {
  std::string upper(script);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::optional<std::string> socks;
  for (std::string_view keyword : {"PROXY ", "SOCKS5 ", "SOCKS "}) {
    for (auto at = upper.find(keyword); at != std::string::npos;
         at = upper.find(keyword, at + keyword.size())) {
      const auto start = at + keyword.size();
      const auto end = script.find_first_of(";\"'\n\r", start);
      auto endpoint = std::string(trim(script.substr(
          start, end == std::string_view::npos ? std::string_view::npos : end - start)));
      if (endpoint.empty() || core::text::iequals_ascii(endpoint, "direct")) continue;
      std::string candidate = endpoint;
      if (endpoint.find("://") == std::string::npos)
        candidate = (keyword == "PROXY " ? "http://" : "socks5h://") + endpoint;
      if (!is_supported_proxy_url(candidate)) continue;
      if (keyword == "PROXY ") return candidate;
      if (!socks) socks = candidate;
    }
  }
  return socks;
}

void install_effective_proxy() {
  set_effective_proxy_resolver([] { return resolve_effective_proxy(); });
}

}  // namespace vorrel::proxy
