#include "app/host_runtime.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "session_manager/registry/lease.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"

namespace vorrel::host_runtime {

namespace fs = std::filesystem;
using core::json::OrderedJson;

namespace {

constexpr std::string_view kModuleTarget = "vorrel_app_lib::host_runtime";
constexpr std::string_view kTarget = "vorrel_app::host_runtime";

// The heartbeat and the exit write both read, change and write the record; one lock keeps a
// late heartbeat from putting `shutdown` back to false.
std::mutex& record_mutex() {
  static std::mutex m;
  return m;
}

std::string now_text() {
  return core::time::now_rfc3339(core::time::UtcSuffix::Offset);
}

std::expected<void, std::string> save_locked(const HostRuntime& r) {
  auto path = record_path();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  OrderedJson j;
  j["schema"] = r.schema;
  j["pid"] = r.pid;
  j["startedAt"] = r.started_at;
  j["heartbeatAt"] = r.heartbeat_at;
  j["shutdown"] = r.shutdown;
  j["appVersion"] = r.app_version;
  j["os"] = r.os;
  return store::atomic_write(path, core::json::pretty(j));
}

void append_unclean_line(const HostRuntime& previous, const std::vector<std::string>& dirty) {
  OrderedJson line;
  line["previousPid"] = previous.pid;
  line["startedAt"] = previous.started_at;
  line["heartbeatAt"] = previous.heartbeat_at;
  line["dirtyLeaseSessionIds"] = dirty;
  auto path = unclean_log_path();
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  auto fail = [](const std::string& why) {
    logging::warn(kModuleTarget, "unclean-restart log write failed: " + why);
  };
  if (ec) return fail(ec.message());
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) return fail(std::strerror(errno));
  out << core::json::compact(line) << '\n';
  out.close();
  if (!out) fail(std::strerror(errno));
}

}  // namespace

std::string current_os() {
  utsname u{};
  if (::uname(&u) == 0) return core::text::ascii_lower(u.sysname);
  return "linux";
}

fs::path record_path() {
  return store::app_data_root() / "logs" / "host_runtime.json";
}
fs::path unclean_log_path() {
  return store::app_data_root() / "logs" / "unclean-restart.log";
}

std::optional<HostRuntime> load() {
  std::ifstream in(record_path(), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  auto parsed = core::json::parse(buffer.str());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& j = *parsed;
  auto schema = core::json::get_u32(j, "schema");
  auto pid = core::json::get_u32(j, "pid");
  auto started = core::json::get_string(j, "startedAt");
  auto heartbeat = core::json::get_string(j, "heartbeatAt");
  auto shutdown = core::json::get_bool(j, "shutdown");
  auto version = core::json::get_string(j, "appVersion");
  auto os = core::json::get_string(j, "os");
  if (!schema || !pid || !started || !heartbeat || !shutdown || !version || !os)
    return std::nullopt;
  return HostRuntime{*schema, *pid, *started, *heartbeat, *shutdown, *version, *os};
}

std::expected<void, std::string> save(const HostRuntime& record) {
  std::lock_guard lock(record_mutex());
  return save_locked(record);
}

std::vector<std::string> dirty_lease_session_ids() {
  std::vector<std::string> ids;
  std::error_code ec;
  fs::directory_iterator it(store::app_data_root() / "sessions", ec);
  if (ec) return ids;
  for (const auto& entry : it) {
    std::error_code type_ec;
    if (!fs::is_directory(entry.path(), type_ec)) continue;  // follows symbolic links
    auto name = entry.path().filename().string();
    if (!core::text::is_valid_utf8(name)) continue;
    auto lease = turn_lease::load(name);
    if (lease && lease->status == turn_lease::Status::Active) ids.push_back(name);
  }
  return ids;
}

void record_startup() {
  if (auto previous = load(); previous && !previous->shutdown) {
    auto dirty = dirty_lease_session_ids();
    logging::warn(kTarget, "previous host process did not shut down cleanly",
                  {logging::field("pid", previous->pid), logging::field("dirty", dirty.size())});
    append_unclean_line(*previous, dirty);
  }
  auto now = now_text();
  HostRuntime record{
      1, static_cast<std::uint32_t>(::getpid()), now, now, false, kAppVersion, current_os()};
  if (auto saved = save(record); !saved) {
    logging::warn(kModuleTarget, "host_runtime write failed: " + saved.error());
  }
}

void touch_heartbeat() {
  std::lock_guard lock(record_mutex());
  auto record = load();
  if (!record) return;
  record->heartbeat_at = now_text();
  (void)save_locked(*record);
}

void mark_shutdown() {
  std::lock_guard lock(record_mutex());
  auto record = load();
  if (!record) return;
  record->shutdown = true;
  record->heartbeat_at = now_text();
  (void)save_locked(*record);
}

}  // namespace vorrel::host_runtime
