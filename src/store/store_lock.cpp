#include "store/store_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace vorrel::store_lock {

namespace fs = std::filesystem;

namespace {

std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The store file whose lock this thread holds, if any.
thread_local const fs::path* held_by_this_thread = nullptr;

void sleep_full(std::chrono::milliseconds duration) {
  // std::this_thread::sleep_for resumes after signals until the whole duration has passed.
  std::this_thread::sleep_for(duration);
}

}  // namespace

std::string os_error_text(int error_number) {
  return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

fs::path lock_path_for(const fs::path& path) {
  fs::path lock = path;
  lock += ".lock";
  return lock;
}

StoreLockGuard::StoreLockGuard(std::unique_lock<std::mutex> mutex, int fd, fs::path path)
    : mutex_(std::move(mutex)), fd_(fd), path_(std::move(path)) {
  held_by_this_thread = &path_;
}

StoreLockGuard::StoreLockGuard(std::unique_lock<std::mutex> mutex, const KeptLockFile& kept)
    : mutex_(std::move(mutex)), fd_(kept.fd_), owns_fd_(false), kept_path_(&kept.path_) {
  held_by_this_thread = kept_path_;
}

StoreLockGuard::StoreLockGuard(StoreLockGuard&& other) noexcept
    : mutex_(std::move(other.mutex_)),
      fd_(other.fd_),
      owns_fd_(other.owns_fd_),
      path_(std::move(other.path_)),
      kept_path_(other.kept_path_) {
  other.fd_ = -1;
  if (fd_ >= 0) held_by_this_thread = &path();
}

StoreLockGuard& StoreLockGuard::operator=(StoreLockGuard&& other) noexcept {
  if (this != &other) {
    unlock();
    mutex_ = std::move(other.mutex_);
    fd_ = other.fd_;
    owns_fd_ = other.owns_fd_;
    path_ = std::move(other.path_);
    kept_path_ = other.kept_path_;
    other.fd_ = -1;
    if (fd_ >= 0) held_by_this_thread = &path();
  }
  return *this;
}

StoreLockGuard::~StoreLockGuard() {
  unlock();
}

void StoreLockGuard::unlock() noexcept {
  if (fd_ < 0) return;
  (void)::flock(fd_, LOCK_UN);  // closing the file drops the lock anyway
  const int fd = fd_;
  fd_ = -1;
  held_by_this_thread = nullptr;
  if (mutex_.owns_lock()) mutex_.unlock();
  if (owns_fd_) ::close(fd);
}

std::expected<StoreLockGuard, std::string> acquire(const fs::path& path) {
  if (held_by_this_thread != nullptr) {
    return std::unexpected(
        fmt::format("store lock already held by this thread ({}); refusing to lock {}",
                    held_by_this_thread->string(), path.string()));
  }
  std::unique_lock<std::mutex> mutex(store_mutex());
  const fs::path lock_path = lock_path_for(path);
  // The lock file, once made, stays: it is opened as it is (an open that may create takes the
  // folder's lock), and the folder is made only when the file cannot be made without it. A lock
  // taken twice a second while a reply streams costs one plain open.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR) && lock_path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(lock_path.parent_path(), ec);
    if (ec) return std::unexpected("lock dir: " + os_error_text(ec.value()));
    fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  }
  if (fd < 0) {
    return std::unexpected(
        fmt::format("open lock {}: {}", lock_path.string(), os_error_text(errno)));
  }
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return StoreLockGuard(std::move(mutex), fd, path);
    const int err = errno;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return std::unexpected(fmt::format("LOCK_BUSY: could not lock {} within {}ms ({})",
                                         lock_path.string(), kWaitLimit.count(),
                                         os_error_text(err)));
    }
    sleep_full(kRetryInterval);
  }
}

std::optional<StoreLockGuard> try_acquire(const fs::path& path) {
  if (held_by_this_thread != nullptr) return std::nullopt;
  std::unique_lock<std::mutex> mutex(store_mutex(), std::try_to_lock);
  if (!mutex.owns_lock()) return std::nullopt;
  const fs::path lock_path = lock_path_for(path);
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return StoreLockGuard(std::move(mutex), fd, path);
}

void KeptLockFile::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<StoreLockGuard> try_acquire(const fs::path& path, KeptLockFile& kept) {
  if (held_by_this_thread != nullptr) return std::nullopt;
  std::unique_lock<std::mutex> mutex(store_mutex(), std::try_to_lock);
  if (!mutex.owns_lock()) return std::nullopt;
  if (kept.path_.native() != path.native()) {
    kept.close();
    kept.path_ = path;
    kept.lock_path_ = lock_path_for(path);
  }
  const fs::path& lock_path = kept.lock_path_;
  // Tried twice: with the file kept, then, when the path names another file, with the path's.
  for (int round = 0; round < 2; ++round) {
    if (kept.fd_ < 0) {
      kept.fd_ = ::open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
      struct stat st {};
      if (kept.fd_ < 0 || ::fstat(kept.fd_, &st) != 0) {
        kept.close();
        return std::nullopt;
      }
      kept.dev_ = st.st_dev;
      kept.ino_ = st.st_ino;
    }
    if (::flock(kept.fd_, LOCK_EX | LOCK_NB) != 0) return std::nullopt;
    // Looked at once the file is locked: a path that still names it now is locked by us.
    struct stat st {};
    if (::stat(lock_path.c_str(), &st) == 0 && st.st_dev == kept.dev_ && st.st_ino == kept.ino_)
      return StoreLockGuard(std::move(mutex), kept);
    (void)::flock(kept.fd_, LOCK_UN);
    kept.close();
  }
  return std::nullopt;
}

void release(StoreLockGuard guard) {
  (void)guard;
}

}  // namespace vorrel::store_lock
