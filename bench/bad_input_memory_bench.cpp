// What bad input leaves behind in the headless application, in three rounds: large requests to
// the session API and the page server; a mix of malformed requests (invalid JSON, invalid UTF-8,
// deep nesting, 10 MB lines, fields of the wrong type) on the control socket and the page's
// WebSocket; and large frames to the mirror's WebSocket. For each it prints the resident size
// idle before the rounds, at the round's peak and after the host was left alone for a while.
// usage: bad_input_memory_bench [--requests=200] [--megabytes=5] [--malformed=417]
//                               [--mirror-frames=25] [--frame-megabytes=20] [--settle=30]
//                               [path to vorrel-app]
//        (the settle time in seconds also comes from BAD_INPUT_SETTLE_SECS)
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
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
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "core/process.hpp"

namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  int requests = 200;
  std::size_t megabytes = 5;
  int settle_seconds = 30;
  int malformed = 417;
  int mirror_frames = 25;
  std::size_t frame_megabytes = 20;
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

// A line-based client of the control socket: one connection, made again when the host closed it
// (a line over its limit ends the connection).
class ControlClient {
 public:
  explicit ControlClient(fs::path path) : path_(std::move(path)) {}
  ~ControlClient() { drop(); }

  // Sends one line and waits for the answer to it; nothing when the host closed the connection.
  std::optional<std::string> request(const std::string& line, Clock::duration within = 30s) {
    if (fd_ < 0 && !connect()) return std::nullopt;
    std::string out = line + "\n";
    for (std::size_t sent = 0; sent < out.size();) {
      const ssize_t n = ::send(fd_, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) {
        drop();
        return std::nullopt;
      }
      sent += static_cast<std::size_t>(n);
    }
    const auto until = Clock::now() + within;
    for (;;) {
      // Events come on the same connection: the answer is the line that is not one.
      auto got = next_line(until);
      if (!got) {
        drop();
        return std::nullopt;
      }
      if (!got->starts_with("{\"event\"")) return got;
    }
  }

