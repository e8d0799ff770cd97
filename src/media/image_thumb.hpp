#pragma once
// Small JPEG previews of local and remote images, cached under "cache/image-thumbs" by a digest
// of the source's identity. A small local image is its own preview. Remote images are fetched
// only from public addresses: every hop's host, and each address it resolves to, is checked and
// the connection is pinned to the checked address.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_types.hpp"
#include "core/results/desktop.hpp"

namespace vorrel::image_thumb {

inline constexpr int kEdge = 480;
inline constexpr std::uint64_t kOriginalMax = 98304;
inline constexpr std::uint64_t kDownloadMax = 12582912;
inline constexpr int kMaxRedirects = 5;
inline constexpr std::string_view kLoopbackRefusal = "loopback url not allowed here";

using ImageThumbResult = core::records::ImageThumb;

std::expected<ImageThumbResult, std::string> thumbnail_for(std::string_view path_or_url);

// Decodes, scales to at most 480 on the longer side, writes K.jpg (through K.jpg.partial) and
// K.dims; answers the source's width and height.
std::expected<std::pair<int, int>, std::string> encode_and_write(
    std::string_view bytes, const std::filesystem::path& thumb);
// The pixel size of encoded image bytes, or "decode image: ...".
std::expected<std::pair<int, int>, std::string> image_size(std::string_view bytes);

// Puts in place the variable libvips adds to the environment at its first use (VIPSHOME, by
// setenv). Called while the process has one thread: an addition later, with other threads
// reading the environment, can free the array they are reading.
void prepare_library_environment();

// Lower-case hex of the first 20 bytes of the SHA-256 of `key`.
std::string digest_hex(std::string_view key);
std::filesystem::path thumb_cache_path(const std::string& key);

// True when the address text (IPv4 or IPv6) is a public unicast address.
bool is_public_address(std::string_view address);
// How host names become addresses (getaddrinfo unless a test sets its own).
using Resolver = std::function<std::vector<std::string>(const std::string& host)>;
void set_resolver_for_tests(Resolver resolver);

struct ThumbArgs {
  std::string path_or_url;
  static constexpr auto fields() {
    return std::tuple{commands::arg("pathOrUrl", &ThumbArgs::path_or_url)};
  }
};
commands::Answer<ImageThumbResult> media_image_thumb_command(ThumbArgs args);

}  // namespace vorrel::image_thumb
