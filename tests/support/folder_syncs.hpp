#pragma once
// Counts the folders synced through core::fs while it lives (files are synced as usual).
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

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

}  // namespace vorrel::testing
