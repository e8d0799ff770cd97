/*
 * Turns an admitted path and an optional Range header into the bytes one reply may carry. A caller
 * first gets an OpenFile from open_checked, whose size is read from the open descriptor, then
 * passes that size to plan_reply, and last hands the descriptor and the plan to read_plan.
 * plan_reply bounds the length by kChunkCap or, for a whole image, kWholeImageCap; read_plan
 * allocates plan.length bytes up front and relies on that bound. The origin, type and header
 * functions stand apart from this path.
 */
#include "media/media_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "platform/schemes.hpp"
#include "settings/path_scope.hpp"
#include "store/store_files.hpp"

namespace vorrel::media_file {

namespace fs = std::filesystem;

namespace {

const std::vector<std::string>& fixed_origins() {
  static const std::vector<std::string> list = {
      "http://localhost", "https://localhost",    "http://localhost:1421", "https://localhost:1421",
      "app://localhost",  "http://app.localhost", "https://app.localhost"};
  return list;
}

// An unsigned decimal with an optional single '+'; nothing on any other text or overflow.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  // Only one sign is dropped, so "++5" and a lone "+" both give nothing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With v =
    // 1844674407370955161 a next digit of 5 still fits and gives the 64-bit maximum, while 6
    // lowers the bound to 1844674407370955160 and is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::string_view trim(std::string_view s) {
  return core::text::trim_unicode(s);
}

}  // namespace

std::vector<std::string> allowed_origins() {
  auto list = fixed_origins();
  for (auto& o : platform::schemes::page_origins()) list.push_back(std::move(o));
  return list;
}

bool visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7e);
  });
}

std::optional<std::string> allowed_origin(std::optional<std::string_view> origin_header) {
  if (!origin_header || !visible_ascii(*origin_header)) return std::nullopt;
  // The comparison is exact, with case, port and any trailing slash counted.
  for (auto& o : allowed_origins())
    if (o == *origin_header) return o;
  return std::nullopt;
}

std::string mime_for_path(std::string_view path) {
  const auto dot = path.rfind('.');
  // The search covers the whole path, not just the last name: "/a.b/clip" yields "b/clip", which
  // matches no entry and falls through to the default type.
  if (dot == std::string_view::npos || dot + 1 == path.size()) return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"mp4", "video/mp4"},        {"m4v", "video/mp4"},   {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"}, {"webm", "video/webm"}, {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},        {"ogg", "audio/ogg"},   {"oga", "audio/ogg"},
      {"m4a", "audio/mp4"},        {"aac", "audio/aac"},   {"flac", "audio/flac"},
      {"pdf", "application/pdf"},  {"png", "image/png"},   {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},      {"gif", "image/gif"},   {"webp", "image/webp"},
      {"svg", "image/svg+xml"},    {"bmp", "image/bmp"},   {"heic", "image/heic"},
      {"avif", "image/avif"},      {"html", "text/html"},  {"htm", "text/html"}};
  for (const auto& [e, type] : table)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

void add_sandbox_headers(std::vector<std::pair<std::string, std::string>>& headers) {
  auto add = [&](std::string_view name, std::string_view value) {
    // Header names compare without regard to ASCII case, so a "Content-Security-Policy" set
    // earlier keeps its value and is not doubled.
    const bool present = std::any_of(headers.begin(), headers.end(), [&](const auto& h) {
      return core::text::iequals_ascii(h.first, name);
    });
    if (!present) headers.emplace_back(std::string(name), std::string(value));
  };
  add("content-security-policy", "sandbox");
  add("x-content-type-options", "nosniff");
}

std::optional<Range> parse_range(std::string_view header, std::uint64_t size) {
  std::string_view s = trim(header);
  if (!s.starts_with("bytes=")) return std::nullopt;
  s = trim(s.substr(6));
  if (auto comma = s.find(','); comma != std::string_view::npos) s = s.substr(0, comma);
  s = trim(s);
  // A suffix range counts from the end: "-500" on 1000 bytes gives 500 to 999, and "-5000" gives
  // the whole file, 0 to 999. The size test keeps size - 1 from wrapping on an empty file.
  if (s.starts_with('-')) {
    auto n = parse_number(s.substr(1));
    if (!n || *n == 0 || size == 0) return std::nullopt;
    return Range{*n >= size ? 0 : size - *n, size - 1};
  }
  const auto dash = s.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  auto first = parse_number(s.substr(0, dash));
  // Refuses every start on an empty file too, so size - 1 below cannot wrap.
  if (!first || *first >= size) return std::nullopt;
  const std::string_view end_text = s.substr(dash + 1);
  std::uint64_t last = size - 1;
  if (!end_text.empty()) {
    auto e = parse_number(end_text);
    if (!e) return std::nullopt;
    last = std::min(last, *e);
  }
  // The last byte one chunk allows, held at the 64-bit maximum if the sum would overflow. "0-" on
  // 5000000 bytes ends at 2097151, which makes exactly kChunkCap bytes.
  const std::uint64_t cap_end = *first > std::numeric_limits<std::uint64_t>::max() - (kChunkCap - 1)
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : *first + (kChunkCap - 1);
  last = std::min(last, cap_end);
  if (last < *first) return std::nullopt;
  return Range{*first, last};
}

