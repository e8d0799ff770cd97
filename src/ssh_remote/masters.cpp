#include "ssh_remote/masters.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/logging.hpp"
#include "core/process.hpp"
#include "pty_host/ssh_options.hpp"
#include "ssh_remote/acp_run.hpp"

namespace vorrel::ssh_remote::masters {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib::ssh_remote";

bool private_folder(const fs::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

std::vector<fs::path> sockets_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    if (fs::is_socket(it->symlink_status(sec))) out.push_back(it->path());
  }
  return out;
}

// True when something accepts connections at the socket now.
bool listening(const fs::path& socket) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socket.native().size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, socket.c_str(), socket.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // cannot tell: keep it
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ||
                  (errno != ECONNREFUSED && errno != ENOENT);
  ::close(fd);
  return ok;
}

std::string escaped_control_path(const fs::path& socket) {
  std::string out;
  for (char c : socket.string()) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// `ssh -O exit` to the master at `control_path`; `destination` only selects the configuration
// (and fills in a path that names the host with "%C").
bool ask_exit(const fs::path& program, const std::string& control_path,
              std::string_view destination, std::chrono::seconds limit) {
  auto cmd = acp_run::ssh_child_command(program);
  cmd.args.insert(cmd.args.end(), {"-O", "exit"});
  pty_host::push_ssh_option(cmd.args, "ControlPath", control_path);
  cmd.args.emplace_back(destination);
  core::process::RunOptions options;
  options.deadline = limit;
  const auto ran = core::process::run(cmd, options);
  return ran && !ran->timed_out && ran->success();
}

// Waits, at most `limit`, for a master that accepted the exit request to stop listening: it
// answers the request first and only then closes and unlinks its socket.
void wait_unheard(const fs::path& socket, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (listening(socket) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

bool end_host_master(std::string_view alias, std::chrono::seconds limit) {
  if (!pty_host::is_concrete_alias(alias)) return false;
  const auto program = pty_host::resolve_ssh_binary();
  if (!program) return false;
  // The alias's own socket: ssh fills the path in from the host it resolves the alias to.
  const bool asked =
      ask_exit(*program, pty_host::control_path_for_alias(alias).string(), alias, limit);
  if (asked)
    logging::warn(kLogTarget, "host key changed: its shared ssh connection was ended",
                  {logging::field("alias", alias)});
  return asked;
}

Ended end_all_masters(std::chrono::seconds limit) {
  Ended ended;
  const auto dir = pty_host::ssh_control_dir();
  if (!private_folder(dir)) return ended;
  const auto sockets = sockets_in(dir);
  if (sockets.empty()) return ended;
  const auto program = pty_host::resolve_ssh_binary();
  for (const auto& socket : sockets) {
    // With the socket named exactly, the destination is only a name.
    if (program && listening(socket) &&
        ask_exit(*program, escaped_control_path(socket), "vorrel-app-master", limit)) {
      ++ended.asked;
      wait_unheard(socket, limit);
    }
    if (listening(socket)) continue;
    std::error_code ec;
    fs::remove(socket, ec);  // the exiting master may have taken it away itself
    if (!fs::exists(fs::symlink_status(socket, ec))) ++ended.removed;
  }
  logging::info(kLogTarget, "ssh master connections ended",
                {logging::field("asked", ended.asked), logging::field("removed", ended.removed)});
  return ended;
}

}  // namespace vorrel::ssh_remote::masters
