#pragma once
// The master connections this application leaves behind. Every shared ssh run, the terminal,
// the agent over ssh and the watch keep their master at a socket in the one control folder;
// a master outlives the run that started it (ControlPersist), so the application ends them
// all when it exits, and at start the ones a crash left running.
#include <chrono>
#include <cstddef>
#include <string_view>

namespace vorrel::ssh_remote::masters {

struct Ended {
  std::size_t asked = 0;    // sockets whose master was asked to exit
  std::size_t removed = 0;  // sockets gone at the end: left without a listener, or ended
};

// Asks the master at every socket of the control folder to exit (`ssh -O exit`, waited for at
// most `limit` each, as is the master's closing of its socket) and removes the sockets that
// are left without a listener. A missing control folder, or one that is not this user's
// private folder, is left alone.
Ended end_all_masters(std::chrono::seconds limit = std::chrono::seconds(5));

// Ends the master connection shared by the runs to `alias` (that of every alias of the same
// host, user and port, which share its socket), and with it every run over it: after the host's
// key has changed, nothing may go on over a connection opened with the old one. True when a
// master was there and was asked to exit.
bool end_host_master(std::string_view alias, std::chrono::seconds limit = std::chrono::seconds(5));

}  // namespace vorrel::ssh_remote::masters