std::expected<Plan, Refusal> plan_reply(std::uint64_t size, bool is_image,
                                        std::optional<std::string_view> range_header) {
  if (range_header) {
    auto r = parse_range(*range_header, size);
    if (!r) return std::unexpected(Refusal::RangeNotSatisfiable);
    const std::uint64_t length = r->last - r->first + 1;
    // Only a suffix range can get here too long: "-3000000" on 5000000 bytes asks for 3000000.
    if (length > kChunkCap) return std::unexpected(Refusal::ChunkTooLarge);
    return Plan{r->first, length, true};
  }
  if (size == 0) return Plan{0, 0, false};
  // Marked partial although no range was asked for, so that the front can tell the client more
  // follows. Images skip this and must fit whole under the limit below.
  if (!is_image && size > kChunkCap) return Plan{0, kChunkCap, true};
  if (size > kWholeImageCap) return std::unexpected(Refusal::FileTooLarge);
  return Plan{0, size, false};
}

OpenFile::OpenFile(OpenFile&& o) noexcept
    : fd(std::exchange(o.fd, -1)), size(o.size), regular(o.regular), secret(o.secret) {}
OpenFile& OpenFile::operator=(OpenFile&& o) noexcept {
  // Without this test a self-move would close the descriptor and then keep its number.
  if (this != &o) {
    if (fd >= 0) ::close(fd);
    fd = std::exchange(o.fd, -1);
    size = o.size;
    regular = o.regular;
    secret = o.secret;
  }
  return *this;
}
OpenFile::~OpenFile() {
  if (fd >= 0) ::close(fd);
}

std::expected<OpenFile, int> open_checked(const fs::path& canonical) {
  const auto root = path_scope::scope_root_of(canonical);
  if (!root) return std::unexpected(EACCES);
  // Gives "." when the path is the root itself, and an empty path when no relative form exists;
  // each case is handled separately below.
  const fs::path inner = canonical.lexically_relative(*root);
  if (inner.empty()) return std::unexpected(EXDEV);
  // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the file's kind is known
  // only after the open, from its status.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  auto fd = inner == "." ? core::fs::open_no_links(*root, flags)
                         : core::fs::open_beneath(*root, inner, flags);
  if (!fd) return std::unexpected(fd.error());
  auto st = core::fs::status_of(fd->get());
  if (!st) return std::unexpected(st.error());
  OpenFile out;
  // From here the destructor of `out` closes the descriptor.
  out.fd = fd->release();
  out.size = static_cast<std::uint64_t>(st->st_size);
  out.regular = S_ISREG(st->st_mode);
  out.secret = store::StoreFiles::current().covers(canonical, &*st);
  return out;
}

bool is_store_file(const fs::path& canonical) {
  // Any failure of stat counts as absence, and the path alone then decides.
  struct stat st {};
  const bool exists = ::stat(canonical.c_str(), &st) == 0;
  return store::StoreFiles::current().covers(canonical, exists ? &st : nullptr);
}

std::expected<std::string, ReadError> read_plan(int fd, const Plan& plan) {
  std::string body(plan.length, '\0');
  if (plan.length == 0) return body;
  // Moves the descriptor's own offset, so two reads must not share one descriptor at the same
  // time.
  if (::lseek(fd, static_cast<off_t>(plan.first), SEEK_SET) < 0)
    return std::unexpected(ReadError{ReadStage::Seek, errno});
  std::size_t got = 0;
  // read may return fewer bytes than asked for, so it repeats until the body is full; a signal
  // before any data only causes a retry.
  while (got < body.size()) {
    const ssize_t n = ::read(fd, body.data() + got, body.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadError{ReadStage::Read, errno});
    }
    if (n == 0) break;  // the file became shorter: the rest stays zero
    got += static_cast<std::size_t>(n);
  }
  return body;
}

}  // namespace vorrel::media_file
