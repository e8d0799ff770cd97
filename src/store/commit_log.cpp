#include "store/commit_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "core/json.hpp"
#include "core/thread.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"
#include "store/store_lock.hpp"

namespace vorrel::store::commit_log {

namespace fs = std::filesystem;

namespace {

// Past this size the log is emptied (every tail it covers synced first): a replay then reads at
// most about this much, and the sync of the tails is paid for by thousands of records.
constexpr std::uint64_t kBytesBeforeCheckpoint = 4ull << 20;

// One record: a header line, then the bytes as they are and a line feed, so that a reader finds
// the next record without looking inside the bytes.
std::string record_header(const fs::path& tail, std::uint64_t offset, std::size_t size,
                          const fs::path& main, const FileIdentity& base) {
  core::json::OrderedJson header;
  header["tail"] = tail.string();
  header["at"] = offset;
  header["size"] = size;
  header["main"] = main.string();
  header["base"] = base.inode_text();
  return core::json::compact(header) + "\n";
}

struct Record {
  fs::path tail, main;
  std::string base;
  std::uint64_t at = 0;
  std::string_view bytes;
};

// The whole records of a log's text, in order; a record cut short by a crash ends the list.
std::vector<Record> parse_records(std::string_view text) {
  std::vector<Record> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) break;
    auto header = core::json::parse(text.substr(0, end));
    if (!header || !header->is_object()) break;
    const auto tail = core::json::get_string(*header, "tail");
    const auto main = core::json::get_string(*header, "main");
    const auto base = core::json::get_string(*header, "base");
    const auto at = header->find("at");
    const auto size = header->find("size");
    if (!tail || !main || !base || at == header->end() || !at->is_number_unsigned() ||
        size == header->end() || !size->is_number_unsigned())
      break;
    const auto n = size->get<std::uint64_t>();
    text.remove_prefix(end + 1);
    if (text.size() < n + 1 || text[n] != '\n') break;
    out.push_back({*tail, *main, *base, at->get<std::uint64_t>(), text.substr(0, n)});
    text.remove_prefix(n + 1);
  }
  return out;
}

