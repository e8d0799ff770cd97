#include "core/temp_area.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/process_identity.hpp"

namespace vorrel::core::temp_area {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "vorrel-tmp-";
// As much of the boot id as the name keeps: a boot whose first characters differ is another one;
// one whose first characters match is taken for this one, which can only keep a folder.
constexpr std::size_t kBootChars = 8;

std::string short_boot(std::string_view boot) {
  std::string out;
  for (char c : boot)
    if (c != '-' && out.size() < kBootChars) out.push_back(c);
  return out;
}

std::string errno_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

struct Own {
  std::mutex mutex;
  pid_t pid = 0;  // the process the folder below is for
  fs::path folder;
  int lock_fd = -1;
  // Under the mutex: no folder, its lock let go.
  void reset() {
    if (lock_fd >= 0) ::close(lock_fd);
    lock_fd = -1;
    pid = 0;
    folder.clear();
  }
};

Own& own() {
  static Own o;
  return o;
}

// A folder at `path` that is a real folder of this user's (not a link), or why not.
std::expected<void, std::string> ours(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(std::string("not a folder"));
  if (st.st_uid != ::geteuid()) return std::unexpected(std::string("owned by another user"));
  return {};
}

struct Parsed {
  uid_t uid = 0;
  pid_t pid = 0;
  std::uint64_t start_ticks = 0;
  std::string boot;
};

template <typename T>
bool number(std::string_view text, T& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// `vorrel-tmp-<uid>-<pid>-<ticks>-<boot>` taken apart; nothing for any other name.
std::optional<Parsed> parse(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  std::vector<std::string_view> parts;
  for (std::size_t at = 0;;) {
    const auto dash = name.find('-', at);
    parts.push_back(name.substr(at, dash == std::string_view::npos ? dash : dash - at));
    if (dash == std::string_view::npos) break;
    at = dash + 1;
  }
  Parsed p;
  if (parts.size() != 4 || !number(parts[0], p.uid) || !number(parts[1], p.pid) ||
      !number(parts[2], p.start_ticks) || parts[3].size() != kBootChars)
    return std::nullopt;
  p.boot = std::string(parts[3]);
  return p;
}

// Whether the owner named by `p` may still run: in this boot, a process of that id and start time.
bool owner_may_run(const Parsed& p, const std::string& boot) {
  if (p.boot != boot) return false;
  const auto now = process::read_proc_stat(p.pid);
  return now && now->state != 'Z' && now->state != 'X' && now->start_ticks == p.start_ticks;
}

// Whether a live process holds the folder's lock (its owner, in whatever process namespace).
bool lock_held(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace

fs::path system_temp() {
  // As the standard library's: a TMPDIR that names no folder is an error of the callers', not a
  // reason to write elsewhere.
  if (const char* dir = std::getenv("TMPDIR"); dir && *dir) return dir;
  return "/tmp";
}

std::string folder_name(uid_t uid, pid_t pid, std::uint64_t start_ticks, std::string_view boot) {
  return fmt::format("{}{}-{}-{}-{}", kPrefix, uid, pid, start_ticks, short_boot(boot));
}

std::expected<fs::path, std::string> area() {
  auto& o = own();
  std::lock_guard lock(o.mutex);
  const pid_t self = ::getpid();
  const fs::path temp = system_temp();
  // Made again when something removed it meanwhile (a cleaner of old files) or the temporary
  // folder changed.
  if (o.pid == self && o.folder.parent_path() == temp && ours(o.folder)) return o.folder;
  // A forked child's copy of its parent's lock is not its own; the parent keeps the lock.
  o.reset();
  // The errors are the system's own words: the callers say what could not be made.
  const auto me = process::identify(self);
  if (!me) return std::unexpected(std::string("this process cannot be read"));
  const fs::path folder = temp / folder_name(::geteuid(), self, me->start_ticks, me->boot_id);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(errno_text(errno));
  if (auto checked = ours(folder); !checked) return std::unexpected(checked.error());
  ::chmod(folder.c_str(), 0700);
  // The owner's lock is on the folder itself: nothing inside it but what the host stages.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    return std::unexpected(errno_text(error));
  }
  o.pid = self;
  o.folder = folder;
  o.lock_fd = fd;
  return folder;
}

std::expected<fs::path, std::string> make_dir(std::string_view prefix) {
  auto folder = area();
  if (!folder) return std::unexpected(folder.error());
  std::string pattern = (*folder / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return std::unexpected(errno_text(errno));
  return fs::path(pattern);
}

void remove_own() {
  auto& o = own();
  std::lock_guard lock(o.mutex);
  if (o.pid != ::getpid()) return;
  std::error_code ec;
  fs::remove_all(o.folder, ec);
  o.reset();
}

std::size_t sweep_gone(const fs::path& temp) {
  const std::string boot = short_boot(process::boot_id());
  if (boot.size() != kBootChars) return 0;  // nothing can be proved
  const auto me = process::identify(::getpid());
  const std::string mine =
      me ? folder_name(::geteuid(), me->pid, me->start_ticks, me->boot_id) : std::string();
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto parsed = parse(name);
    if (!parsed || parsed->uid != ::geteuid() || name == mine) continue;
    if (owner_may_run(*parsed, boot) || !ours(it->path()) || lock_held(it->path())) continue;
    std::error_code gone;
    if (fs::remove_all(it->path(), gone) > 0 && !gone) ++removed;
  }
  return removed;
}

std::size_t sweep_gone() {
  return sweep_gone(system_temp());
}

}  // namespace vorrel::core::temp_area
