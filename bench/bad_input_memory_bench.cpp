// What bad input leaves behind in the headless application, in four rounds: large requests to
// the session API and the page server; a mix of malformed requests (invalid JSON, invalid UTF-8,
// deep nesting, 10 MB lines, fields of the wrong type) on the control socket and the page's
// WebSocket; texts of 1 and 10 MB in the fields of the commands that store them (each refused,
// the stored files left as they were); and large frames to the mirror's WebSocket. Each round
// runs its traffic in several sets; for each it prints the resident size idle before the round
// (its own baseline, so that a round does not count what the one before it left), at the round's
// peak, and after the host was left alone for a while (several readings a set), as min / median /
// max over the sets, with the machine's load.
// usage: bad_input_memory_bench [--requests=200] [--megabytes=5] [--malformed=417]
//                               [--mirror-frames=25] [--frame-megabytes=20] [--settle=30]
//                               [--sets=3] [path to vorrel-app]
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
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "bench_support.hpp"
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
  int sets = 3;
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

// One line of /proc/<pid>/status in KiB ("VmRSS", "RssAnon", "RssFile").
long status_kib(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return -1;
}

long vm_rss_kib(pid_t pid) {
  return status_kib(pid, "VmRSS");
}

// The median of `count` readings `gap` apart: one reading scatters with the allocator's and the
// kernel's timing.
long steady_rss_kib(pid_t pid, int count = 5, std::chrono::milliseconds gap = 200ms) {
  std::vector<double> values;
  for (int i = 0; i < count; ++i) {
    if (i) std::this_thread::sleep_for(gap);
    values.push_back(static_cast<double>(vm_rss_kib(pid)));
  }
  return static_cast<long>(vorrel::bench::spread(values).median);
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

// Runs one set of a round's traffic (`send` answers the line describing it) `sets` times, each
// followed by the settle time, and prints the round's figures over the resident size idle just
// before the round.
void run_round(const char* name, pid_t pid, const Options& o,
               const std::function<std::string()>& send) {
  const long idle = steady_rss_kib(pid);
  long peak = idle;
  std::vector<double> over;
  std::string what;
  for (int set = 0; set < o.sets; ++set) {
    PeakSampler sampler(pid);
    what = send();
    peak = std::max(peak, sampler.finish());
    std::this_thread::sleep_for(std::chrono::seconds(o.settle_seconds));
    over.push_back(static_cast<double>(steady_rss_kib(pid) - idle));
  }
  const auto after = vorrel::bench::spread(over);
  std::printf("%s\n", what.c_str());
  std::printf("%s_rss_idle: %ld KiB\n", name, idle);
  std::printf("%s_rss_peak: %ld KiB\n", name, peak);
  std::printf("%s_rss_after_%ds_over_idle: min %+.0f / median %+.0f / max %+.0f KiB (%d sets)\n",
              name, o.settle_seconds, after.min, after.median, after.max, o.sets);
  // The heap's part of what stays, apart from the pages of code and data mapped from files.
  std::printf("%s_rss_parts_after: anon %ld KiB, file %ld KiB\n", name, status_kib(pid, "RssAnon"),
              status_kib(pid, "RssFile"));
  std::printf("%s_load: %s\n", name, vorrel::bench::load_average().c_str());
  std::fflush(stdout);
}

// Control lines that each put a text of 1 or 10 MB in a field a command stores, or 200,000
// entries in a list it stores: every one is to be refused, and the stored files are to stay as
// they were.
std::vector<std::string> oversize_field_requests() {
  using nlohmann::json;
  const std::string mb(1 << 20, 'x');
  const std::string ten_mb(10 << 20, 'x');
  // A list of 200,000 names, each distinct.
  json wide = json::array();
  for (int i = 0; i < 200'000; ++i) wide.push_back("n" + std::to_string(i));
  const json provider = {{"id", mb},
                         {"model", mb},
                         {"baseUrl", "https://a.example/" + mb},
                         {"name", mb},
                         {"apiKey", mb},
                         {"appendPrompt", mb},
                         {"models", json::array({{{"id", mb}, {"name", mb}}})}};
  const std::vector<std::pair<std::string, json>> calls = {
      {"composer_prefs_set", {{"modelId", ten_mb}}},
      {"composer_prefs_set", {{"permissionPolicy", ten_mb}}},
      {"settings_patch", {{"patch", {{"voiceId", ten_mb}}}}},
      {"settings_patch", {{"patch", {{"proxyUrl", mb}}}}},
      {"providers_upsert", provider},
      {"providers_upsert",
       {{"id", "p"}, {"model", "m"}, {"baseUrl", "https://a.example"}, {"apiKey", ten_mb}}},
      {"secrets_set", {{"relayBaseUrl", mb}}},
      {"secrets_set", {{"officialApiKey", ten_mb}}},
      {"mcp_add", {{"name", "tools"}, {"command", ten_mb}}},
      {"models_aux_set", {{"webSearch", mb}}},
      {"automation_create", {{"input", {{"title", ten_mb}, {"prompt", "p"}}}}},
      {"automation_create", {{"input", {{"title", "t"}, {"prompt", ten_mb}}}}},
      {"project_rename", {{"id", "p1"}, {"name", ten_mb}}},
      {"session_rename", {{"id", "s1"}, {"title", ten_mb}}},
      {"session_set_worktree", {{"id", "s1"}, {"worktreePath", ten_mb}}},
      {"session_set_plugin_dirs", {{"id", "s1"}, {"pluginDirs", wide}}},
      {"permission_rules_set", {{"allow", wide}}},
      {"extensions_enable_all_mcp", {{"names", wide}}},
      {"extensions_enable_all_skills", {{"names", wide}}},
      {"remote_im_bridge_set_config", {{"lifecycle", ten_mb}}},
      {"remote_im_save_instance",
       {{"body",
         {{"instance",
           {{"id", "im1"},
            {"channel", "telegram"},
            {"name", ten_mb},
            {"enabled", false},
            {"hasCredentials", false},
            {"options", json::object()},
            {"acl", json::object()},
            {"projectScope", json::object()},
            {"presenter", "plain"},
            {"status", "new"}}},
          {"secrets", json::object()},
          {"connectAfterSave", false}}}}},
      {"account_remove", {{"id", ten_mb}}},
  };
  std::vector<std::string> lines;
  int id = 0;
  for (const auto& [command, args] : calls)
    lines.push_back(json{{"id", ++id}, {"invoke", command}, {"args", args}}.dump());
  return lines;
}

// All the files under the data root together.
std::uintmax_t tree_size(const fs::path& root) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code kind;
    if (it->is_regular_file(kind)) total += it->file_size(kind);
  }
  return total;
}

