#include "store/tail_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "store/store_lock.hpp"

namespace vorrel::store {

std::string FileIdentity::inode_text() const {
  return fmt::format("{}:{}", dev, ino);
}

FileIdentity identity_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_size,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::string tail_header(const FileIdentity& base) {
  return core::json::compact(core::json::Json{{"base", base.inode_text()}}) + "\n";
}

bool tail_continues(std::string_view header_line, const FileIdentity& base) {
  auto value = core::json::parse(header_line);
  return value && value->is_object() && value->value("base", "") == base.inode_text();
}

namespace {

// A fresh tail takes the place of one that may hold the only copy of what the main file lacks:
// it is written beside it and renamed over it, so that a full disk or a kill part-way leaves
// the old tail whole.
std::expected<void, std::string> replace_tail(const std::filesystem::path& path,
                                              std::string_view bytes, mode_t mode) {
  if (auto written = core::fs::atomic_write(path, bytes, {.mode = mode}); !written)
    return std::unexpected(store_lock::os_error_text(written.error().code));
  return {};
}

core::fs::Result<core::fs::AppendFile> open_tail(const std::filesystem::path& path, bool fresh,
                                                 mode_t mode) {
  auto file = core::fs::open_for_append(path, fresh, mode);
  // The folder is made only when the file cannot be made without it (an append that finds the
  // file, the usual case, looks the folder up once, in the open).
  if (!file && file.error() == ENOENT && path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    file = core::fs::open_for_append(path, fresh, mode);
  }
  return file;
}

std::expected<void, std::string> write_synced(int fd, std::string_view bytes, bool sync) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(store_lock::os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (sync && core::fs::sync_data(fd) != 0)
    return std::unexpected(store_lock::os_error_text(errno));
  return {};
}

std::expected<void, std::string> write_opened(const core::fs::AppendFile& file,
                                              const std::filesystem::path& path,
                                              std::string_view bytes, bool sync) {
  auto written = write_synced(file.fd.get(), bytes, sync);
  // A synced append to a file it created is on the disk only with the folder's new entry.
  if (written && sync && file.created) core::fs::sync_parent_folder(path);
  return written;
}

}  // namespace

std::expected<void, std::string> append_bytes(const std::filesystem::path& path,
                                              std::string_view bytes, AppendOptions options) {
  KeptTail once;
  return append_bytes(path, bytes, options, once);
}

std::expected<void, std::string> append_bytes(const std::filesystem::path& path,
                                              std::string_view bytes, AppendOptions options,
                                              KeptTail& kept) {
  const auto [fresh, sync, mode] = options;
  if (!fresh && kept.fd_) {
    // The path is looked at after the file was opened: what the descriptor holds is what the
    // path names now, or the tail is opened again.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_dev == kept.dev_ && st.st_ino == kept.ino_) {
      auto written = write_synced(kept.fd_.get(), bytes, sync);
      if (!written) kept.close();
      return written;
    }
  }
  kept.close();
  if (fresh && identity_of(path).size > 0) return replace_tail(path, bytes, mode);
  auto file = open_tail(path, fresh, mode);
  if (!file) return std::unexpected(store_lock::os_error_text(file.error()));
  auto written = write_opened(*file, path, bytes, sync);
  if (struct stat st{}; written && ::fstat(file->fd.get(), &st) == 0) {
    kept.dev_ = st.st_dev;
    kept.ino_ = st.st_ino;
    kept.fd_ = std::move(file->fd);
  }
  return written;
}

}  // namespace vorrel::store
