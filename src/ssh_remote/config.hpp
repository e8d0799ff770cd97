#pragma once
// The user's own SSH hosts, read from ~/.ssh/config and the files it includes (never written),
// and the one-run test of a host: can we log in without a prompt, is the agent CLI there and
// signed in.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/results/workspace.hpp"
#include "pty_host/ssh_options.hpp"

namespace vorrel::ssh_remote::config {

using pty_host::is_concrete_alias;

// A concrete host of the configuration, as the page lists it.
using SshHostEntry = core::records::SshHost;

// Appends the concrete hosts of one configuration text to `entries`; Include lines are followed
// up to depth 8, each included file once.
void parse_ssh_config(std::string_view text, const std::filesystem::path& base_dir, int depth,
                      std::set<std::string>& included, std::vector<SshHostEntry>& entries);
std::vector<std::string> split_words(std::string_view value);
std::optional<std::string> unquote_value(std::string_view value);
std::vector<std::filesystem::path> expand_include(std::string_view word,
                                                  const std::filesystem::path& base_dir);
std::optional<std::string> read_text(const std::filesystem::path& path);

// {"hosts", "configPath", "configExists", "sshFound"}; ssh is looked for on the application's
// search path, or only on `ssh_search_path` when one is given.
core::records::SshHostList list_hosts(
    const std::optional<std::string>& ssh_search_path = std::nullopt);

struct SetupCommands {
  std::string install, login, install_remote, login_remote;
};
SetupCommands cli_setup_commands(std::string_view alias);
core::records::SshTestAnswer early_test_answer(std::string_view alias, std::string_view code,
                                               std::string_view message);
// The probe run against one alias (15 s at most).
core::records::SshTestAnswer test_host(std::string_view alias, std::uint64_t limit_secs = 15);

}  // namespace vorrel::ssh_remote::config