 private:
  bool connect() {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      drop();
      return false;
    }
    return true;
  }
  void drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pending_.clear();
  }
  std::optional<std::string> next_line(Clock::time_point until) {
    for (;;) {
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      if (Clock::now() >= until) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char chunk[64 * 1024];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      pending_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  fs::path path_;
  int fd_ = -1;
  std::string pending_;
};

// A WebSocket client that sends a text and waits for one answer, connecting again when the host
// closed the connection. `target` is the path; `headers` go with the upgrade.
class WsPeer {
 public:
  WsPeer(Endpoint to, std::string target, std::vector<std::pair<http::field, std::string>> headers)
      : to_(std::move(to)), target_(std::move(target)), headers_(std::move(headers)) {}

  // Whether an answer came; `answer` false only sends.
  bool request(const std::string& text, bool answer = true) {
    try {
      if (!ws_ && !connect()) return false;
      ws_->text(true);
      ws_->write(boost::asio::buffer(text));
      if (!answer) return true;
      boost::beast::flat_buffer buffer;
      ws_->read(buffer);
      return true;
    } catch (const std::exception&) {
      ws_.reset();
      return false;
    }
  }
  void close() {
    if (!ws_) return;
    boost::beast::error_code ignored;
    ws_->close(websocket::close_code::normal, ignored);
    ws_.reset();
  }

 private:
  bool connect() {
    auto ws = std::make_unique<websocket::stream<boost::beast::tcp_stream>>(io_);
    boost::asio::ip::tcp::resolver resolver(io_);
    boost::beast::get_lowest_layer(*ws).connect(resolver.resolve(to_.host, to_.port));
    boost::beast::get_lowest_layer(*ws).expires_never();
    ws->set_option(websocket::stream_base::timeout{30s, 30s, false});
    ws->auto_fragment(false);
    ws->set_option(websocket::stream_base::decorator([this](websocket::request_type& req) {
      for (const auto& [name, value] : headers_) req.set(name, value);
    }));
    ws->handshake(to_.host + ":" + to_.port, target_);
    ws_ = std::move(ws);
    return true;
  }

  boost::asio::io_context io_;
  Endpoint to_;
  std::string target_;
  std::vector<std::pair<http::field, std::string>> headers_;
  std::unique_ptr<websocket::stream<boost::beast::tcp_stream>> ws_;
};

// The malformed request of number `i`, as a control line (`control`) or a page frame: invalid
// JSON, invalid UTF-8, deep nesting, a 10 MB line, and fields of the wrong type (a large array
// where a text or an object belongs), in turn.
std::string malformed(int i, bool control) {
  const std::string head = control ? R"({"id":)" + std::to_string(i) + R"(,"invoke":"app_version",)"
                                   : R"({"id":)" + std::to_string(i) +
                                         R"(,"type":"req","method":"save_temp_attachment",)";
  const std::string args = control ? R"("args":)" : R"("params":)";
  std::string many_values;
  for (int k = 0; k < 600'000; ++k) many_values += "1,";
  many_values += "1";
  switch (i % 6) {
    case 0:  // invalid JSON after a large valid start
      return head + args + R"({"text":")" + std::string(4 << 20, 'x') + R"(",})";
    case 1:  // invalid UTF-8 deep in a large text
      return head + args + R"({"text":")" + std::string(3 << 20, 'y') + "\xff\xfe" + R"("}})";
    case 2:  // deep nesting
      return head + args + std::string(200'000, '[') + std::string(200'000, ']') + "}";
    case 3:  // a 10 MB line
      return head + args + R"({"text":")" + std::string(10 << 20, 'z') + R"("}})";
    case 4:  // a large array where an object belongs
      return head + args + "[" + many_values + "]}";
    default:  // the window's label as a large object of numbers
      return head + R"("window":{"a":[)" + many_values + "]}," + args + "{}}";
  }
}

// The page's secret and its cookie: the printed link answers 303 with it.
std::string page_secret(const std::string& served_line) {
  const auto at = served_line.find("token=");
  return at == std::string::npos ? std::string() : served_line.substr(at + 6);
}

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
    else if (auto v = value("--malformed"))
      o.malformed = std::max(1, std::atoi(v->c_str()));
    else if (auto v = value("--mirror-frames"))
      o.mirror_frames = std::max(1, std::atoi(v->c_str()));
    else if (auto v = value("--frame-megabytes"))
      o.frame_megabytes = std::max(1, std::atoi(v->c_str()));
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
  const fs::path control_path = root / "control.sock";
  auto child =
      vorrel::core::process::spawn({.program = o.app.string(),
                                    .args = {"--shell=headless"},
                                    .env = {{"VORREL_APP_HOME", data_root.string()},
                                            {"VORREL_CONTROL_SOCKET", control_path.string()},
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
    auto report = [&](const char* round, long round_peak) {
      const long later = vm_rss_kib(child->pid());
      std::printf("%s_rss_idle: %ld KiB\n", round, idle);
      std::printf("%s_rss_peak: %ld KiB\n", round, std::max(round_peak, later));
      std::printf("%s_rss_after_%ds: %ld KiB (%+ld KiB over idle)\n", round, o.settle_seconds,
                  later, later - idle);
    };

    // The malformed mix, every other request on the control socket and on the page's socket.
    {
      const std::string secret = page_secret(*line);
      const std::string origin = "http://" + page.host + ":" + page.port;
      ControlClient control(control_path);
      WsPeer page_ws(
          page, "/__vorrel/ws",
          {{http::field::cookie, "vorrel_token=" + secret}, {http::field::origin, origin}});
      PeakSampler round(child->pid());
      int control_answers = 0, page_answers = 0;
      for (int i = 0; i < o.malformed; ++i) {
        if (i % 2 == 0)
          control_answers += control.request(malformed(i / 2, true)).has_value();
        else
          page_answers += page_ws.request(malformed(i / 2, false));
      }
      page_ws.close();
      const long round_peak = round.finish();
      std::this_thread::sleep_for(std::chrono::seconds(o.settle_seconds));
      std::printf("malformed_requests: %d (%d control answers, %d page answers)\n", o.malformed,
                  control_answers, page_answers);
      report("malformed", round_peak);
    }

    // Large frames to the mirror's WebSocket.
    {
      ControlClient control(control_path);
      const auto started = control.request(R"({"id":1,"invoke":"mirror_start","args":{}})");
      const auto answer =
          started ? nlohmann::json::parse(*started, nullptr, false) : nlohmann::json();
      const auto result =
          answer.is_object() ? answer.value("result", nlohmann::json()) : nlohmann::json();
      if (!result.is_object() || !result["localPort"].is_number() || !result["token"].is_string()) {
        std::printf("mirror_frames: the mirror did not start (%s)\n",
                    started ? started->substr(0, 200).c_str() : "no answer");
      } else {
        const Endpoint mirror{"127.0.0.1", std::to_string(result["localPort"].get<int>())};
        WsPeer peer(mirror, "/t/" + result["token"].get<std::string>() + "/ws", {});
        const std::string pad(o.frame_megabytes << 20, 'm');
        PeakSampler round(child->pid());
        int sent = 0;
        for (int i = 0; i < o.mirror_frames; ++i) {
          const std::string frame = R"({"type":"req","id":)" + std::to_string(i) +
                                    R"(,"method":"sessions_list","params":{"pad":")" + pad + "\"}}";
          sent += peer.request(frame);
        }
        peer.close();
        const long round_peak = round.finish();
        std::this_thread::sleep_for(std::chrono::seconds(o.settle_seconds));
        std::printf("mirror_frames: %d of %zu MiB (%d sent)\n", o.mirror_frames, o.frame_megabytes,
                    sent);
        report("mirror_frames", round_peak);
      }
    }
  }
  ::kill(child->pid(), SIGTERM);
  child->wait();
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
