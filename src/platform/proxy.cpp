#include "platform/proxy.hpp"

namespace vorrel::proxy {

void apply_proxy_env(core::process::Command&) {}

std::optional<std::string> client_proxy_url() {
  return std::nullopt;
}

}  // namespace vorrel::proxy
