#pragma once
// The health of the master connection a run to an alias would share. A master that was killed
// leaves its socket behind, and one whose process hangs still accepts on it: a run that shares
// either fails or waits for ever, and a master started with ControlMaster=yes beside a leftover
// socket runs without one, out of reach. Before a run shares or starts a master, a dead one is
// ended and its socket taken away, so that the run opens a fresh connection.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vorrel::pty_host {

enum class MasterState {
  Answered,  // a master answered its check: the run shares it
  None,      // no socket: the run opens the connection
  Cleared,   // the socket was left by a master that exited or no longer answers; it is gone now
};

// The socket ssh uses for `alias` (the ControlPath of the alias with its tokens filled in by
// `ssh -G`); nothing when ssh cannot say.
std::optional<std::filesystem::path> master_socket_of(std::string_view alias);

// Asks the master of `alias` whether it runs (`ssh -O check`, at most `limit`). When it does not
// answer, the socket's listener (a master of this user: the control folder is private) is killed
// and the socket removed.
MasterState clear_dead_master(std::string_view alias,
                              std::chrono::milliseconds limit = std::chrono::seconds(3));

}  // namespace vorrel::pty_host
