#pragma once
// Race-free file access. A path is checked and then used through descriptors only: the allowed
// folder is opened first, everything else is resolved beneath that descriptor, so a folder
// swapped for a symbolic link between a check and a use can never lead outside. The one home of
// the atomic replacement of a file (temporary file beside the target, fsync, rename).
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorrel::core::fs {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// Errors are the errno of the failing call. EXDEV means the path left its root.
template <class T>
using Result = std::expected<T, int>;

// Opens an absolute path without following any symbolic link on the way (a canonical folder
// such as an allowed root). `flags` as for open(2); O_CLOEXEC is always added.
Result<UniqueFd> open_no_links(const std::filesystem::path& absolute, int flags);

// Opens `relative` beneath the folder `dir`: symbolic links that stay beneath it are followed,
// a link or ".." that leaves it fails with EXDEV, and magic links (/proc/<pid>/fd/...) are never
// followed. An empty relative path (or ".") opens `dir` itself. Where the kernel lacks openat2 the
// path is walked one component at a time with O_NOFOLLOW (every link is then refused, ELOOP).
Result<UniqueFd> open_beneath(int dir, const std::filesystem::path& relative, int flags,
                              mode_t mode = 0);

// `open_no_links(root)` then `open_beneath` of `relative` in it.
Result<UniqueFd> open_beneath(const std::filesystem::path& root,
                              const std::filesystem::path& relative, int flags);

// Why a file named by a request could not be opened for reading.
struct OpenFileError {
  int code = 0;      // errno of the failing call; 0 when the path is not a regular file
  std::string text;  // the system's text, or "not a regular file: <path>"
  bool not_regular() const { return code == 0; }
};

// Opens `path` (links followed) read-only for a request: the open itself never waits (a FIFO
// without a writer, a device), and anything but a regular file is refused before a byte is
// read. The descriptor is put back into blocking mode for the reads that follow.
std::expected<UniqueFd, OpenFileError> open_regular_file(const std::filesystem::path& path);

// The same check for a descriptor a caller opened itself (with O_NONBLOCK): a regular file is
// put back into blocking mode, anything else refused by the path's name.
std::expected<void, OpenFileError> ensure_regular_file(int fd, const std::filesystem::path& path);

// The descriptor's status (fstat).
Result<struct stat> status_of(int fd);

// True when both name the same file (device and inode).
bool same_file(const struct stat& a, const struct stat& b);

// Reads at most `limit` bytes from the descriptor's current offset.
Result<std::string> read_up_to(int fd, std::size_t limit);

// Writes every byte (retrying short writes and EINTR).
Result<void> write_all(int fd, std::string_view bytes);

// A file's bytes, read whole (links followed). Never throws: every failure is the errno of the
// failing call, ENOENT for a missing file, EISDIR for a folder, EIO for a read that failed
// half-way (a disk error, a /proc file of a process that has ended).
Result<std::string> read_file(const std::filesystem::path& path);

// As `read_file`, except that a missing file reads as empty.
Result<std::string> read_file_or_empty(const std::filesystem::path& path);

// Gives the file at `from` the name `to` only while nothing has that name (EEXIST otherwise):
// a no-replace rename, or where the file system lacks one a hard link and the old name removed.
Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// How a replacement is made.
struct AtomicWriteOptions {
  // Permission bits of the new file. With `exact_mode` they are applied with fchmod before any
  // byte is written (the umask does not apply), else they are the creation mode.
  mode_t mode = 0666;
  bool exact_mode = false;
  // A fixed temporary name (a stale file of that name is removed first), only for a writer that
  // is the file's one writer: two writers sharing it could publish each other's half-written
  // bytes. Empty (the default): a fresh name per call, "." + name + `temp_infix` + "<pid>-<n>".
  std::string temp_name;
  std::string temp_infix = ".tmp-";
  // Truncate the replaced file's inode after the rename: a hard link elsewhere to the old
  // file (a secret file that was just rotated) then no longer shows its content.
  bool scrub_replaced = false;
  // Flush the bytes before the rename and the folder after it, so that the replacement survives
  // a power loss. Without it the rename still makes it whole for every reader and across the
  // writer's own death; only the machine going down can lose it (the old file, the new one, an
  // empty one or none: a reader must take any of them).
  bool durable = true;
};

enum class WriteStage { Temp, Rename };

struct WriteError {
  WriteStage stage = WriteStage::Temp;
  int code = 0;
};

// Replaces `name` in the folder `dir` with `bytes`: creates the temporary file through `dir`
// (O_CREAT | O_EXCL, a stale one of a fixed name removed first), writes, fsyncs, renames it
// over `name` in `dir`, then syncs `dir` so that the rename itself is durable (both syncs only
// when `durable`). Nothing is left
// behind on failure; the target is then unchanged.
std::expected<void, WriteError> atomic_write_at(int dir, const std::string& name,
                                                std::string_view bytes,
                                                const AtomicWriteOptions& options = {});

// The same for a path: its parent folder is opened (following links, as a plain open would) and
// the write goes through that descriptor.
std::expected<void, WriteError> atomic_write(const std::filesystem::path& path,
                                             std::string_view bytes,
                                             const AtomicWriteOptions& options = {});

// Removes the regular file `relative` beneath the canonical folder `root`: its folder is opened
// beneath `root` (a link or ".." that leaves it fails with EXDEV, ELOOP or, where the kernel lacks
// openat2, ENOTDIR for a link as the last folder), the entry is checked
// and unlinked through that descriptor, so a folder swapped for a link after a check can never
// carry the removal outside. A final link is never followed: EINVAL for anything but a regular
// file, ENOENT when there is nothing.
Result<void> remove_file_beneath(const std::filesystem::path& root,
                                 const std::filesystem::path& relative);

// A file opened for appending (emptied first with `truncate`), created when it was not there.
struct AppendFile {
  UniqueFd fd;
  bool created = false;  // its folder's entry is new: durable only once the folder is synced
};
Result<AppendFile> open_for_append(const std::filesystem::path& path, bool truncate, mode_t mode);
// Syncs the folder holding `path`, so that a file just created there survives a crash.
void sync_parent_folder(const std::filesystem::path& path);

// The system's text for an errno value.
std::string error_text(int code);

// Flushes the file's bytes (and the size that reads them back) to stable storage, leaving its
// times to the next full sync: fdatasync(2), or the call tests put in fsync's place below.
int sync_data(int fd);

// The call that flushes a descriptor to stable storage (fsync(2), or fdatasync(2) for
// `sync_data`, unless replaced). Tests put a recorder in its place; nullptr puts the system's
// calls back. Returns the call it replaced.
using SyncCall = int (*)(int fd);
SyncCall set_sync_call_for_tests(SyncCall call);

// Forces the component walk in place of openat2 (tests of the fallback).
void use_openat2_for_tests(bool enabled);

}  // namespace vorrel::core::fs
