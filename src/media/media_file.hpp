#pragma once
// What the `media://` scheme and the loopback media server share: the Origin allow-list, byte
// ranges bounded by one chunk, the whole-image limit, and the race-free read of a file the path
// scope admitted. Each front keeps its own statuses, texts and header order.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorrel::media_file {

inline constexpr std::uint64_t kChunkCap = 2097152;        // 2 MiB: the longest partial reply
inline constexpr std::uint64_t kWholeImageCap = 41943040;  // 40 MiB: the largest whole image

// The loopback and shell origins allowed to read media, with the origins the shells serve the
// page from.
std::vector<std::string> allowed_origins();
// The listed origin equal to the header value, or nothing (absent, not visible ASCII, unlisted).
std::optional<std::string> allowed_origin(std::optional<std::string_view> origin_header);
// True when the header value consists only of tabs and 0x20..0x7E.
bool visible_ascii(std::string_view value);

// The media type by the text after the last '.' of the path, ASCII lower-cased. HTML is named
// as such: every front that serves it adds the sandbox headers below.
std::string mime_for_path(std::string_view path);

// A user's file is served so that nothing in it runs on the origin that serves it (an SVG's or an
// HTML page's script) and no type is guessed from its bytes: `Content-Security-Policy: sandbox`
// and `X-Content-Type-Options: nosniff`, each added unless the headers already hold it.
void add_sandbox_headers(std::vector<std::pair<std::string, std::string>>& headers);

struct Range {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};
// The first range of a "bytes=" header on a file of `size` bytes; nothing when malformed or not
// satisfiable. A start-end or open range is cut to one chunk; a suffix range is not (the caller
// refuses it above the chunk cap).
std::optional<Range> parse_range(std::string_view header, std::uint64_t size);

// What one reply sends of the file.
struct Plan {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
  bool partial = false;
};
enum class Refusal { RangeNotSatisfiable, ChunkTooLarge, FileTooLarge };
// The plan of a reply: a range when one is given, else the whole file (an image up to 40 MiB,
// anything up to one chunk) or its first chunk.
std::expected<Plan, Refusal> plan_reply(std::uint64_t size, bool is_image,
                                        std::optional<std::string_view> range_header);

// A checked file opened read-only beneath the scope root that holds it, so a link swapped in
// after the check cannot lead elsewhere. errno on failure.
struct OpenFile {
  int fd = -1;
  std::uint64_t size = 0;
  bool regular = false;
  bool secret = false;  // one of the application's key, token or store files: never media
  OpenFile() = default;
  OpenFile(OpenFile&& o) noexcept;
  OpenFile& operator=(OpenFile&& o) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();
};
std::expected<OpenFile, int> open_checked(const std::filesystem::path& canonical);

// Whether a canonical path names one of the application's store or key files (by its name, and
// by its identity when it exists): never media, never read for a thumbnail, a poster or the
// pasteboard.
bool is_store_file(const std::filesystem::path& canonical);
inline constexpr std::string_view kStoreFileRefusal = "path not allowed: application secret file";

enum class ReadStage { Seek, Read };
struct ReadError {
  ReadStage stage;
  int code;
};
// Exactly `plan.length` bytes from `plan.first`; a file that ended early leaves zero bytes.
std::expected<std::string, ReadError> read_plan(int fd, const Plan& plan);

}  // namespace vorrel::media_file
