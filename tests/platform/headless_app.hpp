#pragma once
// The headless application as a child of a platform test: started with a data root of the
// test, its serving line read and taken apart, raw HTTP requests to it, and what /proc says of
// its descriptors and CPU time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/process.hpp"
#include "platform/child_output.hpp"
#include "support/app_process.hpp"
#include "support/eventually.hpp"

namespace vorrel::testing {

using EnvList = std::vector<std::pair<std::string, std::optional<std::string>>>;

// What `vorrel-app: serving http://127.0.0.1:<port>/?token=<secret>` says.
struct Served {
  std::string link;
  int port = 0;
  std::string token;
};

inline std::optional<Served> parse_serving_line(const std::string& line) {
  const std::string prefix = "vorrel-app: serving http://127.0.0.1:";
  if (!line.starts_with(prefix)) return std::nullopt;
  Served s;
  s.link = line.substr(std::string("vorrel-app: serving ").size());
  auto rest = line.substr(prefix.size());
  auto slash = rest.find('/');
  if (slash == std::string::npos) return std::nullopt;
  s.port = std::stoi(rest.substr(0, slash));
  auto token = rest.find("/?token=");
  if (token != slash) return std::nullopt;
  s.token = rest.substr(token + 8);
  return s;
}

// The application, killed when the test ends early.
struct HeadlessApp {
  core::process::Child child;
  Served served;
  ~HeadlessApp() {
    if (child.pid() > 0 && !child.try_wait()) {
      ::kill(child.pid(), SIGKILL);
      child.wait();
    }
  }
};

inline std::unique_ptr<HeadlessApp> start_headless(const std::filesystem::path& root,
                                                   EnvList env = {},
                                                   std::vector<std::string> wrapper = {}) {
  EnvList all = {{"VORREL_APP_HOME", root.string()},
                 {"XDG_CONFIG_HOME", (root / "config").string()},
                 {"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt}};
  all.insert(all.end(), env.begin(), env.end());
  auto child = spawn_app({"--shell=headless"}, std::move(all),
                         {.in = core::process::Stdio::Null,
                          .out = core::process::Stdio::Pipe,
                          .err = core::process::Stdio::Null},
                         std::move(wrapper));
  if (!child) return nullptr;
  auto line = first_line(child->stdout_fd(), std::chrono::seconds(120));
  auto served = line ? parse_serving_line(*line) : std::nullopt;
  if (!served) {
    ::kill(child->pid(), SIGKILL);
    child->wait();
    return nullptr;
  }
  return std::unique_ptr<HeadlessApp>(new HeadlessApp{std::move(*child), *served});
}

inline int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// One request on its own connection; the whole answer as text (empty when none came).
inline std::string http_request(int port, const std::string& method, const std::string& target,
                                const std::vector<std::string>& headers) {
  int fd = connect_loopback(port);
  if (fd < 0) return {};
  std::string text = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& h : headers) text += h + "\r\n";
  text += "Connection: close\r\n\r\n";
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  std::string answer;
  char buf[65536];
  for (;;) {
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

inline int status_of(const std::string& answer) {
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

inline std::size_t descriptor_count(pid_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// The descriptor count once it is back at `at_most`, or the last count seen after `wait`.
inline std::size_t settled_descriptor_count(pid_t pid, std::size_t at_most,
                                            std::chrono::milliseconds wait) {
  std::size_t n = 0;
  (void)eventually(
      [&] {
        n = descriptor_count(pid);
        return n <= at_most;
      },
      wait);
  return n;
}

// utime + stime of the process, in clock ticks.
inline long cpu_ticks(pid_t pid) {
  std::string text;
  try {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    text.assign(std::istreambuf_iterator<char>(in), {});
  } catch (const std::exception&) {
    return -1;  // the process is gone (the read fails with ESRCH)
  }
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) {
      stime = std::stol(f);
      break;
    }
  }
  return utime + stime;
}

}  // namespace vorrel::testing