bool write_at(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Syncs the file at `path` (and its folder, whose entry may be new); false when it is there and
// could not be synced.
bool sync_path(const fs::path& path) {
  core::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return errno == ENOENT;
  if (core::fs::sync_data(fd.get()) != 0) return false;
  core::fs::sync_parent_folder(path);
  return true;
}

// Writes the records back onto their tails and syncs the tails; false when one could not be.
bool apply_records(const std::vector<Record>& records, std::size_t& applied) {
  std::map<fs::path, std::uint64_t> ends;
  std::map<fs::path, std::string> bases;
  for (const auto& r : records) {
    if (identity_of(r.main).inode_text() != r.base) continue;
    std::error_code ec;
    fs::create_directories(r.tail.parent_path(), ec);
    core::fs::UniqueFd fd(
        ::open(r.tail.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd || !write_at(fd.get(), r.bytes, r.at)) return false;
    ends[r.tail] = r.at + r.bytes.size();
    ++applied;
  }
  for (const auto& [tail, end] : ends) {
    core::fs::UniqueFd fd(::open(tail.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(end)) != 0) return false;
    fd = {};
    if (!sync_path(tail)) return false;
  }
  return true;
}

struct Log {
  std::mutex mutex;
  std::condition_variable synced;
  // Told of a new `soon`: the thread that syncs it waits on this while nothing is asked of it, so
  // that the syncs of the writers who wait for theirs do not wake it each time.
  std::condition_variable soon_asked;
  fs::path root;
  core::fs::UniqueFd fd;
  std::uint64_t written = 0, durable = 0, bytes = 0, sync_count = 0;
  bool syncing = false;
  Ticket soon = 0;           // the newest record asked for by `make_durable_soon`
  bool soon_thread = false;  // the thread that syncs it when no one else does
  std::set<fs::path> tails;  // the tails the records since the last checkpoint cover
  std::set<fs::path> recovered;

  std::size_t recover_locked(const fs::path& at, bool always) {
    if (!always && recovered.contains(at)) return 0;
    recovered.insert(at);
    const auto path = log_path(at);
    auto text = core::fs::read_file_or_empty(path);
    if (!text || text->empty()) return 0;
    std::size_t applied = 0;
    if (!apply_records(parse_records(*text), applied)) return applied;  // kept for the next start
    core::fs::UniqueFd f(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
    if (f && ::ftruncate(f.get(), 0) == 0) (void)core::fs::sync_data(f.get());
    return applied;
  }

  void wait_idle(std::unique_lock<std::mutex>& lock) {
    synced.wait(lock, [&] { return !syncing; });
  }

  // The log of the current data root, open for appending (`lock` held).
  std::expected<void, std::string> open_current(std::unique_lock<std::mutex>& lock) {
    const fs::path current = app_data_root();
    if (fd && current == root) return {};
    wait_idle(lock);
    if (fd) (void)core::fs::sync_data(fd.get());
    fd = {};
    durable = written;
    tails.clear();
    root = current;
    recover_locked(root, false);
    std::error_code ec;
    fs::create_directories(root, ec);
    auto file = core::fs::open_for_append(log_path(root), false, 0600);
    if (!file) return std::unexpected(store_lock::os_error_text(file.error()));
    fd = std::move(file->fd);
    if (file->created) core::fs::sync_parent_folder(log_path(root));
    bytes = identity_of(log_path(root)).size;
    return {};
  }

  // Empties the log once every tail it covers is synced (`lock` held, no sync under way).
  void checkpoint() {
    for (const auto& tail : tails)
      if (!sync_path(tail)) return;
    if (::ftruncate(fd.get(), 0) != 0) return;
    if (core::fs::sync_data(fd.get()) != 0) return;
    ++sync_count;
    durable = written;
    bytes = 0;
    tails.clear();
  }
};

Log& the_log() {
  static Log* log = new Log();  // outlives every writer thread
  return *log;
}

}  // namespace

fs::path log_path(const fs::path& root) {
  return root / "store-commit.log";
}

std::expected<Ticket, std::string> record(const fs::path& tail, std::uint64_t offset,
                                          std::string_view bytes, const fs::path& main,
                                          const FileIdentity& base) {
  auto& log = the_log();
  std::unique_lock lock(log.mutex);
  if (auto opened = log.open_current(lock); !opened) return std::unexpected(opened.error());
  std::string out = record_header(tail, offset, bytes.size(), main, base);
  out.append(bytes);
  out += '\n';
  if (!write_all(log.fd.get(), out)) {
    const int error = errno;
    // A record cut short ends the replay there: the log is started afresh after a sync of what
    // it covers, so that the next records are read again.
    log.wait_idle(lock);
    log.checkpoint();
    return std::unexpected(store_lock::os_error_text(error));
  }
  log.bytes += out.size();
  log.tails.insert(tail);
  const Ticket ticket = ++log.written;
  if (log.bytes > kBytesBeforeCheckpoint && !log.syncing) log.checkpoint();
  return ticket;
}

std::expected<void, std::string> make_durable(Ticket ticket) {
  auto& log = the_log();
  std::unique_lock lock(log.mutex);
  while (log.durable < ticket) {
    if (log.syncing) {
      log.synced.wait(lock);
      continue;
    }
    log.syncing = true;
    const Ticket target = log.written;
    const int fd = log.fd.get();  // kept open while a sync runs (see open_current)
    lock.unlock();
    const int rc = core::fs::sync_data(fd);
    const int error = errno;
    lock.lock();
    log.syncing = false;
    ++log.sync_count;
    if (rc == 0) log.durable = std::max(log.durable, target);
    log.synced.notify_all();
    if (rc != 0) return std::unexpected(store_lock::os_error_text(error));
  }
  return {};
}

bool make_durable_soon(Ticket ticket) {
  auto& log = the_log();
  std::lock_guard lock(log.mutex);
  if (log.durable >= ticket) return true;
  log.soon = std::max(log.soon, ticket);
  if (!log.soon_thread) {
    log.soon_thread = core::start_detached_thread("store-commit", [&log] {
      std::unique_lock lock(log.mutex);
      for (;;) {
        log.soon_asked.wait(lock, [&] { return log.soon > log.durable; });
        // A sync someone waits for within the bound covers it; else the log's own.
        const auto until = std::chrono::steady_clock::now() + kSyncWithin;
        log.synced.wait_until(lock, until, [&] { return log.soon <= log.durable; });
        if (log.soon <= log.durable) continue;
        const Ticket target = log.soon;
        lock.unlock();
        (void)make_durable(target);
        lock.lock();
      }
    });
    if (!log.soon_thread) return false;
  }
  log.soon_asked.notify_one();
  return true;
}

std::uint64_t syncs() {
  auto& log = the_log();
  std::lock_guard lock(log.mutex);
  return log.sync_count;
}

std::size_t recover(const fs::path& root) {
  auto& log = the_log();
  std::lock_guard lock(log.mutex);
  return log.recover_locked(root, false);
}

std::size_t replay_for_tests(const fs::path& root) {
  auto& log = the_log();
  std::unique_lock lock(log.mutex);
  log.wait_idle(lock);
  if (log.root == root) log.fd = {};
  log.root.clear();
  return log.recover_locked(root, true);
}

void close() {
  auto& log = the_log();
  std::unique_lock lock(log.mutex);
  log.wait_idle(lock);
  log.fd = {};
  log.root.clear();
  log.tails.clear();
  log.durable = log.written;
}

}  // namespace vorrel::store::commit_log
