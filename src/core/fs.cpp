/*
 * Resolves paths beneath an opened folder, and reads, replaces, appends to and removes files
 * through descriptors. An open beneath a folder passes `components` first, then openat2, and falls
 * back to a walk of single components where the kernel lacks that call. A replacement writes a
 * temporary file, syncs and closes it, renames it over the target and then syncs the folder;
 * readers see the old or the new content because the rename comes after the writing. The openat2
 * switches and the replaceable sync call are atomics shared by the whole process.
 */
#include "core/fs.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace vorrel::core::fs {
namespace {

namespace stdfs = std::filesystem;

int retry_eintr_open(int dir, const char* name, int flags, mode_t mode);

// Changed only by the test switch, apart from `g_openat2_missing`, which records the kernel's own
// answer. openat2 is tried only when both allow it.
std::atomic<bool> g_openat2_enabled{true};
std::atomic<SyncCall> g_sync_call{nullptr};

int sync_fd(int fd) {
  const SyncCall call = g_sync_call.load();
  return call != nullptr ? call(fd) : ::fsync(fd);
}

// The folder's entry of a renamed file reaches the disk only when the folder itself is synced.
// A file system that cannot sync folders (EINVAL) still has the renamed file.
void sync_folder(int dir) {
  // Opened anew through "." because `dir` may be an O_PATH descriptor, which fsync refuses with
  // EBADF.
  const int fd = retry_eintr_open(dir, ".", O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return;
  UniqueFd owned(fd);
  (void)sync_fd(fd);
}
// Set once the kernel answered ENOSYS: every later call walks components.
std::atomic<bool> g_openat2_missing{false};

int retry_eintr_open(int dir, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The non-empty, non-"." components of a relative path; ".." and a root refuse the path.
Result<std::vector<std::string>> components(const stdfs::path& relative) {
  // An absolute path would make openat ignore the folder descriptor and start from the root.
  if (relative.has_root_path()) return std::unexpected(EXDEV);
  std::vector<std::string> out;
  for (const auto& part : relative) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    // Refuses every "..", even in "a/../b", which would stay inside: once "a" may be a link, the
    // text alone does not tell where ".." leads.
    if (name == "..") return std::unexpected(EXDEV);
    out.push_back(name);
  }
  return out;
}

// openat2 answers nothing when the kernel lacks it (the caller then walks components).
std::optional<Result<UniqueFd>> try_openat2(int dir, const stdfs::path& relative, int flags,
                                            mode_t mode) {
  if (!g_openat2_enabled.load() || g_openat2_missing.load()) return std::nullopt;
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
  // The kernel checks each step while it resolves. An absolute link is refused too, even when its
  // target lies beneath the folder.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const std::string text = relative.empty() ? std::string(".") : relative.native();
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dir, text.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) return Result<UniqueFd>(UniqueFd(static_cast<int>(fd)));
  if (errno == ENOSYS) {
    g_openat2_missing.store(true);
    return std::nullopt;
  }
  // Any other failure is returned as the final answer, not as nullopt, so a path refused with
  // EXDEV is not tried again by the walk.
  return Result<UniqueFd>(std::unexpected(errno));
}

// Every component opened with O_NOFOLLOW: a symbolic link anywhere fails the open.
Result<UniqueFd> walk_components(int dir, const std::vector<std::string>& parts, int flags,
                                 mode_t mode) {
  // No components means the folder itself. It already exists, so the flags that create or empty a
  // file are taken out before "." is opened.
  if (parts.empty()) {
    const int fd = retry_eintr_open(dir, ".", flags & ~(O_CREAT | O_EXCL | O_TRUNC), 0);
    if (fd < 0) return std::unexpected(errno);
    return UniqueFd(fd);
  }
  UniqueFd current;
  int at = dir;
  // For "a/b/c", "a" and "b" are opened here as folders, each through the descriptor of the one
  // before; "c" is opened after the loop with the caller's flags.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const int fd = retry_eintr_open(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
    // O_DIRECTORY with O_NOFOLLOW answers ENOTDIR for a link, so it is reported as ELOOP. A plain
    // file in the middle of the path gives ELOOP as well.
    if (fd < 0) return std::unexpected(errno == ENOTDIR ? ELOOP : errno);
    // The assignment closes the previous folder, which is no longer needed once the next one is
    // open; `at` must then be taken from the new descriptor.
    current = UniqueFd(fd);
    at = current.get();
  }
  const int fd = retry_eintr_open(at, parts.back().c_str(), flags | O_NOFOLLOW, mode);
  if (fd < 0) return std::unexpected(errno);
  UniqueFd out(fd);
  // With O_PATH, O_NOFOLLOW opens a final link itself instead of failing.
  if (flags & O_PATH) {
    struct stat st {};
    if (::fstat(out.get(), &st) != 0) return std::unexpected(errno);
    if (S_ISLNK(st.st_mode)) return std::unexpected(ELOOP);
  }
  return out;
}

