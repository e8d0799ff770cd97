#pragma once
// The network proxy route given to child processes and HTTP clients.
#include <optional>
#include <string>

#include "core/process.hpp"

namespace vorrel::proxy {

// Sets or removes the proxy variables of a child that is about to start, according to the
// effective proxy. With the environment inherited (the only route known so far) it changes
// nothing.
void apply_proxy_env(core::process::Command& command);

// The proxy URL an HTTP client should use: nothing means the environment's own variables
// (the inherited route); an empty text means a direct connection.
std::optional<std::string> client_proxy_url();

}  // namespace vorrel::proxy
