#pragma once
// What the benches that drive the real application share: finding the agent stand-in, starting
// the application headless on a private data root with its control socket, and the socket's
// JSON lines.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/process.hpp"

namespace vorrel::bench {

// A fresh data root under the temporary folder, named after `name`, holding an empty home, a
// runtime folder (the host's XDG_RUNTIME_DIR) and a small project "demo-proj" with a README;
// nothing when it cannot be made. The host's sockets lie in it (its control socket, its
// single-instance socket in the runtime folder) and must fit a socket address (108 bytes): below
// a temporary folder too deep for that, the root goes to /tmp.
inline std::optional<std::filesystem::path> make_demo_root(const std::string& name) {
  constexpr std::size_t kSocketAddress = 107;
  // The deepest socket below the root: runtime/vorrel-app/instance-<hash>.sock, with room.
  constexpr std::size_t kDeepestSocket = 64;
  std::filesystem::path temp = std::filesystem::temp_directory_path();
  if ((temp / (name + "-XXXXXX")).native().size() + kDeepestSocket > kSocketAddress) temp = "/tmp";
  std::string pattern = (temp / (name + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  const std::filesystem::path root = pattern;
  std::filesystem::create_directories(root / "demo-proj");
  std::filesystem::create_directories(root / "home");
  std::filesystem::create_directory(root / "runtime");
  std::ofstream(root / "demo-proj" / "README.md") << "# demo\n";
  return root;
}

// The source tree the build folder `dir` was configured from.
inline std::optional<std::filesystem::path> configured_source(const std::filesystem::path& dir) {
  std::ifstream cache(dir / "CMakeCache.txt");
  constexpr std::string_view kKey = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  for (std::string line; std::getline(cache, line);)
    if (line.starts_with(kKey)) return std::filesystem::path(line.substr(kKey.size()));
  return std::nullopt;
}

// The stand-in folder: VORREL_STANDINS, else tests/standins beside the build folder, else in the
// source tree the build folder was configured from.
inline std::optional<std::filesystem::path> find_standins(const std::filesystem::path& here) {
  if (const char* dir = std::getenv("VORREL_STANDINS")) return std::filesystem::path(dir);
  std::vector<std::filesystem::path> candidates = {here.parent_path() / "tests" / "standins"};
  if (auto source = configured_source(here)) candidates.push_back(*source / "tests" / "standins");
  for (const auto& candidate : candidates)
    if (std::filesystem::exists(candidate / "vorrel")) return candidate;
  return std::nullopt;
}

using EnvEntry = std::pair<std::string, std::optional<std::string>>;

// The application `app` on the headless shell over the data root under `root`, the stand-ins
// first on PATH, the control channel on `socket`, no display; `extra` adds or removes variables.
inline std::expected<core::process::Child, std::string> spawn_headless(
    const std::filesystem::path& app, const std::filesystem::path& root,
    const std::filesystem::path& standins, const std::filesystem::path& socket,
    std::vector<EnvEntry> extra = {}) {
  std::vector<EnvEntry> env = {{"VORREL_APP_HOME", (root / "data").string()},
                               {"HOME", (root / "home").string()},
                               {"XDG_CONFIG_HOME", (root / "config").string()},
                               {"PATH", standins.string() + ":/usr/local/bin:/usr/bin:/bin"},
                               {"VORREL_CONTROL_SOCKET", socket.string()},
                               {"VORREL_STANDIN_STATE_DIR", (root / "standin-state").string()},
                               {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                               {"DISPLAY", std::nullopt},
                               {"WAYLAND_DISPLAY", std::nullopt}};
  for (auto& e : extra) env.push_back(std::move(e));
  return core::process::spawn({.program = app.string(), .args = {"--shell=headless"}, .env = env},
                              {.in = core::process::Stdio::Null,
                               .out = core::process::Stdio::Null,
                               .err = core::process::Stdio::Null});
}

// One control connection: a JSON line per request and per message, read whole lines at a time.
class ControlSocket {
 public:
  using Clock = std::chrono::steady_clock;
  using Json = nlohmann::json;

  ControlSocket() = default;
  ControlSocket(const ControlSocket&) = delete;
  ControlSocket& operator=(const ControlSocket&) = delete;
  ~ControlSocket() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool open(const std::filesystem::path& path, Clock::time_point until) {
    while (Clock::now() < until) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return true;
      ::close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Sends an invoke request; answers its id, or nothing when the write failed.
  std::optional<int> send(const std::string& command, Json args) {
    const int id = ++next_id_;
    const std::string line =
        Json{{"id", id}, {"invoke", command}, {"args", std::move(args)}}.dump() + "\n";
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return std::nullopt;
    return id;
  }

  // The next message, or nothing at `until` or at the end of the connection. Every whole line
  // is taken before the next read, so a message's last byte came with the last read.
  std::optional<Json> next(Clock::time_point until) {
    while (Clock::now() < until) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        auto parsed = Json::parse(std::string_view(buffer_).substr(0, end), nullptr, false);
        buffer_.erase(0, end + 1);
        if (!parsed.is_discarded()) return parsed;
        continue;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char chunk[65536];
      const auto n = ::read(fd_, chunk, sizeof(chunk));
      if (n <= 0) return std::nullopt;
      last_read_ = std::chrono::system_clock::now();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }

  // When the last bytes were read (wall clock).
  std::chrono::system_clock::time_point last_read() const { return last_read_; }

 private:
  int fd_ = -1;
  int next_id_ = 0;
  std::string buffer_;
  std::chrono::system_clock::time_point last_read_{};
};

}  // namespace vorrel::bench
