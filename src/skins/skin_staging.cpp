/*
 * Receives a file in base64 pieces and gathers it on disk until another operation claims it. One
 * process-wide slot, guarded by a mutex, holds the id of the current upload. Beginning an upload
 * creates its folder and fills the slot, each chunk is checked against the slot, decoded and
 * appended to the blob, and then the upload is either discarded with its folder or taken with the
 * folder left in place. The decoding and appending helpers do not touch the slot, so the undo
 * snapshot upload uses them too.
 */
#include "skins/skin_staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "skins/skin_disk.hpp"
#include "skins/skin_errors.hpp"
#include "store/data_root.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::skin_staging {

namespace fs = std::filesystem;
using skins::fail;

namespace {

// The mutex guards the id; an empty id means that no upload is in progress.
struct UploadSlot {
  std::mutex mutex;
  std::optional<std::string> id;
};
UploadSlot& slot() {
  static UploadSlot s;
  return s;
}

int b64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool folder_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool is_uuid_form(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// Each group of four characters gives 24 bits, so up to three bytes: "TQ==" has the values 19 and
// 16 and gives the one byte 77. Empty text decodes to an empty string, not to an error.
std::optional<std::string> decode_chunk(std::string_view text) {
  const auto t = core::text::trim_unicode(text);
  if (t.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(t.size() / 4 * 3);
  for (std::size_t i = 0; i < t.size(); i += 4) {
    const bool last = i + 4 == t.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = t[i + k];
      // Padding counts just in the last two places of the last group; elsewhere "=" has no base64
      // value and the text is refused.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = b64_value(c);
      if (v[k] < 0) return std::nullopt;
    }
    const std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // With two pads the low four bits of the second character belong to no byte and must be zero:
    // "TR==" (R is 17) is refused, so each byte string has one accepted spelling.
    if (pad == 2 && (v[1] & 0x0F) != 0) return std::nullopt;  // stray bits
    if (pad == 1 && (v[2] & 0x03) != 0) return std::nullopt;
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

// Returns the file's new size. A missing file counts as empty, and a total equal to the limit
// still passes. Both checks come before the open, so a chunk they refuse neither creates nor
// changes the file.
std::expected<std::uint64_t, AppendError> append_bytes(const fs::path& file, std::string_view bytes,
                                                       std::uint64_t limit) {
  struct stat st {};
  const std::uint64_t current =
      ::stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  const auto total = skin_disk::add_saturating(current, bytes.size());
  if (total > limit) return std::unexpected(AppendError{AppendFailure::Limit, {}});
  if (auto b = skin_disk::check_disk_budget(bytes.size()); !b)
    return std::unexpected(AppendError{AppendFailure::Budget, b.error()});
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(AppendError{AppendFailure::Open, core::fs::error_text(errno)});
  core::fs::UniqueFd owned(fd);
  if (auto w = core::fs::write_all(fd, bytes); !w)
    return std::unexpected(AppendError{AppendFailure::Write, core::fs::error_text(w.error())});
  return total;
}

std::expected<std::string, std::string> begin() {
  std::lock_guard lock(slot().mutex);
  const auto root = store::skin_staging_upload_dir();
  // An id whose folder is gone from disk does not block a new upload; the slot is simply
  // overwritten below.
  if (slot().id) {
    struct stat st {};
    if (::stat((root / *slot().id).c_str(), &st) == 0)
      return fail("busy", "an upload is already in progress");
  }
  auto id = store::new_uuid_v4();
  if (!id) return fail("invalid_pack", "mkdir upload: " + id.error());
  if (auto b = skin_disk::check_disk_budget(65'536); !b) return std::unexpected(b.error());
  std::error_code ec;
  fs::create_directories(root / *id, ec);
  if (ec) return fail("invalid_pack", "mkdir upload: " + ec.message());
  // The slot is filled after the folder exists, so a failed start never claims it.
  slot().id = *id;
  return *id;
}

// Chunks carry no position and land in call order, so the caller must send them one after another.
// The result is the size so far.
std::expected<std::uint64_t, std::string> append(std::string_view id, std::string_view chunk) {
  {
    std::lock_guard lock(slot().mutex);
    if (!slot().id || *slot().id != id) return fail("not_found", "unknown upload staging id");
  }
  const auto folder = store::skin_staging_upload_dir() / std::string(id);
  if (!folder_exists(folder)) return fail("not_found", "upload staging missing");
  auto bytes = decode_chunk(chunk);
  if (!bytes) return fail("invalid_pack", "bad chunk base64");
  auto total = append_bytes(folder / "blob.bin", *bytes, kMaxUploadBytes);
  if (total) return *total;
  switch (total.error().kind) {
    case AppendFailure::Limit:
      return fail("too_large", "upload exceeds 200 MiB");
    case AppendFailure::Budget:
      return std::unexpected(total.error().detail);
    case AppendFailure::Open:
      return fail("invalid_pack", "append: " + total.error().detail);
    case AppendFailure::Write:
      break;
  }
  return fail("invalid_pack", "append write: " + total.error().detail);
}

// The slot is freed before the folder is deleted, so a failed deletion does not leave the upload
// marked as running.
std::expected<void, std::string> discard(std::string_view id) {
  std::lock_guard lock(slot().mutex);
  if (slot().id && *slot().id == id) slot().id.reset();
  // Only an id of the form the host issues names a folder: nothing else is joined to a path.
  if (!is_uuid_form(id)) return {};
  const auto folder = store::skin_staging_upload_dir() / std::string(id);
  std::error_code ec;
  if (!fs::exists(folder, ec)) return {};
  fs::remove_all(folder, ec);
  if (ec) return fail("invalid_pack", "abort upload: " + ec.message());
  return {};
}

std::expected<fs::path, std::string> take(std::string_view id) {
  std::lock_guard lock(slot().mutex);
  if (!slot().id || *slot().id != id) return fail("not_found", "unknown upload staging id");
  // From here further chunks for this id get "not_found", and removing the folder is up to the
  // consumer.
  slot().id.reset();
  const auto folder = store::skin_staging_upload_dir() / std::string(id);
  if (!folder_exists(folder)) return fail("not_found", "upload staging missing");
  return folder;
}

std::string wallpaper_file_ext(const nlohmann::json& manifest) {
  if (!manifest.is_object()) return "bin";
  auto w = manifest.find("wallpaper");
  if (w == manifest.end() || !w->is_object()) return "bin";
  auto f = w->find("file");
  if (f == w->end() || !f->is_string()) return "bin";
  const auto file = f->get<std::string>();
  const auto dot = file.rfind('.');
  // "assets/bg.tar.mp4" gives "mp4", and a name without a dot such as "clip" gives "clip".
  return dot == std::string::npos ? file : file.substr(dot + 1);
}

void reset_for_tests() {
  std::lock_guard lock(slot().mutex);
  slot().id.reset();
}

}  // namespace vorrel::skin_staging
