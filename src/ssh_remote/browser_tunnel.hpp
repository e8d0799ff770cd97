#pragma once
// A web address on an SSH host's loopback interface opened from here: a local port forward from
// 127.0.0.1 to it through the host's master connection (or a forwarding ssh of its own), and the
// local address answered in its place.
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/results/workspace.hpp"

namespace vorrel::ssh_remote::skills_browser {

// {"ok", "alias", "url", "displayUrl", "tunneled", "localPort"?, "remoteHost"?, "remotePort"?,
// "error"?}. A request for a forward made before answers its port and runs nothing.
core::records::SshBrowserPrepared browser_prepare(std::string_view alias, std::string_view url);
// True when the alias's master answers `ssh -O check` within 8 s.
bool master_alive(std::string_view alias);

}  // namespace vorrel::ssh_remote::skills_browser
