#pragma once
// Counts the folders synced through core::fs while it lives (files are synced as usual), and
// records which files were synced and how much each held then.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

#include "core/fs.hpp"

namespace vorrel::testing {

class FolderSyncs {
 public:
  FolderSyncs() : previous_(core::fs::set_sync_call_for_tests(&record)) { count().store(0); }
  ~FolderSyncs() { core::fs::set_sync_call_for_tests(previous_); }
  FolderSyncs(const FolderSyncs&) = delete;
  FolderSyncs& operator=(const FolderSyncs&) = delete;
  // The folders synced since the last call.
  int taken() { return count().exchange(0); }

 private:
  static std::atomic<int>& count() {
    static std::atomic<int> n{0};
    return n;
  }
  static int record(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) count().fetch_add(1);
    return ::fsync(fd);
  }
  core::fs::SyncCall previous_;
};

// The regular files synced through core::fs while it lives, each with its size at the sync.
class FileSyncs {
 public:
  FileSyncs() : previous_(core::fs::set_sync_call_for_tests(&record)) { take(); }
  ~FileSyncs() { core::fs::set_sync_call_for_tests(previous_); }
  FileSyncs(const FileSyncs&) = delete;
  FileSyncs& operator=(const FileSyncs&) = delete;
  // Whether the file at `path` was synced, since the last call, while it held all it holds now.
  bool synced_whole(const std::filesystem::path& path) {
    struct stat now {};
    const auto synced = take();
    if (::stat(path.c_str(), &now) != 0) return false;
    for (const auto& s : synced)
      if (s == Synced{now.st_dev, now.st_ino, now.st_size}) return true;
    return false;
  }

 private:
  using Synced = std::tuple<dev_t, ino_t, off_t>;
  struct Log {
    std::mutex mutex;
    std::vector<Synced> synced;
  };
  static Log& log() {
    static Log l;
    return l;
  }
  static std::vector<Synced> take() {
    std::lock_guard lock(log().mutex);
    return std::exchange(log().synced, {});
  }
  static int record(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      std::lock_guard lock(log().mutex);
      log().synced.emplace_back(st.st_dev, st.st_ino, st.st_size);
    }
    return ::fsync(fd);
  }
  core::fs::SyncCall previous_;
};

}  // namespace vorrel::testing
