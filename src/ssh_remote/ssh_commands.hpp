/*
 * Describes the arguments of the SSH commands as plain structs and declares the functions that
 * consume them. Each struct's static `fields()` lists external names with member pointers, so the
 * mapping can be read without an instance. Except for the host list, which takes no arguments,
 * each command names its host through an `alias` member.
 */
#pragma once
// The SSH workspace commands: the host list, host tests, shared connections, remote files and
// remote sessions, and the side browser's tunnel.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command_types.hpp"
#include "core/results/workspace.hpp"

namespace vorrel::ssh_remote::ssh_commands {

using commands::arg;
using commands::Result;

// Shared by the host test and both watch commands, so a change to its fields alters all three.
struct AliasArgs {
  std::string alias;
  static constexpr auto fields() { return std::tuple{arg("alias", &AliasArgs::alias)}; }
};
struct ListDirArgs {
  std::string alias;
  // Absent is distinct from an empty string, and `list_dir` receives whichever was given.
  std::optional<std::string> path;
  static constexpr auto fields() {
    return std::tuple{arg("alias", &ListDirArgs::alias), arg("path", &ListDirArgs::path)};
  }
};
struct ReadFileArgs {
  std::string alias;
  std::string project_path;
  // Handed over separately from `project_path`; the two are not joined at the command level.
  std::string relative;
  static constexpr auto fields() {
    return std::tuple{arg("alias", &ReadFileArgs::alias),
                      arg("projectPath", &ReadFileArgs::project_path),
                      arg("relative", &ReadFileArgs::relative)};
  }
};
// Addresses a file by the same three members as `ReadFileArgs`, so what was read can be written
// back with the same alias, project path and relative path.
struct WriteFileArgs {
  std::string alias;
  std::string project_path;
  std::string relative;
  std::string content;
  // Empty when the caller states no expected time. A millisecond value such as 1,700,000,000,000
  // would not fit in 32 bits.
  std::optional<std::uint64_t> expected_mtime_ms;
  static constexpr auto fields() {
    // Names are bound through member pointers, so reordering the struct's members leaves this
    // mapping intact, while renaming a quoted name changes what callers must send.
    return std::tuple{
        arg("alias", &WriteFileArgs::alias), arg("projectPath", &WriteFileArgs::project_path),
        arg("relative", &WriteFileArgs::relative), arg("content", &WriteFileArgs::content),
        arg("expectedMtimeMs", &WriteFileArgs::expected_mtime_ms)};
  }
};
struct ListSessionsArgs {
  std::string alias;
  // Unsigned, so a negative position cannot be represented; 0 is a real offset and differs from
  // one that was not given.
  std::optional<std::uint32_t> offset;
  std::optional<std::uint32_t> limit;
  static constexpr auto fields() {
    return std::tuple{arg("alias", &ListSessionsArgs::alias),
                      arg("offset", &ListSessionsArgs::offset),
                      arg("limit", &ListSessionsArgs::limit)};
  }
};
struct DeleteSessionsArgs {
  std::string alias;
  // One call carries a whole batch of ids for a single host. An empty vector is representable and
  // is forwarded like any other.
  std::vector<std::string> session_ids;
  static constexpr auto fields() {
    return std::tuple{arg("alias", &DeleteSessionsArgs::alias),
                      arg("sessionIds", &DeleteSessionsArgs::session_ids)};
  }
};
struct BrowserPrepareArgs {
  std::string alias;
  std::string url;
  static constexpr auto fields() {
    return std::tuple{arg("alias", &BrowserPrepareArgs::alias),
                      arg("url", &BrowserPrepareArgs::url)};
  }
};

commands::Answer<core::records::SshSessionPage> ssh_list_sessions_command(ListSessionsArgs a);
commands::Answer<core::records::SshDeletedSessions> ssh_delete_sessions_command(
    DeleteSessionsArgs a);
commands::Answer<core::records::SshBrowserPrepared> ssh_browser_prepare_command(
    BrowserPrepareArgs a);
// Takes no struct because the listing concerns no single host.
commands::Answer<core::records::SshHostList> ssh_list_hosts_command();
commands::Answer<core::records::SshTestAnswer> ssh_test_host_command(AliasArgs a);
commands::Answer<core::records::SshWatchAnswer> ssh_watch_start_command(AliasArgs a);
commands::Answer<core::records::SshWatchAnswer> ssh_watch_stop_command(AliasArgs a);
commands::Answer<core::records::SshListDirReply> ssh_list_dir_command(ListDirArgs a);
commands::Answer<core::records::FileRead> ssh_read_file_command(ReadFileArgs a);
// The struct arrives by value, so the command holds its own copy of the content for the length of
// the call.
commands::Answer<core::records::FileWritten> ssh_write_file_command(WriteFileArgs a);

}  // namespace vorrel::ssh_remote::ssh_commands
