// What bad input leaves behind in the headless application: batches of large and malformed
// requests to the session API and the page server, and the resident size idle before them, at
// the peak while they run and after the host was left alone for a while.
// usage: bad_input_memory_bench [--requests=200] [--megabytes=5] [--settle=30] [path to vorrel-app]
//        (the settle time in seconds also comes from BAD_INPUT_SETTLE_SECS)
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include <nlohmann/json.hpp>

#include "core/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  int requests = 200;
  std::size_t megabytes = 5;
  int settle_seconds = 30;
  fs::path app;
};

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

long vm_rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

struct Endpoint {
  std::string host, port;
};

// One request on its own connection; the answer's status, or 0 when the host cut it.
int send_one(const Endpoint& to, http::verb verb, const std::string& target,
             const std::vector<std::pair<http::field, std::string>>& headers,
             const std::string& body) {
  try {
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    boost::asio::ip::tcp::resolver resolver(io);
    stream.connect(resolver.resolve(to.host, to.port));
    stream.expires_after(30s);
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, to.host + ":" + to.port);
    for (const auto& [name, value] : headers) req.set(name, value);
    req.body() = body;
    req.prepare_payload();
    boost::beast::error_code ec;
    http::write(stream, req, ec);  // a host that answers early may close before all is sent
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res, ec);
    return ec ? 0 : res.result_int();
  } catch (const std::exception&) {
    return 0;
  }
}

std::optional<std::pair<Endpoint, std::string>> session_api(const fs::path& data_root,
                                                            Clock::time_point until) {
  while (Clock::now() < until) {
    std::ifstream in(data_root / "session-api.json");
    if (in) {
      auto doc = nlohmann::json::parse(in, nullptr, false);
      if (doc.is_object() && doc.contains("url") && doc.contains("token")) {
        std::string url = doc["url"];
        url = url.substr(url.find("://") + 3);
        const auto colon = url.rfind(':');
        return std::pair{Endpoint{url.substr(0, colon), url.substr(colon + 1)},
                         doc["token"].get<std::string>()};
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// Samples the resident size until told to stop; the largest one seen.
class PeakSampler {
 public:
  explicit PeakSampler(pid_t pid)
      : thread_([this, pid] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), vm_rss_kib(pid));
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  long finish() {
    stop_ = true;
    thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::thread thread_;
};

Options parse(int argc, char** argv) {
  Options o;
  if (const char* v = ::getenv("BAD_INPUT_SETTLE_SECS")) o.settle_seconds = std::atoi(v);
  o.app = fs::read_symlink("/proc/self/exe").parent_path() / "vorrel-app";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      const std::string prefix = std::string(name) + "=";
      if (!a.starts_with(prefix)) return std::nullopt;
      return a.substr(prefix.size());
    };
    if (auto v = value("--requests"))
      o.requests = std::max(1, std::atoi(v->c_str()));
    else if (auto v = value("--megabytes"))
      o.megabytes = std::max(1, std::atoi(v->c_str()));
    else if (auto v = value("--settle"))
      o.settle_seconds = std::max(0, std::atoi(v->c_str()));
    else
      o.app = a;
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  if (!fs::exists(o.app)) {
    std::fprintf(stderr, "no application at %s\n", o.app.c_str());
    return 2;
  }
  std::string pattern = (fs::temp_directory_path() / "vorrel-bad-input-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  const fs::path root = pattern;
  const fs::path data_root = root / "home";
  auto child =
      vorrel::core::process::spawn({.program = o.app.string(),
                                    .args = {"--shell=headless"},
                                    .env = {{"VORREL_APP_HOME", data_root.string()},
                                            {"XDG_CONFIG_HOME", (root / "config").string()},
                                            {"XDG_RUNTIME_DIR", std::nullopt},
                                            {"DISPLAY", std::nullopt},
                                            {"WAYLAND_DISPLAY", std::nullopt}}},
                                   {.in = vorrel::core::process::Stdio::Null,
                                    .out = vorrel::core::process::Stdio::Pipe,
                                    .err = vorrel::core::process::Stdio::Null});
  if (!child) {
    std::fprintf(stderr, "spawn failed: %s\n", child.error().c_str());
    return 1;
  }
  int rc = 0;
  const std::string prefix = "vorrel-app: serving http://";
  auto line = first_line(child->stdout_fd(), Clock::now() + 60s);
  auto api = session_api(data_root, Clock::now() + 20s);
  if (!line || !line->starts_with(prefix)) {
    std::fprintf(stderr, "the application served no page\n");
    rc = 1;
  } else {
    const auto rest = line->substr(prefix.size());
    const auto hostport = rest.substr(0, rest.find('/'));
    const Endpoint page{hostport.substr(0, hostport.rfind(':')),
                        hostport.substr(hostport.rfind(':') + 1)};
    std::this_thread::sleep_for(3s);  // background start-up work settles
    const long idle = vm_rss_kib(child->pid());
    const std::string big(o.megabytes << 20, '{');
    const std::string almost(std::min<std::size_t>(o.megabytes << 20, (2u << 20) - 1), '[');
    PeakSampler sampler(child->pid());
    int answered = 0;
    for (int i = 0; i < o.requests; ++i) {
      const int kind = i % 4;
      int status = 0;
      if (kind == 0) {  // the page server, without its secret
        status = send_one(page, http::verb::post, "/", {}, big);
      } else if (!api) {
        status = send_one(page, http::verb::get, "/?token=wrong", {}, big);
      } else if (kind == 1) {  // the session API without a token
        status = send_one(api->first, http::verb::post, "/v1/sessions/x/turns",
                          {{http::field::content_type, "application/json"}}, big);
      } else {  // with the token: over the limit, or malformed just under it
        status = send_one(api->first, http::verb::post, "/v1/sessions/x/turns",
                          {{http::field::content_type, "application/json"},
                           {http::field::authorization, "Bearer " + api->second}},
                          kind == 2 ? big : almost);
      }
      if (status != 0) ++answered;
    }
    const long peak = sampler.finish();
    std::this_thread::sleep_for(std::chrono::seconds(o.settle_seconds));
    const long after = vm_rss_kib(child->pid());
    std::printf("bad_input_requests: %d of %zu MiB (%d answered, session api %s)\n", o.requests,
                o.megabytes, answered, api ? "reached" : "not found");
    std::printf("bad_input_rss_idle: %ld KiB\n", idle);
    std::printf("bad_input_rss_peak: %ld KiB\n", std::max(peak, idle));
    std::printf("bad_input_rss_after_%ds: %ld KiB (%+ld KiB over idle)\n", o.settle_seconds, after,
                after - idle);
  }
  ::kill(child->pid(), SIGTERM);
  child->wait();
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
