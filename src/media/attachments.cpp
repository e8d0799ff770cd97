/*
 * Turns content held in memory, either Base64 text from a command or PNG bytes, into a new file in
 * the paste folder. The command hands views of its arguments to save_temp_attachment, which
 * decodes and checks the payload, has attachment_name build a name and passes both to
 * write_attachment; write_paste_png joins at that last step with a fixed name. Failures come back
 * as texts in std::expected. The state calls share is an atomic counter, which with the process id
 * keeps their staging files apart.
 */
#include "media/attachments.hpp"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "diagnostics/export_save.hpp"
#include "store/data_root.hpp"

namespace vorrel::media_attachments {

namespace fs = std::filesystem;

namespace {

// Explicit ranges keep the result independent of the locale, and a byte of a multi-byte character
// matches none of them.
bool stem_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Case and parameters are dropped before the lookup, so "Image/PNG; q=1" finds "png". An unlisted
// type gives nothing, which sends attachment_name on to the suggested name. The view returned
// points at a literal and stays valid.
std::optional<std::string_view> extension_for_mime(std::string_view mime) {
  std::string m(mime);
  for (auto& c : m) c = ascii_lower(c);
  if (auto semi = m.find(';'); semi != std::string::npos) m.resize(semi);
  // Trimming comes after the cut at ';', so a blank left before the semicolon goes too.
  const std::string key(core::text::trim_unicode(m));
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"image/png", "png"},        {"image/jpeg", "jpg"},   {"image/jpg", "jpg"},
      {"image/gif", "gif"},        {"image/webp", "webp"},  {"image/heic", "heic"},
      {"image/avif", "avif"},      {"image/bmp", "bmp"},    {"image/svg+xml", "svg"},
      {"video/mp4", "mp4"},        {"video/webm", "webm"},  {"audio/mpeg", "mp3"},
      {"audio/mp3", "mp3"},        {"audio/wav", "wav"},    {"audio/x-wav", "wav"},
      {"text/plain", "txt"},       {"text/markdown", "md"}, {"application/pdf", "pdf"},
      {"application/json", "json"}};
  for (const auto& [type, ext] : table)
    if (type == key) return ext;
  return std::nullopt;
}

// The last '/'-separated component that is neither empty nor "."; nothing for "..", or when none.
std::optional<std::string_view> last_component(std::string_view text) {
  // The result is a view into `text`, so the caller's string must outlive it.
  std::optional<std::string_view> last;
  while (!text.empty()) {
    const auto slash = text.find('/');
    const std::string_view part = text.substr(0, slash);
    // Empty and "." parts leave the earlier candidate standing: "a/b/./" gives "b".
    if (!part.empty() && part != ".") last = part;
    // Needed to end the loop: npos + 1 wraps to 0, and removing nothing would repeat the same part
    // forever.
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
  }
  if (last && *last == "..") return std::nullopt;
  return last;
}

std::string clean(std::string_view text) {
  std::string out;
  // Each Unicode scalar value that is not kept becomes one '_'.
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the sequence length: 110 means 2, 1110 means 3, 11110 means 4.
    // A stray continuation byte counts as one. So a two-byte "é" becomes one '_', not two.
    std::size_t len = b < 0x80         ? 1
                      : (b >> 5) == 6  ? 2
                      : (b >> 4) == 14 ? 3
                      : (b >> 3) == 30 ? 4
                                       : 1;
    // A sequence cut off by the end of the text is taken byte by byte, which keeps `i` within
    // bounds.
    if (i + len > text.size()) len = 1;
    out.push_back(len == 1 && stem_char(text[i]) ? text[i] : '_');
    i += len;
  }
  return out;
}

// "name.ext" for the first try, then "name-2.ext", "name-3.ext", ...
std::string numbered(const std::string& file_name, int n) {
  if (n == 1) return file_name;
  const auto dot = file_name.rfind('.');
  const std::string suffix = "-" + std::to_string(n);
  // A leading dot does not start an extension: the second try for ".env" is ".env-2", while
  // "a.tar.gz" becomes "a.tar-2.gz".
  if (dot == std::string::npos || dot == 0) return file_name + suffix;
  return file_name.substr(0, dot) + suffix + file_name.substr(dot);
}

// Bounds the search for a free name: the plain name, then "-2" up to "-1000". When all are taken,
// the caller gets the EEXIST text.
constexpr int kNameTries = 1000;

// The bytes are first whole on disk under a name of this call's own, then take the first free
// name: two saves of one name in the same millisecond (two pasted "image.png") keep both files.
std::expected<ClassifiedPath, std::string> write_attachment(const std::string& file_name,
                                                            std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  const fs::path dir = paste_dir();
  // Staging in the target folder keeps the later rename within one directory; a rename cannot
  // cross file systems.
  const fs::path staging = dir / fmt::format(".saving-{}-{}", ::getpid(), counter.fetch_add(1));
  auto written = core::fs::atomic_write(staging, bytes);
  if (!written)
    return std::unexpected("write attachment: " + core::fs::error_text(written.error().code));
  // Starting with EEXIST lets the loop begin. Afterwards it holds the latest failure, and one
  // other than a taken name ends the tries at once.
  int error = EEXIST;
  for (int n = 1; n <= kNameTries && error == EEXIST; ++n) {
    const std::string name = numbered(file_name, n);
    const fs::path target = dir / name;
    auto placed = core::fs::rename_no_replace(staging, target);
    if (placed) {
      core::fs::sync_parent_folder(target);
      // The answer carries the numbered name that was placed, which may differ from `file_name`.
      return ClassifiedPath{core::text::lossy_utf8(target.native()), name, false, true};
    }
    error = placed.error();
  }
  (void)::unlink(staging.c_str());
  return std::unexpected("write attachment: " + core::fs::error_text(error));
}

}  // namespace

