#pragma once
// The effective proxy: the user's proxy settings first, then proxy variables the application
// inherited, then the system's proxy configuration (a proxy auto-configuration file reduced to
// one static endpoint). Nothing is cached: every child and every client resolves it afresh.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/proxy.hpp"
#include "settings/record.hpp"

namespace vorrel::proxy {

// The inputs of one resolution, injectable for tests.
struct ProxyInputs {
  std::function<settings::AppSettings()> load_settings;
  std::function<std::optional<std::string>(const char* name)> env;
  std::function<std::optional<SystemProxyTable>()> system_proxy;
  std::function<std::optional<std::string>(std::string_view pac_url)> fetch_pac;
};
ProxyInputs default_proxy_inputs();

EffectiveProxy resolve_effective_proxy(const ProxyInputs& inputs);
EffectiveProxy resolve_effective_proxy();

std::optional<std::string> system_proxy_url(const SystemProxyTable& table, std::string_view enable,
                                            std::string_view host, std::string_view port);
// Loopback or file: URLs only; remote scripts are never fetched.
std::optional<std::string> fetch_pac_script(std::string_view pac_url);
std::optional<std::string> endpoint_from_pac(std::string_view script);

// Makes `resolve_effective_proxy` the route of every child and client.
void install_effective_proxy();

}  // namespace vorrel::proxy
