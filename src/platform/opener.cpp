#include "platform/opener.hpp"

#include <sys/stat.h>

#include <chrono>
#include <memory>

#include "core/field_limits.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "platform/paths.hpp"
#include "platform/user_path.hpp"

namespace vorrel::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kShowItemsLimit{5};

bool exists_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Starts the program with every stream on the null device and reaps it on a thread of its own,
// so no zombie stays behind while the desktop's program runs.
std::expected<void, std::string> start_unwaited(core::process::Command command) {
  // What it opens belongs to the desktop: it stays when the application ends.
  auto child = core::process::spawn(command, {.in = core::process::Stdio::Null,
                                              .out = core::process::Stdio::Null,
                                              .err = core::process::Stdio::Null,
                                              .supervise = false});
  if (!child) return std::unexpected(child.error());
  auto held = std::make_shared<core::process::Child>(std::move(*child));
  if (!core::start_detached_thread("opener-reap", [held] { (void)held->wait(); })) held->wait();
  return {};
}

// The file manager's D-Bus method selects the item in its folder; false when there is no
// session bus, no `gdbus`, or no file manager answered.
bool show_items_over_dbus(const std::string& canonical) {
  const auto bus = core::text::env_utf8("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || bus->empty() || !paths::find_in_path("gdbus")) return false;
  // The address is percent-encoded, so it holds no quote that could end the literal.
  const std::string items = "['" + file_uri(canonical) + "']";
  core::process::Command command{
      .program = "gdbus",
      .args = {"call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
               "/org/freedesktop/FileManager1", "--method",
               "org.freedesktop.FileManager1.ShowItems", items, ""}};
  auto out = core::process::run(command, {.deadline = kShowItemsLimit});
  return out && out->success();
}

}  // namespace

std::string file_uri(const fs::path& absolute) {
  return "file://" + core::text::percent_encode(absolute.native(), "/");
}

std::expected<void, std::string> reveal_in_file_manager(const fs::path& path) {
  if (!exists_following_links(path))
    return std::unexpected("path not found: " + core::limits::quoted(path.string()));
  const std::string canonical = canonical_path_string(path);
  if (show_items_over_dbus(canonical)) return {};
  const fs::path shown =
      is_directory(canonical) ? fs::path(canonical) : fs::path(canonical).parent_path();
  core::process::Command command{.program = "xdg-open", .args = {shown.string()}};
  if (auto started = start_unwaited(std::move(command)); !started)
    return std::unexpected("open -R: " + started.error());
  return {};
}

std::expected<void, std::string> reveal_path(std::string_view text) {
  const fs::path path = normalize_user_path(text);
  if (path.empty()) return std::unexpected("empty path");
  return reveal_in_file_manager(path);
}

std::expected<void, std::string> path_open(std::string_view text) {
  const fs::path path = normalize_user_path(text);
  if (path.empty()) return std::unexpected("empty path");
  if (!exists_following_links(path))
    return std::unexpected("path not found: " + core::limits::quoted(path.string()));
  core::process::Command command{.program = "xdg-open", .args = {path.string()}};
  paths::ensure_home_env(command);
  return start_unwaited(std::move(command));
}

}  // namespace vorrel::platform