// For "plan.json" with the default infix, process 812 gets ".plan.json.tmp-812-0", then
// ".plan.json.tmp-812-1". The counter keeps threads of one process apart.
std::string temp_name_for(const std::string& name, const AtomicWriteOptions& options) {
  static std::atomic<std::uint64_t> sequence{0};
  if (!options.temp_name.empty()) return options.temp_name;
  return "." + name + options.temp_infix + std::to_string(::getpid()) + "-" +
         std::to_string(sequence.fetch_add(1));
}

Result<std::pair<UniqueFd, std::string>> create_temp(int dir, const std::string& name,
                                                     const AtomicWriteOptions& options) {
  const bool fixed = !options.temp_name.empty();
  if (fixed) (void)::unlinkat(dir, options.temp_name.c_str(), 0);
  int last = 0;
  // A fresh name that is already taken (EEXIST) is followed by the next number, up to 64 times. A
  // fixed name gets one attempt, since a retry would use the same name.
  for (int attempt = 0; attempt < (fixed ? 1 : 64); ++attempt) {
    std::string temp = temp_name_for(name, options);
    const int fd =
        retry_eintr_open(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, options.mode);
    if (fd >= 0) {
      UniqueFd owned(fd);
      if (options.exact_mode && ::fchmod(fd, options.mode) != 0) {
        // Saved first, because unlinkat may overwrite errno.
        last = errno;
        (void)::unlinkat(dir, temp.c_str(), 0);
        return std::unexpected(last);
      }
      return std::pair{std::move(owned), std::move(temp)};
    }
    last = errno;
    if (last != EEXIST) break;
  }
  return std::unexpected(last);
}

