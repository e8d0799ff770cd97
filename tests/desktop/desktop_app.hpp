#pragma once
// The headless application on a private session bus whose desktop services are the fake of
// tests/fakes/fake_desktop_bus.py, driven through the control channel.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/process.hpp"
#include "platform/child_output.hpp"
#include "support/app_process.hpp"
#include "support/socket_path.hpp"

namespace vorrel::desktop_testing {

using Json = nlohmann::json;
using EnvList = std::vector<std::pair<std::string, std::optional<std::string>>>;

// One control connection; every read gives up after 20 s so that a missing answer fails the
// test instead of hanging it.
class Control {
 public:
  explicit Control(const std::filesystem::path& path) {
    for (int i = 0; i < 1500 && fd_ < 0; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        fd_ = fd;
        timeval tv{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      } else {
        ::close(fd);
        ::usleep(20'000);
      }
    }
  }
  ~Control() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }

  Json call(Json request) {
    request["id"] = ++id_;
    const std::string line = request.dump() + "\n";
    (void)::send(fd_, line.data(), line.size(), MSG_NOSIGNAL);
    for (;;) {
      auto j = next();
      if (j.empty()) return j;
      if (j.contains("event"))
        events_.push_back(j);
      else if (j.value("id", 0) == id_)
        return j;
    }
  }
  Json invoke(const std::string& command, Json args = Json::object()) {
    return call({{"invoke", command}, {"args", std::move(args)}});
  }
  // The next event of that name (also among those already seen); empty when none came.
  Json event(const std::string& name) {
    for (auto it = events_.begin(); it != events_.end(); ++it)
      if ((*it)["event"] == name) {
        auto e = *it;
        events_.erase(it);
        return e;
      }
    for (;;) {
      auto j = next();
      if (j.empty()) return j;
      if (j.contains("event") && j["event"] == name) return j;
      if (j.contains("event")) events_.push_back(j);
    }
  }
  Json window(const std::string& label) {
    const Json answer = call({{"query", "windows"}});
    for (const auto& w : answer["result"])
      if (w["label"] == label) return w;
    return nullptr;
  }

 private:
  Json next() {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        auto line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return Json::parse(line);
      }
      char chunk[4096];
      auto n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return Json::object();
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  int fd_ = -1;
  int id_ = 0;
  std::string buffer_;
  std::vector<Json> events_;
};

// The fake desktop services on a private bus of their own; both end with the fake's stdin.
class FakeDesktopBus {
 public:
  FakeDesktopBus(const std::filesystem::path& record, std::vector<std::string> options)
      : record_(record) {
    std::vector<std::string> args = {"--", "/usr/bin/python3",
                                     VORREL_SOURCE_DIR "/tests/fakes/fake_desktop_bus.py",
                                     "--record", record.string()};
    args.insert(args.end(), options.begin(), options.end());
    auto child = core::process::spawn({.program = "dbus-run-session", .args = args},
                                      {.in = core::process::Stdio::Pipe,
                                       .out = core::process::Stdio::Pipe,
                                       .err = core::process::Stdio::Null});
    if (!child) return;
    child_.emplace(std::move(*child));
    if (auto line = testing::first_line(child_->stdout_fd(), std::chrono::seconds(30))) {
      auto ready = Json::parse(*line, nullptr, false);
      if (ready.is_object()) address_ = ready.value("address", "");
    }
  }
  // The bus made its socket where the desktop's configuration puts it (/tmp): it goes with the
  // bus, and only a socket of the bus's own naming is removed.
  ~FakeDesktopBus() {
    const std::string key = "unix:path=";
    if (!address_.starts_with(key)) return;
    const std::filesystem::path socket =
        address_.substr(key.size(), address_.find(',') - key.size());
    std::error_code ec;
    if (socket.filename().string().starts_with("dbus-") && std::filesystem::is_socket(socket, ec))
      std::filesystem::remove(socket, ec);
  }
  FakeDesktopBus(const FakeDesktopBus&) = delete;
  FakeDesktopBus& operator=(const FakeDesktopBus&) = delete;
  const std::string& address() const { return address_; }
  // `click <id>` or `dismiss <id>`; answered once the fake has sent its signals.
  void send(const std::string& command) {
    const std::string line = command + "\n";
    (void)::write(child_->stdin_fd(), line.data(), line.size());
    (void)testing::first_line(child_->stdout_fd(), std::chrono::seconds(20));
  }
  std::vector<Json> records(const std::string& kind) const {
    std::vector<Json> out;
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) {
      auto j = Json::parse(line, nullptr, false);
      if (j.is_object() && j.value("kind", "") == kind) out.push_back(j);
    }
    return out;
  }

 private:
  std::filesystem::path record_;
  std::optional<core::process::Child> child_;
  std::string address_;
};

// The control socket of the application on `root`: `root/control.sock` where that fits.
inline std::filesystem::path control_socket(const std::filesystem::path& root) {
  return testing::socket_path_in(root, "control.sock");
}

// The headless application with its control socket at `control_socket(root)`.
inline std::optional<core::process::Child> start_app(const std::filesystem::path& root,
                                                     EnvList env) {
  EnvList all = {{"VORREL_APP_HOME", root.string()},
                 {"VORREL_CONTROL_SOCKET", control_socket(root).string()},
                 {"XDG_CONFIG_HOME", (root / "config").string()},
                 {"DISPLAY", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
  all.insert(all.end(), env.begin(), env.end());
  auto child = testing::spawn_app({"--shell=headless"}, std::move(all));
  if (!child) return std::nullopt;
  return std::move(*child);
}

}  // namespace vorrel::desktop_testing
