/*
 * Offers files to the page as one-time downloads. An offer puts a file under a random handle and
 * returns an address made of the prefix and that handle; the route cuts the handle out again,
 * takes the entry, reads the file and deletes it, so a second request gets a 404. The entries sit
 * in one process-wide list behind a mutex. No timer runs here: expired entries leave at the next
 * offer or take.
 */
#include "platform/page_downloads.hpp"

#include <fcntl.h>

#include <list>
#include <mutex>
#include <system_error>

#include "core/clock.hpp"
#include "core/fs.hpp"

namespace vorrel::platform::page_downloads {

namespace fs = std::filesystem;

namespace {

// An entry owns its file: expiry, eviction, a take and a clear each delete it from disk as the
// entry leaves the list.
struct Entry {
  std::string handle;
  fs::path file;
  std::string name;
  std::string content_type;
  std::chrono::steady_clock::time_point expires;
};

struct Registry {
  std::mutex mutex;
  std::list<Entry> entries;  // oldest first
};

Registry& registry() {
  static Registry r;
  return r;
}

// The file and, when it is empty now, the private folder that held it.
void discard(const Entry& e) {
  std::error_code ec;
  fs::remove(e.file, ec);
  // `remove` fails on a folder that still holds something, and the dropped error leaves such a
  // folder in place.
  if (e.file.has_parent_path()) fs::remove(e.file.parent_path(), ec);
}

// Under the registry's lock: the expired entries leave.
void drop_expired(Registry& r, std::chrono::steady_clock::time_point now) {
  for (auto it = r.entries.begin(); it != r.entries.end();) {
    if (it->expires <= now) {
      discard(*it);
      it = r.entries.erase(it);
    } else {
      ++it;
    }
  }
}

// Works byte by byte, so the result needs no escaping inside the quoted header value: "../a b.txt"
// becomes ".._a_b.txt", then "_a_b.txt" without its leading dots. A name of dots alone ends up
// empty and becomes "download".
std::string download_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    out.push_back(plain ? c : '_');
  }
  while (out.starts_with('.')) out.erase(0, 1);
  return out.empty() ? std::string("download") : out;
}

core::net::HttpResponse text_response(int status, std::string body) {
  core::net::HttpResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"},
               {"Cache-Control", "no-store"},
               {"X-Content-Type-Options", "nosniff"}};
  r.body = std::move(body);
  return r;
}

}  // namespace

std::expected<Offered, std::string> offer(const fs::path& file, std::string_view name,
                                          std::string content_type) {
  auto handle = core::net::random_secret(32);
  if (!handle) return std::unexpected(handle.error());
  auto& r = registry();
  const auto now = core::clock().steady_now();
  std::lock_guard lock(r.mutex);
  drop_expired(r, now);
  // Makes room before the new entry is added, so the list never grows past `kMaxOffers`; the
  // oldest offer loses its file even if nobody fetched it.
  while (r.entries.size() >= kMaxOffers) {
    discard(r.entries.front());
    r.entries.pop_front();
  }
  Offered out{std::string(kPrefix) + *handle, download_name(name)};
  r.entries.push_back({*handle, file, out.name, std::move(content_type), now + kLifetime});
  return out;
}

std::optional<Download> take(std::string_view handle) {
  auto& r = registry();
  std::optional<Entry> found;
  {
    // Finding and erasing under one lock lets a single request win the handle; the slower file
    // read happens after the lock is released.
    std::lock_guard lock(r.mutex);
    drop_expired(r, core::clock().steady_now());
    for (auto it = r.entries.begin(); it != r.entries.end(); ++it)
      if (core::net::equal_secret(it->handle, handle)) {
        found = std::move(*it);
        r.entries.erase(it);
        break;
      }
  }
  if (!found) return std::nullopt;
  Download out{found->name, found->content_type, {}};
  // With `O_NOFOLLOW` the open fails if the file's last path component is a symbolic link, and the
  // take then returns nothing.
  core::fs::UniqueFd fd(::open(found->file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  std::optional<std::string> bytes;
  if (fd)
    if (auto read = core::fs::read_up_to(fd.get(), kMaxBytes)) bytes = std::move(*read);
  // Runs after a failed read too, since the entry has left the list and no later sweep would find
  // the file.
  discard(*found);
  if (!bytes) return std::nullopt;
  out.bytes = std::move(*bytes);
  return out;
}

std::optional<core::net::Outcome> route(const core::net::HttpRequest& req) {
  const std::string_view path = req.path();
  if (!path.starts_with(kPrefix)) return std::nullopt;
  // Checked before the take, so a HEAD or POST does not use up the handle.
  if (req.method != "GET") {
    auto r = text_response(405, "");
    r.headers.emplace_back("Allow", "GET");
    return r;
  }
  auto download = take(path.substr(kPrefix.size()));
  if (!download) return text_response(404, "not found");
  core::net::HttpResponse r;
  r.headers = {{"Content-Type", download->content_type},
               {"Content-Disposition", "attachment; filename=\"" + download->name + "\""},
               {"Cache-Control", "no-store"},
               {"X-Content-Type-Options", "nosniff"}};
  r.body = std::move(download->bytes);
  return r;
}

void clear() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (const auto& e : r.entries) discard(e);
  r.entries.clear();
}

}  // namespace vorrel::platform::page_downloads
