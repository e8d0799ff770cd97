#pragma once
// The pieces the in-memory journals and index share: which file a model last saw (device, inode,
// size and change time) and the append-only tail files that carry their changes between whole
// rewrites. A tail's first line names the inode of the file it continues.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/fs.hpp"

namespace vorrel::store {

struct FileIdentity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
  bool same_inode(const FileIdentity& o) const {
    return exists && o.exists && dev == o.dev && ino == o.ino;
  }
  std::string inode_text() const;
};

FileIdentity identity_of(const std::filesystem::path& path);

// The header line of a tail that continues `base`.
std::string tail_header(const FileIdentity& base);
// Whether a header line names `base`.
bool tail_continues(std::string_view header_line, const FileIdentity& base);

// How `append_bytes` writes: the file emptied first (`fresh`), synced to disk before the call
// returns (`sync`), and the mode it is created with when missing.
struct AppendOptions {
  bool fresh = false;
  bool sync = false;
  mode_t mode = 0644;
};

// Appends `bytes` to the file as `options` say.
std::expected<void, std::string> append_bytes(const std::filesystem::path& path,
                                              std::string_view bytes, AppendOptions options);

// A tail held open between the appends of its one writer (a journal a reply streams into twice a
// second), so that an append costs its write and one look at the path instead of an open and a
// close. It is used only while the path still names the file it holds: a tail replaced (a fresh
// one written beside it and renamed over it) or removed since is opened afresh. Its owner's lock
// guards it.
class KeptTail {
 public:
  void close() { fd_ = {}; }

 private:
  friend std::expected<void, std::string> append_bytes(const std::filesystem::path&,
                                                       std::string_view, AppendOptions, KeptTail&);
  core::fs::UniqueFd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// `append_bytes` through the kept tail.
std::expected<void, std::string> append_bytes(const std::filesystem::path& path,
                                              std::string_view bytes, AppendOptions options,
                                              KeptTail& kept);

}  // namespace vorrel::store
