#pragma once
// The network proxy route given to child processes and HTTP clients. The effective proxy is
// resolved above this layer (it needs the settings) and installed here; without a resolver the
// route is inherited. The system's own proxy configuration is read here too.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/http_client.hpp"
#include "core/process.hpp"

namespace vorrel::proxy {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::proxy";
inline constexpr std::string_view DEFAULT_NO_PROXY = "localhost,127.0.0.1,::1";

enum class ProxyDecision { Inherit, Direct, Use };
enum class ProxySource { Direct, Manual, Env, SystemHttp, SystemSocks, SystemPac, None };

struct EffectiveProxy {
  ProxyDecision decision = ProxyDecision::Inherit;
  ProxySource source = ProxySource::None;
  std::string url;                      // decision use only
  std::optional<std::string> no_proxy;  // without the fixed local entries
  bool operator==(const EffectiveProxy&) const = default;
};

std::string_view decision_text(ProxyDecision decision);
std::string_view source_text(ProxySource source);      // "system_http"
std::string_view source_log_name(ProxySource source);  // "SystemHttp"

void set_effective_proxy_resolver(std::function<EffectiveProxy()> resolver);
// Resolved afresh on every call; inherit when no resolver is installed.
EffectiveProxy effective_proxy();

using EnvPairs = std::vector<std::pair<std::string, std::string>>;
// The six proxy variables and the two bypass variables under decision use; none otherwise.
EnvPairs proxy_env_pairs(const EffectiveProxy& proxy);
// "localhost,127.0.0.1,::1" with the trimmed bypass list after it.
std::string bypass_list(const EffectiveProxy& proxy);

// Sets or removes the proxy variables of a child that is about to start.
void apply_proxy_env(core::process::Command& command);
void apply_proxy_env(core::process::Command& command, const EffectiveProxy& proxy);
// The client options for the effective proxy: inherit leaves them, direct switches proxies
// off, use installs the URL with its bypass list.
void apply_proxy_to_client(core::http::Options& options);
void apply_proxy_to_client(core::http::Options& options, const EffectiveProxy& proxy);

// The proxy URL an HTTP client should use: nothing means the environment's own variables
// (the inherited route); an empty text means a direct connection.
std::optional<std::string> client_proxy_url();

// Scheme, host and a non-default port only: never credentials, path or query.
std::string redact_proxy_url(std::string_view url);
// A URL with scheme http, https, socks5 or socks5h and a host.
bool is_supported_proxy_url(std::string_view text);

// The system proxy configuration as a flat table of the keys HTTPSEnable, HTTPSProxy,
// HTTPSPort, HTTPEnable, HTTPProxy, HTTPPort, SOCKSEnable, SOCKSProxy, SOCKSPort,
// ProxyAutoConfigEnable, ProxyAutoConfigURLString, with the bypassed hosts apart.
struct SystemProxyTable {
  std::map<std::string, std::string> values;
  std::vector<std::string> exceptions;
};
// GNOME's proxy settings through `gsettings`, when that program answers; nothing otherwise.
std::optional<SystemProxyTable> read_system_proxy();
// Builds the table from the answers of `gsettings get org.gnome.system.proxy[.<kind>] <key>`.
SystemProxyTable system_proxy_from_gsettings(
    const std::function<std::optional<std::string>(std::string_view schema, std::string_view key)>&
        get);

}  // namespace vorrel::proxy
