/*
 * Reads, replaces and sets aside small private files, appends to a log that is synced on each
 * append, and hashes text. Failures come back as an empty optional or false, so a caller has to
 * look at the result. Only SyncedLog keeps state between calls: its descriptor, and whether the
 * folder still needs a sync.
 */
#include "session_api/private_file.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"

namespace vorrel::session_api {

std::optional<std::string> read_private_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return std::nullopt;
  return text;
}

bool set_aside_damaged(const std::filesystem::path& path, std::string_view reason) {
  auto stamp = core::time::format_utc(std::chrono::system_clock::now(), "%Y%m%d-%H%M%S");
  auto aside = store::quarantine_path_for(path, stamp);
  std::error_code ec;
  // With the error code passed in, a failed rename is logged and answered with false instead of an
  // exception.
  std::filesystem::rename(path, aside, ec);
  if (ec) {
    logging::warn("vorrel_app_lib::session_api", "damaged file could not be set aside",
                  {logging::field("path", path.string()), logging::field("error", ec.message())});
    return false;
  }
  logging::warn("vorrel_app_lib::session_api", "damaged file set aside",
                {logging::field("path", path.string()), logging::field("aside", aside.string()),
                 logging::field("error", std::string(reason))});
  return true;
}

bool write_private_file(const std::filesystem::path& path, std::string_view bytes) {
  (void)store::ensure_data_dirs();
  return store::atomic_write(path, bytes, 0600).has_value();
}

bool SyncedLog::append(const std::filesystem::path& path, std::string_view bytes, bool fresh) {
  // A fresh append always reopens, even with a log already open, because the emptying happens in
  // the open.
  if (fresh || !fd_) {
    fd_ = {};
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    auto file = core::fs::open_for_append(path, fresh, 0600);
    if (!file) return false;
    fd_ = std::move(file->fd);
    created_ = file->created;
  }
  // The size before the write is the point a failed append is cut back to; without it nothing is
  // written at all.
  const auto before = core::fs::status_of(fd_.get());
  if (before && core::fs::write_all(fd_.get(), bytes) && core::fs::sync_data(fd_.get()) == 0) {
    // The flag is cleared as it is read, so later appends to the same descriptor skip the folder
    // sync.
    if (std::exchange(created_, false)) core::fs::sync_parent_folder(path);
    return true;
  }
  if (before) (void)::ftruncate(fd_.get(), before->st_size);
  // Dropping the descriptor makes the next append open the log again by its path.
  fd_ = {};
  return false;
}

std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  // SHA-256 fills 32 bytes of the larger buffer, which gives 64 hex digits.
  return core::text::hex_encode_lower({reinterpret_cast<const char*>(digest), size});
}

}  // namespace vorrel::session_api
