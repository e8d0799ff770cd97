#pragma once
// The store lock: one process-wide mutex for every store file plus an exclusive advisory lock on
// `<path>.lock`, so that read-modify-writes of a store file never interleave, whether the writers
// are threads of this process or other processes using the same data root.
//
// A thread holds at most one store lock at a time: all files share the one mutex, so a second
// acquire on the same thread is refused instead of blocking that thread for ever.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace vorrel::store_lock {

inline constexpr std::chrono::milliseconds kRetryInterval{40};
inline constexpr std::chrono::milliseconds kWaitLimit{3000};

class KeptLockFile;

// Proof that the caller holds the store lock of one file. Move-only; released exactly once, by
// `release` or when it goes out of scope. It must be released on the thread that acquired it.
class StoreLockGuard {
 public:
  StoreLockGuard(StoreLockGuard&& other) noexcept;
  StoreLockGuard& operator=(StoreLockGuard&& other) noexcept;
  StoreLockGuard(const StoreLockGuard&) = delete;
  StoreLockGuard& operator=(const StoreLockGuard&) = delete;
  ~StoreLockGuard();

  // The store file (not the lock file) this guard locks.
  const std::filesystem::path& path() const { return kept_path_ != nullptr ? *kept_path_ : path_; }
  bool held() const { return fd_ >= 0; }

 private:
  friend std::expected<StoreLockGuard, std::string> acquire(const std::filesystem::path& path);
  friend std::optional<StoreLockGuard> try_acquire(const std::filesystem::path& path);
  friend std::optional<StoreLockGuard> try_acquire(const std::filesystem::path& path,
                                                   KeptLockFile& kept);
  StoreLockGuard(std::unique_lock<std::mutex> mutex, int fd, std::filesystem::path path);
  // Through a kept lock file, whose descriptor stays open and whose path the guard refers to.
  StoreLockGuard(std::unique_lock<std::mutex> mutex, const KeptLockFile& kept);
  void unlock() noexcept;

  std::unique_lock<std::mutex> mutex_;
  int fd_ = -1;
  bool owns_fd_ = true;  // closed on release (else a KeptLockFile's, which stays open)
  std::filesystem::path path_;
  const std::filesystem::path* kept_path_ = nullptr;  // a KeptLockFile's, in place of `path_`
};

// `<path>.lock` held open between the locks of one owner that takes them often (a journal a
// reply streams into twice a second), so that a lock costs its flock and one look at the path
// instead of an open and a close (and the lock file's path is made once, not at every lock). Its
// owner's own lock guards it; it must outlive every guard taken through it.
class KeptLockFile {
 public:
  KeptLockFile() = default;
  KeptLockFile(const KeptLockFile&) = delete;
  KeptLockFile& operator=(const KeptLockFile&) = delete;
  ~KeptLockFile() { close(); }
  void close() noexcept;

 private:
  friend std::optional<StoreLockGuard> try_acquire(const std::filesystem::path& path,
                                                   KeptLockFile& kept);
  friend class StoreLockGuard;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::filesystem::path path_, lock_path_;  // the store file locked last, and its lock file
};

// `<path>.lock`: the five characters ".lock" appended to the full path.
std::filesystem::path lock_path_for(const std::filesystem::path& path);

// Waits without limit for the process-wide mutex, then up to about 3 s for the advisory lock.
// Errors: "lock dir: {}", "open lock {}: {}", "LOCK_BUSY: could not lock {} within {}ms ({})",
// or "store lock already held by this thread ({}); refusing to lock {}".
std::expected<StoreLockGuard, std::string> acquire(const std::filesystem::path& path);

// The lock at once or not at all, for a thread that must not wait: nothing when this thread holds
// a store lock, another thread holds the mutex, the lock file is not there yet, or another process
// holds the advisory lock.
std::optional<StoreLockGuard> try_acquire(const std::filesystem::path& path);
// The same through a kept lock file: opened when it is not, and again when the path no longer
// names the file it holds (removed with its chat's folder, or replaced), so that the lock taken is
// always the one every other locker of the path takes.
std::optional<StoreLockGuard> try_acquire(const std::filesystem::path& path, KeptLockFile& kept);

// Gives the lock up; cannot fail.
void release(StoreLockGuard guard);

// "<system text> (os error <n>)".
std::string os_error_text(int error_number);

}  // namespace vorrel::store_lock
