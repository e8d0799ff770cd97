#include "automations/automation_runner.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/logging.hpp"
#include "core/process.hpp"
#include "platform/paths.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"

namespace vorrel::automation_runner {

namespace {
constexpr std::string_view kLogTarget = "automation_runner";
std::atomic<bool> g_started{false};
}  // namespace

bool fire_due_schedules_mode(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), "--fire-due-schedules") != args.end()) return true;
  const char* v = std::getenv("VORREL_FIRE_DUE_SCHEDULES");
  if (!v) return false;
  std::string s(v);
  s.erase(0, s.find_first_not_of(" \t\r\n"));
  s.erase(s.find_last_not_of(" \t\r\n") + 1);
  return s == "1" || s == "true" || s == "TRUE" || s == "yes" || s == "YES";
}

bool any_enabled() {
  std::ifstream in(store::app_data_root() / "automations.json");
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  auto j = nlohmann::json::parse(text.str(), nullptr, false);
  if (!j.is_array()) return false;
  return std::any_of(j.begin(), j.end(), [](const nlohmann::json& a) {
    return a.is_object() && a.value("enabled", false) == true;
  });
}

void start(App&) {
  if (g_started.exchange(true)) {
    logging::warn(kLogTarget, "start called more than once; ignoring");
    return;
  }
  logging::info(kLogTarget,
                "host automation scheduler started (window not required; tray-only ok)");
}

void start_oneshot(App&) {
  if (g_started.exchange(true)) logging::warn(kLogTarget, "start_oneshot: already started");
}

std::string fire_due_schedules_once(App&) {
  return "none_due";
}

namespace {

constexpr std::string_view kUnit = "vorrel-app-schedules";

std::optional<std::filesystem::path> unit_dir() {
  auto config = platform::paths::user_config_dir();
  if (!config) return std::nullopt;
  return *config / "systemd" / "user";
}

// One `systemctl --user` call; its error names the call and what it printed.
std::expected<void, std::string> systemctl(std::vector<std::string> args) {
  core::process::Command command{.program = "systemctl", .args = {"--user"}};
  command.args.insert(command.args.end(), args.begin(), args.end());
  auto out = core::process::run(command, {.deadline = std::chrono::seconds(15)});
  std::string call = "systemctl --user";
  for (const auto& a : args) call += " " + a;
  if (!out) return std::unexpected(call + ": " + out.error());
  if (out->timed_out) return std::unexpected(call + ": timed out");
  if (!out->success()) {
    std::string err = out->err;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    return std::unexpected(call + ": " + (err.empty() ? "failed" : err));
  }
  return {};
}

void remove_units(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::remove(dir / (std::string(kUnit) + ".service"), ec);
  std::filesystem::remove(dir / (std::string(kUnit) + ".timer"), ec);
}

// A unit file's ExecStart word: quoted, with the characters systemd treats specially escaped.
std::string unit_word(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::expected<void, std::string> install_schedules_launch_agent() {
  auto dir = unit_dir();
  if (!dir) return std::unexpected("no configuration folder (HOME is not set)");
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("locate the executable: " + ec.message());
  const std::string service =
      "[Unit]\nDescription=Vorrel due schedules\n\n[Service]\nType=oneshot\nExecStart=" +
      unit_word(program.string()) + " --fire-due-schedules\n";
  const std::string timer =
      "[Unit]\nDescription=Vorrel due schedules every minute\n\n[Timer]\nOnCalendar=minutely\n"
      "Persistent=true\n\n[Install]\nWantedBy=timers.target\n";
  for (const auto& [name, text] : {std::pair{std::string(kUnit) + ".service", service},
                                   std::pair{std::string(kUnit) + ".timer", timer}}) {
    if (auto written = store::atomic_write(*dir / name, text); !written) {
      remove_units(*dir);
      return std::unexpected(written.error());
    }
  }
  for (auto args : {std::vector<std::string>{"daemon-reload"},
                    std::vector<std::string>{"enable", "--now", std::string(kUnit) + ".timer"}}) {
    if (auto done = systemctl(args); !done) {
      remove_units(*dir);
      return done;
    }
  }
  logging::info(kLogTarget, "schedules keep-alive timer installed");
  return {};
}

std::expected<void, std::string> remove_schedules_launch_agent() {
  auto dir = unit_dir();
  if (!dir) return {};
  std::error_code ec;
  const bool present = std::filesystem::exists(*dir / (std::string(kUnit) + ".timer"), ec);
  if (present && platform::paths::find_in_path("systemctl")) {
    if (auto done = systemctl({"disable", "--now", std::string(kUnit) + ".timer"}); !done)
      return done;
  }
  remove_units(*dir);
  if (present) (void)systemctl({"daemon-reload"});
  return {};
}

}  // namespace vorrel::automation_runner
