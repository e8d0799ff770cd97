// Start-up of the headless application: time from spawn to the first served page (the printed
// link opened as a browser would, its secret turned into the page's cookie, the page answered
// 200) and the idle resident memory once it settled. Each run gets a fresh data root.
// The profile beside it: the same program asked for a client call it refuses at once (it loads
// every library, runs no host, ends), so its time and peak memory are what loading costs before
// the host's own start-up begins; the difference is the host's own share.
// usage: startup_bench [runs=5] [path to vorrel-app, default: beside this program]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::optional<std::string> first_line(int fd, Clock::time_point until) {
  std::string text;
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return text;
    text += c;
  }
  return std::nullopt;
}

// Opens the printed link as a browser would: the link's secret comes back as a cookie with a
// redirect to the page, which is then asked for with that cookie.
bool open_link(const std::string& host, const std::string& port, const std::string& target) {
  try {
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    boost::asio::ip::tcp::resolver resolver(io);
    stream.connect(resolver.resolve(host, port));
    std::string path = target, cookie;
    for (int hop = 0; hop < 3; ++hop) {
      http::request<http::empty_body> req{http::verb::get, path, 11};
      req.set(http::field::host, host + ":" + port);
      if (!cookie.empty()) req.set(http::field::cookie, cookie);
      http::write(stream, req);
      boost::beast::flat_buffer buffer;
      http::response<http::string_body> res;
      http::read(stream, buffer, res);
      if (res.result() == http::status::ok) return true;
      if (http::to_status_class(res.result()) != http::status_class::redirection) return false;
      const std::string set_cookie(res[http::field::set_cookie]);
      if (!set_cookie.empty()) cookie = set_cookie.substr(0, set_cookie.find(';'));
      path = std::string(res[http::field::location]);
      if (path.empty()) return false;
    }
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

long vm_rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

struct Run {
  double first_page_ms = -1;
  long idle_rss_kib = -1;
};

std::optional<Run> run_once(const fs::path& app) {
  std::string pattern = (fs::temp_directory_path() / "vorrel-startup-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  const fs::path root = pattern;
  Run out;
  {
    const auto spawned = Clock::now();
    auto child =
        vorrel::core::process::spawn({.program = app.string(),
                                      .args = {"--shell=headless"},
                                      .env = {{"VORREL_APP_HOME", (root / "home").string()},
                                              {"XDG_CONFIG_HOME", (root / "config").string()},
                                              {"XDG_RUNTIME_DIR", std::nullopt},
                                              {"DISPLAY", std::nullopt},
                                              {"WAYLAND_DISPLAY", std::nullopt}}},
                                     {.in = vorrel::core::process::Stdio::Null,
                                      .out = vorrel::core::process::Stdio::Pipe,
                                      .err = vorrel::core::process::Stdio::Null});
    if (!child) {
      std::fprintf(stderr, "spawn failed: %s\n", child.error().c_str());
      return std::nullopt;
    }
    const std::string prefix = "vorrel-app: serving http://";
    auto line = first_line(child->stdout_fd(), spawned + 60s);
    if (line && line->starts_with(prefix)) {
      const auto rest = line->substr(prefix.size());
      const auto slash = rest.find('/');
      const auto hostport = rest.substr(0, slash);
      const auto target = slash == std::string::npos ? std::string("/") : rest.substr(slash);
      const auto colon = hostport.rfind(':');
      const auto host = hostport.substr(0, colon), port = hostport.substr(colon + 1);
      while (Clock::now() < spawned + 60s) {
        if (open_link(host, port, target)) {
          out.first_page_ms =
              std::chrono::duration<double, std::milli>(Clock::now() - spawned).count();
          break;
        }
        std::this_thread::sleep_for(2ms);
      }
      std::this_thread::sleep_for(3s);  // background start-up work settles
      out.idle_rss_kib = vm_rss_kib(child->pid());
    }
    ::kill(child->pid(), SIGTERM);
    child->wait();
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  if (out.first_page_ms < 0) return std::nullopt;
  return out;
}

struct LoadOnly {
  double ms = -1;
  long max_rss_kib = -1;
};

// Spawn to exit of the client mode that refuses its arguments before it touches anything.
std::optional<LoadOnly> load_only_once(const fs::path& app) {
  const auto spawned = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
    }
    ::execl(app.c_str(), app.c_str(), "--session-send", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return std::nullopt;
  return LoadOnly{std::chrono::duration<double, std::milli>(Clock::now() - spawned).count(),
                  usage.ru_maxrss};
}

template <typename T>
void print_figure(const char* name, const char* unit, std::vector<T> values) {
  std::sort(values.begin(), values.end());
  const double median = values.size() % 2
                            ? values[values.size() / 2]
                            : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2.0;
  std::printf("%s: runs=%zu min=%.1f median=%.1f max=%.1f %s\n", name, values.size(),
              static_cast<double>(values.front()), median, static_cast<double>(values.back()),
              unit);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path app = argc > 2 ? fs::path(argv[2])
                                : fs::read_symlink("/proc/self/exe").parent_path() / "vorrel-app";
  if (!fs::exists(app)) {
    std::fprintf(stderr, "no application at %s\n", app.c_str());
    return 2;
  }
  std::vector<double> first_page;
  std::vector<long> rss;
  for (int i = 0; i < runs; ++i) {
    auto r = run_once(app);
    if (!r) {
      std::fprintf(stderr, "run %d: the application served no page\n", i + 1);
      return 1;
    }
    first_page.push_back(r->first_page_ms);
    if (r->idle_rss_kib >= 0) rss.push_back(r->idle_rss_kib);
  }
  std::vector<double> load_ms;
  std::vector<long> load_rss;
  for (int i = 0; i < runs; ++i)
    if (auto l = load_only_once(app)) {
      load_ms.push_back(l->ms);
      load_rss.push_back(l->max_rss_kib);
    }
  print_figure("startup_spawn_to_first_page", "ms", first_page);
  if (!rss.empty()) print_figure("startup_idle_rss", "KiB", rss);
  if (!load_ms.empty()) {
    print_figure("startup_profile_libraries_loaded_and_exit", "ms", load_ms);
    print_figure("startup_profile_libraries_peak_rss", "KiB", load_rss);
  }
  return 0;
}
