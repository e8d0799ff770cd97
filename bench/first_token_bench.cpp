// Send to first text of a new chat in a project, against the headless application with the agent
// stand-in (tests/standins, which replies at once: no delay of its own): the first chat of a
// fresh start (a cold agent) and a second chat in the same project afterwards (the agent the app
// prewarmed for that project). Each run gets a fresh data root; the figures are the time from the
// connect request to the first "session://stream" text of the chat, and of the connect alone.
// usage: first_token_bench [runs=5] [path to vorrel-app, default: beside this program]
// FIRST_TOKEN_KEEP=1 keeps each run's data root (with the host's log) and prints where it is.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace std::chrono_literals;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// One control connection: JSON lines both ways, answers matched by id, events kept in order.
class Control {
 public:
  bool open(const fs::path& path, Clock::time_point until) {
    while (Clock::now() < until) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return true;
      ::close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  ~Control() {
    if (fd_ >= 0) ::close(fd_);
  }

  std::optional<Json> invoke(const std::string& command, Json args) {
    const int id = ++next_id_;
    Json request = {{"id", id}, {"invoke", command}, {"args", std::move(args)}};
    const std::string line = request.dump() + "\n";
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      return std::nullopt;
    while (auto message = next(Clock::now() + 60s)) {
      if (message->contains("event")) {
        events_.push_back(std::move(*message));
        continue;
      }
      if (message->value("id", -1) != id) continue;
      if (!message->value("ok", false)) {
        std::fprintf(stderr, "%s failed: %s\n", command.c_str(), message->dump().c_str());
        return std::nullopt;
      }
      return (*message)["result"];
    }
    return std::nullopt;
  }

  // Waits for the first stream event of the session that carries text.
  bool wait_for_text(const std::string& session_id, Clock::time_point until) {
    auto is_text = [&](const Json& m) {
      if (m.value("event", "") != "session://stream") return false;
      const auto& p = m["payload"];
      return p.value("sessionId", "") == session_id && !p.value("text", "").empty() &&
             p.value("kind", "assistant") == "assistant";
    };
    for (const auto& m : events_)
      if (is_text(m)) return true;
    while (auto message = next(until))
      if (is_text(*message)) return true;
    return false;
  }

  void forget_events() { events_.clear(); }

 private:
  std::optional<Json> next(Clock::time_point until) {
    while (Clock::now() < until) {
      if (auto end = buffer_.find('\n'); end != std::string::npos) {
        auto line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        auto parsed = Json::parse(line, nullptr, false);
        if (!parsed.is_discarded()) return parsed;
        continue;
      }
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char chunk[65536];
      const auto n = ::read(fd_, chunk, sizeof(chunk));
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    return std::nullopt;
  }

  int fd_ = -1;
  int next_id_ = 0;
  std::string buffer_;
  std::vector<Json> events_;
};

struct Chat {
  double connect_ms = -1;
  double first_text_ms = -1;
};

std::optional<Chat> one_chat(Control& control, const fs::path& project, const std::string& text) {
  control.forget_events();
  const auto start = Clock::now();
  auto state = control.invoke("session_connect", {{"projectPath", project.string()},
                                                  {"sessionId", nullptr},
                                                  {"mode", nullptr},
                                                  {"sshAlias", nullptr}});
  if (!state || !(*state).contains("sessionId") || !(*state)["sessionId"].is_string())
    return std::nullopt;
  Chat chat;
  chat.connect_ms = ms_since(start);
  const std::string id = (*state)["sessionId"];
  if (!control.invoke("session_send", {{"text", text}, {"sessionId", id}})) return std::nullopt;
  if (!control.wait_for_text(id, Clock::now() + 60s)) return std::nullopt;
  chat.first_text_ms = ms_since(start);
  return chat;
}

struct Run {
  Chat cold, warm;
};

std::optional<Run> run_once(const fs::path& app, const fs::path& standins) {
  std::string pattern = (fs::temp_directory_path() / "vorrel-first-token-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  const fs::path root = pattern;
  const fs::path project = root / "demo-proj";
  fs::create_directories(project);
  fs::create_directories(root / "home");
  std::ofstream(project / "README.md") << "# demo\n";
  const fs::path socket = root / "control.sock";
  std::optional<Run> out;
  {
    auto child = vorrel::core::process::spawn(
        {.program = app.string(),
         .args = {"--shell=headless"},
         .env = {{"VORREL_APP_HOME", (root / "data").string()},
                 {"HOME", (root / "home").string()},
                 {"XDG_CONFIG_HOME", (root / "config").string()},
                 {"PATH", standins.string() + ":/usr/local/bin:/usr/bin:/bin"},
                 {"VORREL_CONTROL_SOCKET", socket.string()},
                 {"VORREL_STANDIN_STATE_DIR", (root / "standin-state").string()},
                 {"XDG_RUNTIME_DIR", std::nullopt},
                 {"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt}}},
        {.in = vorrel::core::process::Stdio::Null,
         .out = vorrel::core::process::Stdio::Null,
         .err = vorrel::core::process::Stdio::Null});
    if (!child) {
      std::fprintf(stderr, "spawn failed: %s\n", child.error().c_str());
      return std::nullopt;
    }
    Control control;
    if (control.open(socket, Clock::now() + 60s) &&
        control.invoke("project_add", {{"path", project.string()}, {"trust", true}})) {
      auto cold = one_chat(control, project, "first");
      // the agent prewarmed for the project after the first chat gets a moment to start
      std::this_thread::sleep_for(1500ms);
      auto warm = cold ? one_chat(control, project, "second") : std::nullopt;
      if (cold && warm) out = Run{*cold, *warm};
    }
    ::kill(child->pid(), SIGTERM);
    child->wait();
  }
  if (std::getenv("FIRST_TOKEN_KEEP")) {
    std::fprintf(stderr, "kept %s\n", root.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return out;
}

void print_figure(const char* name, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const double median = values.size() % 2
                            ? values[values.size() / 2]
                            : (values[values.size() / 2 - 1] + values[values.size() / 2]) / 2.0;
  std::printf("%s: runs=%zu min=%.1f median=%.1f max=%.1f ms\n", name, values.size(),
              values.front(), median, values.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path here = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path app = argc > 2 ? fs::path(argv[2]) : here / "vorrel-app";
  fs::path standins = here.parent_path() / "tests" / "standins";
  if (const char* dir = std::getenv("VORREL_STANDINS")) standins = dir;
  if (!fs::exists(app) || !fs::exists(standins / "vorrel")) {
    std::fprintf(stderr, "no application at %s or no stand-in in %s\n", app.c_str(),
                 standins.c_str());
    return 2;
  }
  std::vector<double> cold, warm, cold_connect, warm_connect;
  for (int i = 0; i < runs; ++i) {
    auto r = run_once(app, standins);
    if (!r) {
      std::fprintf(stderr, "run %d: no reply reached the first text\n", i + 1);
      return 1;
    }
    cold.push_back(r->cold.first_text_ms);
    warm.push_back(r->warm.first_text_ms);
    cold_connect.push_back(r->cold.connect_ms);
    warm_connect.push_back(r->warm.connect_ms);
  }
  print_figure("first_token_cold_project_chat", cold);
  print_figure("first_token_warm_project_chat", warm);
  print_figure("connect_cold_project_chat", cold_connect);
  print_figure("connect_warm_project_chat", warm_connect);
  return 0;
}
