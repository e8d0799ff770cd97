#include "store/atomic.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "store/store_lock.hpp"

namespace vorrel::store {

namespace fs = std::filesystem;
using store_lock::os_error_text;

namespace {

struct QuarantineNotice {
  std::mutex mutex;
  std::optional<std::string> path;
};

QuarantineNotice& notice_slot() {
  static QuarantineNotice slot;
  return slot;
}

// Moves `from` to `to` without replacing an existing `to`. Returns 0 or the error number.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // Filesystems without RENAME_NOREPLACE: a hard link fails on an existing name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) return errno;
  return 0;
}

std::expected<void, std::string> replace_file(const fs::path& path, std::string_view bytes,
                                              const core::fs::AtomicWriteOptions& options) {
  if (path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
  }
  auto written = core::fs::atomic_write(path, bytes, options);
  if (written) return {};
  const char* stage =
      written.error().stage == core::fs::WriteStage::Temp ? "write temp: " : "rename into place: ";
  return std::unexpected(stage + os_error_text(written.error().code));
}

}  // namespace

fs::path temp_path_for(const fs::path& path) {
  fs::path tmp = path;
  tmp += ".tmp";
  return tmp;
}

std::expected<void, std::string> atomic_write(const fs::path& path, std::string_view bytes,
                                              mode_t mode) {
  // A restricted file is a secret one: the inode it replaces is emptied, so that a hard link
  // made to the old file does not keep the old keys readable.
  const bool restricted = mode != 0666;
  // A temporary name of its own per write: a writer that is not serialised with this one (another
  // process, a caller without the lock) can then never rename this writer's half-written bytes.
  return replace_file(path, bytes,
                      {.mode = mode, .exact_mode = restricted, .scrub_replaced = restricted});
}

std::expected<void, std::string> replace_unsynced(const fs::path& path, std::string_view bytes) {
  return replace_file(path, bytes, {.durable = false});
}

fs::path quarantine_path_for(const fs::path& path, std::string_view stamp) {
  fs::path name = path.stem();
  name += fmt::format(".corrupt-{}.json", stamp);
  return path.parent_path() / name;
}

namespace detail {

std::expected<std::string, int> read_file_bytes(const fs::path& path) {
  return core::fs::read_file_or_empty(path);
}

ListText read_list_text(const fs::path& path) {
  ListText out;
  auto bytes = read_file_bytes(path);
  if (!bytes) {
    out.kind = ListTextKind::Unreadable;
    out.error = fmt::format("read {}: {}", path.string(), os_error_text(bytes.error()));
    return out;
  }
  std::string text = std::move(*bytes);
  if (!core::text::is_valid_utf8(text)) {
    out.kind = ListTextKind::Damaged;
    out.error = "stream did not contain valid UTF-8";
    return out;
  }
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return out;
  auto parsed = core::json::parse(text, {.reject_duplicate_keys = true});
  if (!parsed) {
    out.kind = ListTextKind::Damaged;
    out.error = std::move(parsed.error());
  } else if (!parsed->is_array()) {
    out.kind = ListTextKind::Damaged;
    out.error = fmt::format("invalid type: {}, expected a sequence", parsed->type_name());
  } else {
    out.kind = ListTextKind::Array;
    out.array = std::move(*parsed);
  }
  return out;
}

std::expected<fs::path, std::string> set_aside(const fs::path& path) {
  const std::string stamp = core::time::format_utc(core::clock().now(), "%Y%m%d-%H%M%S");
  fs::path target = quarantine_path_for(path, stamp);
  int err = rename_no_replace(path, target);
  // A second damaged copy within the same second must not replace the first one.
  for (int n = 2; err == EEXIST && n <= 100; ++n) {
    target = quarantine_path_for(path, fmt::format("{}-{}", stamp, n));
    err = rename_no_replace(path, target);
  }
  if (err != 0) {
    std::string message = fmt::format("could not set aside corrupt store file {}: {}",
                                      path.string(), os_error_text(err));
    logging::error(kLogTarget, message);
    return std::unexpected(std::move(message));
  }
  return target;
}

std::expected<void, std::string> quarantine(const fs::path& path, std::string_view parse_message) {
  logging::error(kLogTarget,
                 fmt::format("corrupt store file {} ({}); quarantining and starting empty",
                             path.string(), parse_message));
  auto target = set_aside(path);
  if (!target) return std::unexpected(target.error());
  auto& slot = notice_slot();
  std::lock_guard lock(slot.mutex);
  slot.path = target->string();
  return {};
}

}  // namespace detail

std::optional<std::string> take_quarantine_notice() {
  auto& slot = notice_slot();
  std::lock_guard lock(slot.mutex);
  std::optional<std::string> out = std::move(slot.path);
  slot.path.reset();
  return out;
}

core::json::Json take_quarantine() {
  if (auto path = take_quarantine_notice()) return core::json::Json(*path);
  return nullptr;
}

}  // namespace vorrel::store