std::uintmax_t size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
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
    else if (auto v = value("--sets"))
      o.sets = std::max(1, std::atoi(v->c_str()));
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
  // The control socket lies in the root and must fit a socket address (107 bytes): below a
  // temporary folder too deep for that, the root goes to /tmp.
  fs::path temp = fs::temp_directory_path();
  if ((temp / "vorrel-bad-input-bench-XXXXXX" / "control.sock").native().size() > 107)
    temp = "/tmp";
  std::string pattern = (temp / "vorrel-bad-input-bench-XXXXXX").string();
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
    const pid_t pid = child->pid();

    // Large requests to the page server and the session API.
    const std::string big(o.megabytes << 20, '{');
    const std::string almost(std::min<std::size_t>(o.megabytes << 20, (2u << 20) - 1), '[');
    run_round("bad_input", pid, o, [&] {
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
      char line[160];
      std::snprintf(line, sizeof line,
                    "bad_input_requests: %d of %zu MiB (%d answered, session api %s)", o.requests,
                    o.megabytes, answered, api ? "reached" : "not found");
      return std::string(line);
    });

    // The malformed mix, every other request on the control socket and on the page's socket.
    const std::string secret = page_secret(*line);
    const std::string origin = "http://" + page.host + ":" + page.port;
    run_round("malformed", pid, o, [&] {
      ControlClient control(control_path);
      WsPeer page_ws(
          page, "/__vorrel/ws",
          {{http::field::cookie, "vorrel_token=" + secret}, {http::field::origin, origin}});
      int control_answers = 0, page_answers = 0;
      for (int i = 0; i < o.malformed; ++i) {
        if (i % 2 == 0)
          control_answers += control.request(malformed(i / 2, true)).has_value();
        else
          page_answers += page_ws.request(malformed(i / 2, false));
      }
      page_ws.close();
      char line[160];
      std::snprintf(line, sizeof line,
                    "malformed_requests: %d (%d control answers, %d page answers)", o.malformed,
                    control_answers, page_answers);
      return std::string(line);
    });

    // Texts past their fields' limits in the commands that store them.
    const fs::path stored[] = {data_root / "settings.json", data_root / "secrets.json",
                               data_root / "agent-home" / "config.toml"};
    run_round("oversize_fields", pid, o, [&] {
      std::uintmax_t before[3], after[3];
      for (int f = 0; f < 3; ++f) before[f] = size_or_zero(stored[f]);
      const auto root_before = tree_size(data_root);
      const auto started = Clock::now();
      ControlClient control(control_path);
      int sent = 0, refused = 0;
      for (const auto& request : oversize_field_requests()) {
        ++sent;
        const auto answer = control.request(request, 60s);
        if (answer && answer->find("\"ok\":false") != std::string::npos) ++refused;
      }
      for (int f = 0; f < 3; ++f) after[f] = size_or_zero(stored[f]);
      const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
      char line[480];
      std::snprintf(line, sizeof line,
                    "oversize_fields: %d requests (%d refused) in %.1f s; settings.json %ju -> %ju "
                    "bytes, secrets.json %ju -> %ju bytes, config.toml %ju -> %ju bytes, the data "
                    "root %ju -> %ju bytes",
                    sent, refused, seconds, before[0], after[0], before[1], after[1], before[2],
                    after[2], root_before, tree_size(data_root));
      return std::string(line);
    });

    // Large frames to the mirror's WebSocket; its start is before the round's idle reading.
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
      const std::string target = "/t/" + result["token"].get<std::string>() + "/ws";
      const std::string pad(o.frame_megabytes << 20, 'm');
      std::this_thread::sleep_for(1s);
      run_round("mirror_frames", pid, o, [&] {
        WsPeer peer(mirror, target, {});
        int sent = 0;
        for (int i = 0; i < o.mirror_frames; ++i) {
          const std::string frame = R"({"type":"req","id":)" + std::to_string(i) +
                                    R"(,"method":"sessions_list","params":{"pad":")" + pad + "\"}}";
          sent += peer.request(frame);
        }
        peer.close();
        char line[160];
        std::snprintf(line, sizeof line, "mirror_frames: %d of %zu MiB (%d sent)", o.mirror_frames,
                      o.frame_megabytes, sent);
        return std::string(line);
      });
    }
  }
  ::kill(child->pid(), SIGTERM);
  child->wait();
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