commands::Json to_json(const ClassifiedPath& p) {
  return core::records::to_json<commands::Json>(p);
}

fs::path paste_dir() {
  const fs::path dir = store::app_data_root() / "attachments" / "paste";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

std::string time_stamp() {
  timeval tv{};
  ::gettimeofday(&tv, nullptr);
  std::tm local{};
  const std::time_t secs = tv.tv_sec;
  ::localtime_r(&secs, &local);
  // Ample for the 15 characters of the pattern with a four-digit year, plus the terminator.
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  // Microseconds are cut, not rounded, to three digits: 45999 gives "045".
  return fmt::format("{}-{:03}", buf, tv.tv_usec / 1000);
}

// A known MIME type outranks the name's own extension: "photo.png" with "image/jpeg" gives
// "photo.jpg". With no known type, "My Report.PDF" gives "My_Report.pdf".
std::string attachment_name(std::optional<std::string_view> suggested_name,
                            std::optional<std::string_view> mime) {
  std::string ext;
  if (auto known = extension_for_mime(mime.value_or(""))) {
    ext = *known;
  } else if (suggested_name) {
    if (auto comp = last_component(*suggested_name)) {
      const auto dot = comp->rfind('.');
      // Names such as "README" or ".env" have no extension by this test and get "bin".
      if (dot != std::string_view::npos && dot != 0) {
        for (char c : comp->substr(dot + 1)) ext.push_back(ascii_lower(c));
      } else {
        ext = "bin";
      }
    } else {
      ext = "bin";
    }
  } else {
    ext = "bin";
  }
  // No blank or control character reaches the file name or the prompt's "@" line.
  std::erase_if(ext, [](char c) { return !stem_char(c); });

  std::string_view source = "paste";
  // Declared outside the block because `source` may view its bytes until the stem is taken.
  std::string trimmed;
  if (suggested_name) {
    trimmed = std::string(core::text::trim_unicode(*suggested_name));
    if (!trimmed.empty()) source = trimmed;
  }
  std::string stem = "paste";
  if (auto comp = last_component(source)) {
    const auto dot = comp->rfind('.');
    stem = std::string(dot == std::string_view::npos || dot == 0 ? *comp : comp->substr(0, dot));
  }
  stem = clean(stem);
  // clean() leaves only ASCII, so cutting at 64 bytes cannot split a character.
  if (stem.size() > 64) stem.resize(64);
  if (stem.empty()) stem = "paste";
  return stem + "." + ext;
}

std::expected<ClassifiedPath, std::string> save_temp_attachment(
    std::string_view bytes_base64, std::optional<std::string_view> suggested_name,
    std::optional<std::string_view> mime) {
  std::string_view payload = core::text::trim_unicode(bytes_base64);
  // For "data:image/png;base64,AAAA" only "AAAA" is kept. Plain Base64 contains no comma and
  // passes unchanged. The type inside the prefix is not read; the extension depends on `mime` and
  // the name.
  if (auto comma = payload.rfind(','); comma != std::string_view::npos)
    payload = core::text::trim_unicode(payload.substr(comma + 1));
  if (payload.empty()) return std::unexpected(std::string("empty attachment payload"));
  auto bytes = export_save::decode_base64(payload);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->empty()) return std::unexpected(std::string("empty attachment payload"));
  // The limit counts decoded bytes, as the Base64 text is about a third longer; exactly 40 MiB
  // still passes.
  if (bytes->size() > kMaxAttachmentBytes)
    return std::unexpected(std::string("attachment too large (max 40 MiB)"));
  return write_attachment(time_stamp() + "-" + attachment_name(suggested_name, mime), *bytes);
}

std::expected<ClassifiedPath, std::string> write_paste_png(std::string_view png) {
  if (png.size() > kMaxAttachmentBytes)
    return std::unexpected(std::string("attachment too large (max 40 MiB)"));
  // A second paste in the same millisecond ends in "-paste-2.png", through the numbering in
  // write_attachment.
  return write_attachment(time_stamp() + "-paste.png", png);
}

commands::Answer<ClassifiedPath> save_temp_attachment_command(SaveTempAttachmentArgs a) {
  // These views point into `a`, which is held by value and lives until the save returns.
  std::optional<std::string_view> name, mime;
  if (a.suggested_name) name = *a.suggested_name;
  if (a.mime) mime = *a.mime;
  auto saved = save_temp_attachment(a.bytes_base64, name, mime);
  if (!saved) return std::unexpected(saved.error());
  return *saved;
}

}  // namespace vorrel::media_attachments