// The replaced file, held open so that its inode can be emptied once it lost its name.
UniqueFd open_replaced(int dir, const std::string& name) {
  // O_NOFOLLOW keeps the later truncation away from a link's target, and O_NONBLOCK keeps the open
  // from waiting on a FIFO. When there is no old file the result is an empty UniqueFd, which the
  // scrub skips.
  const int fd = retry_eintr_open(dir, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  return UniqueFd(fd);
}

// Runs after the rename took one name away. A link count of zero means no other name shows the
// content, so only a file with a remaining hard link is emptied.
void scrub_if_still_linked(const UniqueFd& old) {
  struct stat st {};
  if (!old || ::fstat(old.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink == 0) return;
  (void)::ftruncate(old.get(), 0);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Gives up ownership: the caller must close the returned descriptor, and the destructor then does
// nothing.
int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

Result<UniqueFd> open_no_links(const stdfs::path& absolute, int flags) {
  if (!absolute.is_absolute()) return std::unexpected(EINVAL);
  const int root = retry_eintr_open(AT_FDCWD, "/", O_PATH | O_DIRECTORY, 0);
  if (root < 0) return std::unexpected(errno);
  UniqueFd owned(root);
  auto parts = components(absolute.relative_path());
  if (!parts) return std::unexpected(parts.error());
  // For "/" there are no components, and the walk opens the root folder itself with `flags`.
  return walk_components(root, *parts, flags, 0);
}

Result<UniqueFd> open_beneath(int dir, const stdfs::path& relative, int flags, mode_t mode) {
  // Checked before openat2 is tried, so that both ways refuse the same ".." and absolute paths.
  auto parts = components(relative);
  if (!parts) return std::unexpected(parts.error());
  if (auto opened = try_openat2(dir, relative, flags, mode)) return std::move(*opened);
  return walk_components(dir, *parts, flags, mode);
}

Result<UniqueFd> open_beneath(const stdfs::path& root, const stdfs::path& relative, int flags) {
  auto dir = open_no_links(root, O_PATH | O_DIRECTORY);
  if (!dir) return std::unexpected(dir.error());
  return open_beneath(dir->get(), relative, flags);
}

std::expected<void, OpenFileError> ensure_regular_file(int fd, const stdfs::path& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(OpenFileError{errno, error_text(errno)});
  if (!S_ISREG(st.st_mode))
    return std::unexpected(OpenFileError{0, "not a regular file: " + path.string()});
  const int flags = ::fcntl(fd, F_GETFL);
  // O_NONBLOCK was needed only for the open; the other status flags are kept.
  if (flags >= 0 && (flags & O_NONBLOCK)) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return {};
}

std::expected<UniqueFd, OpenFileError> open_regular_file(const stdfs::path& path) {
  // A device is refused before it is ever opened; the check after the open covers a path
  // swapped in between.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(OpenFileError{errno, error_text(errno)});
  if (!S_ISREG(st.st_mode))
    return std::unexpected(OpenFileError{0, "not a regular file: " + path.string()});
  // O_NONBLOCK keeps a FIFO swapped in after the check from blocking the open, and O_NOCTTY keeps
  // a terminal from becoming the controlling one.
  UniqueFd fd(
      retry_eintr_open(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
  if (!fd) return std::unexpected(OpenFileError{errno, error_text(errno)});
  if (auto ok = ensure_regular_file(fd.get(), path); !ok) return std::unexpected(ok.error());
  return fd;
}

Result<struct stat> status_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  return st;
}

bool same_file(const struct stat& a, const struct stat& b) {
  // Inode numbers are unique only within one device, so both must match.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Result<std::string> read_up_to(int fd, std::size_t limit) {
  std::string out;
  char buffer[64 * 1024];
  // Stops at the limit without an error, so a longer file comes back cut. With a limit of 100000
  // the first read asks for 65536 bytes and, if it is filled, the next for 34464.
  while (out.size() < limit) {
    const std::size_t want = std::min(sizeof buffer, limit - out.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return read_up_to(fd.get(), std::numeric_limits<std::size_t>::max());
}

Result<std::string> read_file_or_empty(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  // ENOENT also stands for a missing parent folder or a link whose target is gone; every other
  // error is passed on.
  if (!bytes && bytes.error() == ENOENT) return std::string();
  return bytes;
}

Result<void> rename_no_replace(const stdfs::path& from, const stdfs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL and ENOSYS mean the flag or the call is not supported. Anything else, EEXIST included,
  // is the real answer.
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
  // A hard link never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  ::unlink(from.c_str());
  return {};
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, WriteError> atomic_write_at(int dir, const std::string& name,
                                                std::string_view bytes,
                                                const AtomicWriteOptions& options) {
  auto temp = create_temp(dir, name, options);
  if (!temp) return std::unexpected(WriteError{WriteStage::Temp, temp.error()});
  auto& [fd, temp_name] = *temp;
  int error = 0;
  if (auto written = write_all(fd.get(), bytes); !written) error = written.error();
  // The rename must never publish a file whose bytes are not yet on disk: after a power loss
  // the target would be empty or partial instead of old or new.
  if (error == 0 && options.durable && sync_fd(fd.get()) != 0) error = errno;
  // The descriptor is released first so that the destructor does not close it again. A close can
  // report a late write error, but an earlier error is kept.
  if (::close(fd.release()) != 0 && error == 0) error = errno;
  if (error != 0) {
    (void)::unlinkat(dir, temp_name.c_str(), 0);
    return std::unexpected(WriteError{WriteStage::Temp, error});
  }
  // Must be opened before the rename; afterwards `name` leads to the new file.
  UniqueFd replaced = options.scrub_replaced ? open_replaced(dir, name) : UniqueFd();
  // Both names lie in the same folder, so the rename replaces the target in one step. A target
  // that is a link is itself replaced, not followed.
  if (::renameat(dir, temp_name.c_str(), dir, name.c_str()) != 0) {
    error = errno;
    (void)::unlinkat(dir, temp_name.c_str(), 0);
    return std::unexpected(WriteError{WriteStage::Rename, error});
  }
  scrub_if_still_linked(replaced);
  // The new content already has its name here, so the outcome of this sync does not change the
  // result.
  if (options.durable) sync_folder(dir);
  return {};
}

std::expected<void, WriteError> atomic_write(const stdfs::path& path, std::string_view bytes,
                                             const AtomicWriteOptions& options) {
  // A bare file name has an empty parent, which could not be opened; the current folder stands in
  // for it.
  const stdfs::path parent = path.has_parent_path() ? path.parent_path() : stdfs::path(".");
  const int dir = retry_eintr_open(AT_FDCWD, parent.c_str(), O_PATH | O_DIRECTORY, 0);
  if (dir < 0) return std::unexpected(WriteError{WriteStage::Temp, errno});
  UniqueFd owned(dir);
  return atomic_write_at(dir, path.filename().native(), bytes, options);
}

Result<void> remove_file_beneath(const stdfs::path& root, const stdfs::path& relative) {
  auto parts = components(relative);
  if (!parts) return std::unexpected(parts.error());
  if (parts->empty()) return std::unexpected(EINVAL);
  const std::string name = parts->back();
  stdfs::path folder;
  // "a/b/c.txt" gives the folder "a/b" and the name "c.txt". For "c.txt" the folder stays empty
  // and `root` itself is opened.
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) folder /= (*parts)[i];
  auto dir = open_beneath(root, folder, O_PATH | O_DIRECTORY);
  if (!dir) return std::unexpected(dir.error());
  struct stat st {};
  if (::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  if (::unlinkat(dir->get(), name.c_str(), 0) != 0) return std::unexpected(errno);
  return {};
}

Result<AppendFile> open_for_append(const stdfs::path& path, bool truncate, mode_t mode) {
  const int flags = O_WRONLY | O_APPEND | (truncate ? O_TRUNC : 0);
  // Tries the existing file first and creates only with O_EXCL, so that `created` is true just for
  // the call that made the file. If another process creates or removes it in between, the loop
  // starts over.
  for (;;) {
    int fd = retry_eintr_open(AT_FDCWD, path.c_str(), flags, 0);
    if (fd >= 0) return AppendFile{UniqueFd(fd), false};
    if (errno != ENOENT) return std::unexpected(errno);
    fd = retry_eintr_open(AT_FDCWD, path.c_str(), flags | O_CREAT | O_EXCL, mode);
    if (fd >= 0) return AppendFile{UniqueFd(fd), true};
    // Made by someone else meanwhile: opened as it is on the next round.
    if (errno != EEXIST) return std::unexpected(errno);
  }
}

void sync_parent_folder(const stdfs::path& path) {
  const auto folder = path.parent_path();
  // O_RDONLY rather than O_PATH, since the descriptor is going to be synced.
  const int dir =
      retry_eintr_open(AT_FDCWD, folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (dir < 0) return;
  UniqueFd owned(dir);
  (void)sync_fd(dir);
}

int sync_data(int fd) {
  const SyncCall call = g_sync_call.load();
  return call != nullptr ? call(fd) : ::fdatasync(fd);
}

std::string error_text(int code) {
  return std::error_code(code, std::system_category()).message();
}

SyncCall set_sync_call_for_tests(SyncCall call) {
  return g_sync_call.exchange(call);
}

void use_openat2_for_tests(bool enabled) {
  // Enabling does not clear `g_openat2_missing`, so after an ENOSYS the component walk stays in
  // use.
  g_openat2_enabled.store(enabled);
}

}  // namespace vorrel::core::fs
