/*
 * Produces small JPEG previews of remote or local images and returns a file path with the
 * original's dimensions. thumbnail_for chooses the route: a web address is downloaded hop by hop,
 * with the host checked at each hop, while a local path passes the path-scope check and a small
 * file is handed back itself. Both routes hash the identity of their source into a cache file name
 * and look there before making a thumbnail with encode_and_write. Failures travel upwards as text.
 * The libvips initialisation and the replaceable resolver are shared by all calls.
 */
#include "media/image_thumb.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <vips/vips.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>

#include "core/fs.hpp"
#include "core/http_client.hpp"
#include "core/text.hpp"
#include "media/media_file.hpp"
#include "platform/proxy.hpp"
#include "settings/path_scope.hpp"
#include "store/data_root.hpp"

namespace vorrel::image_thumb {

namespace fs = std::filesystem;

namespace {

// Limit for the decoded pixels, not for the file: 536,870,912 bytes. At four bytes per pixel,
// 10,000 × 10,000 needs 400,000,000 and passes, while 12,000 × 12,000 needs 576,000,000 and is
// refused.
constexpr std::uint64_t kDecodeLimit = 512ull * 1024 * 1024;

bool init_vips() {
  // The static runs the initialisation once, even with several threads arriving together. A
  // failure is remembered too, so later calls report it without trying again.
  static const bool ok = VIPS_INIT("vorrel") == 0;
  return ok;
}

// libvips appends its messages to one buffer. It has to be read directly after the failing call
// and cleared, or the next error would repeat this text.
std::string vips_message() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Owns one reference to an image and drops it on destruction. Copying is disabled because two
// owners would release the same reference twice. out() hands the slot to a libvips call to fill,
// so use it on an empty ImageRef; overwriting a held pointer would leak that image.
struct ImageRef {
  VipsImage* image = nullptr;
  ImageRef() = default;
  explicit ImageRef(VipsImage* i) : image(i) {}
  ImageRef(const ImageRef&) = delete;
  ImageRef& operator=(const ImageRef&) = delete;
  ~ImageRef() {
    if (image) g_object_unref(image);
  }
  VipsImage** out() { return &image; }
};

// Writes the low byte first with a fixed width, so the hashed key is the same on machines of
// either byte order: 0x0102 becomes 02 01 and six zero bytes.
void put_u64(std::string& s, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool cached(const fs::path& p) {
  struct stat st {};
  // A file under 32 bytes counts as absent, so an empty or cut-off leftover is made again instead
  // of being served.
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 32;
}

fs::path with_extension(const fs::path& thumb, const char* ext) {
  fs::path p = thumb;
  p.replace_extension(ext);
  return p;
}

// Reads the side file with the original's width and height, such as "4000 3000". If it is missing,
// malformed or not positive, the answer is 0 × 0, meaning unknown, and the thumbnail itself is
// still used.
std::pair<int, int> read_thumb_dims(const fs::path& thumb) {
  std::ifstream in(with_extension(thumb, ".dims"));
  int w = 0, h = 0;
  if (!(in >> w >> h) || w <= 0 || h <= 0) return {0, 0};
  return {w, h};
}

std::string lossy(const fs::path& p) {
  return core::text::lossy_utf8(p.native());
}

ImageThumbResult cache_hit(const fs::path& thumb) {
  // A hit is granted like a fresh thumbnail, since the file may come from an earlier run of the
  // program.
  path_scope::grant_user_path(thumb.native());
  const auto [w, h] = read_thumb_dims(thumb);
  return {lossy(thumb), true, w, h, false};
}

// The caller owns the returned image and must release it. libvips does not copy the buffer and
// reads pixels from it later, so `bytes` has to outlive the image and whatever is derived from it.
std::expected<VipsImage*, std::string> decode(std::string_view bytes) {
  if (!init_vips()) return std::unexpected("decode image: " + vips_message());
  VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!img) return std::unexpected("decode image: " + vips_message());
  // Computed from the header, before the pixels are decoded: width × height × bands × bytes per
  // sample, so 6000 × 4000 with three 8-bit bands needs 72,000,000. The first factor is widened so
  // that the product is not formed in int.
  const std::uint64_t need = static_cast<std::uint64_t>(vips_image_get_width(img)) *
                             static_cast<std::uint64_t>(vips_image_get_height(img)) *
                             static_cast<std::uint64_t>(vips_image_get_bands(img)) *
                             vips_format_sizeof(vips_image_get_format(img));
  if (need > kDecodeLimit) {
    // The reference is not held by an ImageRef yet, so this path releases it by hand.
    g_object_unref(img);
    return std::unexpected(std::string("decode image: image exceeds the 512 MiB decoding limit"));
  }
  return img;
}

// --- remote ------------------------------------------------------------------------------

std::mutex& resolver_mutex() {
  static std::mutex m;
  return m;
}
Resolver& resolver_slot() {
  static Resolver r;
  return r;
}

std::vector<std::string> resolve(const std::string& host) {
  {
    std::lock_guard lock(resolver_mutex());
    // The replacement runs while the mutex is held, so it must not call set_resolver_for_tests
    // itself; that would deadlock.
    if (resolver_slot()) return resolver_slot()(host);
  }
  std::vector<std::string> out;
  addrinfo hints{};
  // Without a socket type getaddrinfo may list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return out;
  for (addrinfo* it = res; it; it = it->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    // The address sits at a different place in the IPv4 and IPv6 structures, so the family decides
    // which cast is valid.
    const void* addr =
        it->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(it->ai_addr)->sin_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(it->ai_addr)->sin6_addr);
    if (::inet_ntop(it->ai_family, addr, buf, sizeof buf)) out.emplace_back(buf);
  }
  ::freeaddrinfo(res);
  return out;
}

// Expects four bytes in network order, the first being the leftmost number of the dotted form.
bool public_v4(const unsigned char* a) {
  const unsigned b0 = a[0], b1 = a[1];
  if (b0 == 0 || b0 == 10 || b0 == 127) return false;   // this network, private, loopback
  // The mask keeps the top two bits of the second byte, which covers 64 to 127: 100 gives 64 and
  // is refused, 128 gives 128 and passes.
  if (b0 == 100 && (b1 & 0xc0) == 64) return false;     // shared 100.64/10
  if (b0 == 169 && b1 == 254) return false;             // link-local
  // The upper four bits equal 16 for second bytes 16 to 31: 20 gives 16 and is refused, 32 gives
  // 32 and passes.
  if (b0 == 172 && (b1 & 0xf0) == 16) return false;     // private
  if (b0 == 192 && b1 == 168) return false;             // private
  if (b0 == 192 && b1 == 0 && a[2] == 0) return false;  // protocol assignments
  if (b0 == 198 && (b1 & 0xfe) == 18) return false;     // benchmarking
  if (b0 >= 224) return false;                          // multicast, reserved, broadcast
  return true;
}

// `host` has no IPv6 brackets, `port` is filled in even when the address names none, and `text` is
// the whole address as libcurl writes it after parsing.
struct Url {
  std::string scheme, host, port, text;
};

std::optional<Url> parse_url(const std::string& text, const std::string* base = nullptr) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  bool ok = true;
  // With a base set first, libcurl resolves a relative `text` against it; without one, `text` has
  // to be absolute.
  if (base) ok = curl_url_set(u, CURLUPART_URL, base->c_str(), 0) == CURLUE_OK;
  ok = ok && curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
  Url out;
  auto part = [&](CURLUPart p, std::string& into, unsigned flags = 0) {
    char* v = nullptr;
    // libcurl allocates the string it returns, so it is copied and then freed. After a failure
    // there is nothing to free.
    if (curl_url_get(u, p, &v, flags) != CURLUE_OK) return false;
    into = v;
    curl_free(v);
    return true;
  };
  // The default-port flag supplies 443 for an https address without a port; download needs the
  // number for its pinning entry.
  ok = ok && part(CURLUPART_SCHEME, out.scheme) && part(CURLUPART_HOST, out.host) &&
       part(CURLUPART_PORT, out.port, CURLU_DEFAULT_PORT) && part(CURLUPART_URL, out.text);
  curl_url_cleanup(u);
  if (!ok) return std::nullopt;
  // inet_pton, used on the host later, does not accept the brackets that a URL puts around an IPv6
  // address.
  if (out.host.size() >= 2 && out.host.front() == '[')
    out.host = out.host.substr(1, out.host.size() - 2);
  return out;
}

// The checked address of the hop's host, or the refusal.
std::expected<std::string, std::string> checked_address(const Url& url) {
  // Searches the whole address, path and query included, so a mention of these names anywhere
  // refuses the hop.
  if (url.text.find("127.0.0.1") != std::string::npos ||
      url.text.find("localhost") != std::string::npos)
    return std::unexpected(std::string(kLoopbackRefusal));
  // Compares a lowercased copy without trailing dots, so "LOCALHOST." and "a.localhost" are
  // recognised as well. The original spelling stays in use for the lookup.
  std::string lower = url.host;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!lower.empty() && lower.back() == '.') lower.pop_back();
  if (lower == "localhost" || lower.ends_with(".localhost"))
    return std::unexpected(std::string(kLoopbackRefusal));
  std::vector<std::string> addresses;
  unsigned char probe[16];
  // A literal address needs no lookup but still goes through the public-address test below.
  if (::inet_pton(AF_INET, url.host.c_str(), probe) == 1 ||
      ::inet_pton(AF_INET6, url.host.c_str(), probe) == 1)
    addresses = {url.host};
  else
    addresses = resolve(url.host);
  if (addresses.empty()) return std::unexpected("download: could not resolve host: " + url.host);
  // One non-public address refuses the host even if the others are public.
  for (const auto& a : addresses)
    if (!is_public_address(a)) return std::unexpected(std::string(kLoopbackRefusal));
  return addresses.front();
}

// State of a single hop. A new one is made for each request, so the body of a redirect does not
// end up in front of the image.
struct Download {
  std::string body;
  long status = 0;
  std::string location;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* d = static_cast<Download*>(user);
  // Tested before appending, so the body cannot grow past kDownloadMax; exactly that size is
  // accepted. Returning 0 makes curl abort with a write error, and the flag tells download the
  // real reason.
  if (d->body.size() + size * n > kDownloadMax) {
    d->too_large = true;
    return 0;
  }
  d->body.append(data, size * n);
  return size * n;
}

std::expected<std::string, std::string> download(const std::string& first_url) {
  std::string current = first_url;
  // Hop 0 is the first request, so kMaxRedirects redirects are followed and one more ends in the
  // error after the loop.
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    // Parsing, scheme test and address check are repeated for each hop, because a redirect may
    // lead to another host or scheme.
    auto url = parse_url(current);
    if (!url) return std::unexpected(std::string("download: malformed URL"));
    if (url->scheme != "http" && url->scheme != "https")
      return std::unexpected("download: unsupported scheme " + url->scheme);
    auto address = checked_address(*url);
    if (!address) return std::unexpected(address.error());

    CURL* c = curl_easy_init();
    if (!c) return std::unexpected(std::string("http client: curl_easy_init failed"));
    Download d;
    const bool v6 = address->find(':') != std::string::npos;
    // Entry of the form host:port:address. When curl connects to the host itself, it uses the
    // address just checked instead of looking the name up a second time, which could give another
    // answer. IPv6 goes in brackets because it contains colons.
    const std::string pin =
        url->host + ":" + url->port + ":" + (v6 ? "[" + *address + "]" : *address);
    curl_slist* resolve_list = curl_slist_append(nullptr, pin.c_str());
    curl_slist* headers = curl_slist_append(nullptr, "Accept: image/*,*/*;q=0.8");
    curl_easy_setopt(c, CURLOPT_URL, url->text.c_str());
    curl_easy_setopt(c, CURLOPT_RESOLVE, resolve_list);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    // Curl must not follow redirects on its own, or the new target would skip the checks at the
    // top of the loop.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Twenty seconds for one hop; a chain of redirects can take longer in total.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 20000L);
    // Keeps curl from using signals for its timeouts, which is required in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Refuses a body whose announced length is too big before it is transferred; on_body covers
    // responses that announce none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kDownloadMax));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &d);
    std::string proxy_url, no_proxy;
    if (const auto route = proxy::effective_proxy();
        route.decision != proxy::ProxyDecision::Inherit) {
      // With Inherit, curl keeps reading the proxy variables of the environment. Otherwise the
      // option is set explicitly, and an empty string turns the proxy off even when the
      // environment names one.
      proxy_url = route.decision == proxy::ProxyDecision::Use ? route.url : std::string();
      curl_easy_setopt(c, CURLOPT_PROXY, proxy_url.c_str());
      if (route.decision == proxy::ProxyDecision::Use) {
        no_proxy = proxy::bypass_list(route);
        curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
      }
    }
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &d.status);
    // The redirect target as an absolute address, already resolved by curl. The string belongs to
    // the handle, so it is copied before the handle is cleaned up.
    char* location = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
      d.location = location;
    // Stays negative when the server announces no length, so the size comparison below does not
    // trigger.
    curl_off_t announced = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve_list);
    curl_easy_cleanup(c);
    // Tested before the general error, since the abort in on_body would otherwise be reported as a
    // plain write failure.
    if (rc == CURLE_FILESIZE_EXCEEDED || d.too_large ||
        announced > static_cast<curl_off_t>(kDownloadMax))
      return std::unexpected(std::string("remote image too large"));
    if (rc != CURLE_OK) return std::unexpected(std::string("download: ") + curl_easy_strerror(rc));
    // A 3xx answer without a target, such as 304, is not followed and falls through to the status
    // error.
    if (d.status >= 300 && d.status < 400 && !d.location.empty()) {
      current = d.location;
      continue;
    }
    if (d.status < 200 || d.status > 299) {
      const auto phrase = core::http::reason_phrase(d.status);
      return std::unexpected(fmt::format("download status {} {}", d.status,
                                         phrase.empty() ? "<unknown status code>" : phrase));
    }
    if (d.body.empty()) return std::unexpected(std::string("empty remote image"));
    return d.body;
  }
  return std::unexpected(std::string("download: too many redirects"));
}

// Judges by name alone; the content is tested when it is decoded. "photo.JPG" passes through the
// lowercasing, while ".png" is refused because its dot starts the name.
bool is_image_extension(const fs::path& p) {
  const std::string name = p.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* e : {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp", "heic", "avif"})
    if (ext == e) return true;
  return false;
}

}  // namespace

// Tries the text as IPv4 first, then as IPv6; text that is neither counts as not public. The IPv6
// tests compare leading bytes, and forms that carry an IPv4 address are refused whatever that
// inner address is.
bool is_public_address(std::string_view address) {
  const std::string text(address);
  unsigned char a[16];
  if (::inet_pton(AF_INET, text.c_str(), a) == 1) return public_v4(a);
  if (::inet_pton(AF_INET6, text.c_str(), a) != 1) return false;
  static const unsigned char zero[16] = {};
  if (std::memcmp(a, zero, 16) == 0) return false;                                    // ::
  if (std::memcmp(a, zero, 15) == 0 && a[15] == 1) return false;                      // ::1
  if (std::memcmp(a, zero, 10) == 0 && a[10] == 0xff && a[11] == 0xff) return false;  // ::ffff:v4
  if (std::memcmp(a, zero, 12) == 0) return false;                 // ::v4 (old form)
  if (a[0] == 0x64 && a[1] == 0xff && a[2] == 0x9b) return false;  // 64:ff9b:: NAT64
  if (a[0] == 0xff) return false;                                  // multicast
  // The mask covers second bytes 0x80 to 0xbf, which is the whole fe80::/10 range.
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false;         // link-local
  // Ignoring the lowest bit matches both 0xfc and 0xfd as first byte.
  if ((a[0] & 0xfe) == 0xfc) return false;                         // unique local
  if (a[0] == 0x20 && a[1] == 0x02) return false;                  // 6to4 embeds v4
  return true;
}

// An empty resolver brings the system lookup back.
void set_resolver_for_tests(Resolver resolver) {
  std::lock_guard lock(resolver_mutex());
  resolver_slot() = std::move(resolver);
}

std::string digest_hex(std::string_view key) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), md);
  std::string out;
  // Keeps the first 20 of the 32 hash bytes, which gives a name of 40 hex characters. Another
  // length or format would leave existing thumbnails unfound.
  for (int i = 0; i < 20; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

fs::path thumb_cache_path(const std::string& key) {
  const fs::path dir = store::app_data_root() / "cache" / "image-thumbs";
  std::error_code ec;
  // An error is ignored here; encode_and_write creates the folder again and reports the failure.
  fs::create_directories(dir, ec);
  return dir / (key + ".jpg");
}

std::expected<std::pair<int, int>, std::string> image_size(std::string_view bytes) {
  auto img = decode(bytes);
  if (!img) return std::unexpected(img.error());
  ImageRef ref(*img);
  return std::pair{vips_image_get_width(ref.image), vips_image_get_height(ref.image)};
}

// Returns the size of the original, not of the thumbnail, and records the same pair in the side
// file for later hits.
std::expected<std::pair<int, int>, std::string> encode_and_write(std::string_view bytes,
                                                                 const fs::path& thumb) {
  auto decoded = decode(bytes);
  if (!decoded) return std::unexpected(decoded.error());
  ImageRef src(*decoded);
  const int w = vips_image_get_width(src.image), h = vips_image_get_height(src.image);
  const int longer = std::max(w, h);
  ImageRef scaled;
  // `current` borrows the latest stage, while the ImageRef objects own the stages. libvips works
  // lazily, so the earlier ones have to stay alive until the JPEG is written.
  VipsImage* current = src.image;
  if (w > 0 && h > 0 && longer > kEdge) {
    // Scales by the longer side and does not enlarge smaller images. If kEdge were 256, 4000 ×
    // 1000 would give 0.064 and a thumbnail of 256 × 64.
    const float f = static_cast<float>(kEdge) / static_cast<float>(longer);
    // A very narrow image could round to zero: at the same edge, 10,000 × 2 gives a height of
    // 0.05, which is raised to 1.
    const int tw = std::max(1, static_cast<int>(std::lround(static_cast<float>(w) * f)));
    const int th = std::max(1, static_cast<int>(std::lround(static_cast<float>(h) * f)));
    // Each axis gets its own factor, taken from the rounded sizes, so that the result fits `tw` ×
    // `th`. The aspect ratio may shift slightly through the rounding.
    if (vips_resize(current, scaled.out(), static_cast<double>(tw) / w, "vscale",
                    static_cast<double>(th) / h, "kernel", VIPS_KERNEL_LINEAR, nullptr) != 0)
      return std::unexpected("decode image: " + vips_message());
    current = scaled.image;
  }
  // 8-bit RGB: alpha dropped without compositing, deeper samples reduced, grey made RGB.
  ImageRef srgb, rgb;
  if (vips_colourspace(current, srgb.out(), VIPS_INTERPRETATION_sRGB, nullptr) != 0)
    return std::unexpected("jpeg encode: " + vips_message());
  current = srgb.image;
  // Keeps bands 0 to 2, which are red, green and blue after the conversion; alpha is a later band.
  if (vips_image_get_bands(current) > 3) {
    if (vips_extract_band(current, rgb.out(), 0, "n", 3, nullptr) != 0)
      return std::unexpected("jpeg encode: " + vips_message());
    current = rgb.image;
  }
  ImageRef eight;
  if (vips_image_get_format(current) != VIPS_FORMAT_UCHAR) {
    // The cast clips values to the range 0 to 255 and does not rescale them, so it has to come
    // after the colour conversion.
    if (vips_cast_uchar(current, eight.out(), nullptr) != 0)
      return std::unexpected("jpeg encode: " + vips_message());
    current = eight.image;
  }
  void* buf = nullptr;
  std::size_t len = 0;
  // This call drives the whole pipeline, so damaged pixel data behind a valid header may first
  // show up here and is then reported as an encoding error.
  if (vips_jpegsave_buffer(current, &buf, &len, "Q", 78, "subsample_mode",
                           VIPS_FOREIGN_SUBSAMPLE_OFF, "strip", TRUE, "interlace", FALSE,
                           nullptr) != 0)
    return std::unexpected("jpeg encode: " + vips_message());
  // The buffer was allocated by libvips through GLib, so it is copied and released with g_free.
  std::string jpeg(static_cast<const char*>(buf), len);
  g_free(buf);

  std::error_code ec;
  fs::create_directories(thumb.parent_path(), ec);
  if (ec) return std::unexpected("create thumb dir: " + ec.message());
  // A temporary name of this write's own beside the final one, renamed over it.
  auto written = core::fs::atomic_write(thumb, jpeg);
  if (!written) {
    const std::string text = core::fs::error_text(written.error().code);
    return std::unexpected((written.error().stage == core::fs::WriteStage::Rename
                                ? "rename thumb: "
                                : "write thumb: ") +
                           text);
  }
  // Written after the thumbnail, and a failure is ignored: later hits then report 0 × 0 but still
  // serve the image.
  if (w > 0 && h > 0)
    (void)core::fs::atomic_write(with_extension(thumb, ".dims"), fmt::format("{} {}\n", w, h));
  return std::pair{w, h};
}

std::expected<ImageThumbResult, std::string> thumbnail_for(std::string_view path_or_url) {
  const std::string text(core::text::trim_unicode(path_or_url));
  if (text.starts_with("https://") || text.starts_with("http://")) {
    // Tested before the cache lookup, so such an address is refused even if a thumbnail for it
    // exists.
    if (text.find("127.0.0.1") != std::string::npos || text.find("localhost") != std::string::npos)
      return std::unexpected(std::string(kLoopbackRefusal));
    // The NUL characters separate the fields, and the leading word keeps remote and local keys
    // apart. The key holds the address and the edge length but nothing about the content, so a
    // cached thumbnail is served even after the remote picture has changed.
    std::string key = std::string("remote") + '\0' + text + '\0';
    put_u32(key, kEdge);
    const fs::path thumb = thumb_cache_path(digest_hex(key));
    if (cached(thumb)) return cache_hit(thumb);
    auto body = download(text);
    if (!body) return std::unexpected(body.error());
    auto dims = encode_and_write(*body, thumb);
    if (!dims) return std::unexpected(dims.error());
    path_scope::grant_user_path(thumb.native());
    return ImageThumbResult{lossy(thumb), false, dims->first, dims->second, false};
  }
  if (text.empty()) return std::unexpected(std::string("empty path"));
  // From here on the canonical path is used, not the given text, so the file that is read is the
  // one that was checked.
  auto canonical = path_scope::ensure_path_allowed(text);
  if (!canonical) return std::unexpected(canonical.error());
  if (media_file::is_store_file(*canonical))
    return std::unexpected(std::string(media_file::kStoreFileRefusal));
  if (!is_image_extension(*canonical)) return std::unexpected(std::string("not an image file"));
  struct stat st {};
  if (::stat(canonical->c_str(), &st) != 0)
    return std::unexpected("stat: " + core::fs::error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a file"));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Whole seconds; a time before 1970 becomes 0 instead of wrapping to a huge unsigned value.
  const std::uint64_t mtime =
      st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
  // A function, so that the file is read when its bytes are needed and not on a cache hit.
  auto read_all = [&]() -> std::expected<std::string, std::string> {
    // The path may have changed since the stat above, so the type is tested again on the open
    // descriptor. O_NONBLOCK keeps the open from hanging if a FIFO now stands there.
    auto fd = core::fs::open_no_links(*canonical, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (!fd) return std::unexpected("read image: " + core::fs::error_text(fd.error()));
    if (auto regular = core::fs::ensure_regular_file(fd->get(), *canonical); !regular)
      return std::unexpected(regular.error().text);
    auto bytes = core::fs::read_up_to(fd->get(), 1ull << 31);
    if (!bytes) return std::unexpected("read image: " + core::fs::error_text(bytes.error()));
    return *bytes;
  };
  // A small file is returned itself, with no thumbnail made. If it cannot be read or decoded, the
  // size stays 0 × 0 and the path is returned all the same. An empty file skips this branch and
  // ends in "empty image" below.
  if (size >= 1 && size <= kOriginalMax) {
    int w = 0, h = 0;
    if (auto bytes = read_all())
      if (auto dims = image_size(*bytes)) std::tie(w, h) = *dims;
    path_scope::grant_canonical_path(*canonical);
    return ImageThumbResult{lossy(*canonical), true, w, h, true};
  }
  std::string canon = lossy(*canonical);
  // Affects the text of the key alone; the file is still opened through the canonical path.
  std::replace(canon.begin(), canon.end(), '\\', '/');
  std::string key = std::string("local") + '\0' + canon + '\0';
  // Time and size are part of the key, so an edited file gets a new name: growing from 5,000,000
  // to 5,000,001 bytes is enough. The old thumbnail stays in the folder.
  put_u64(key, mtime);
  put_u64(key, size);
  key.push_back('\0');
  put_u32(key, kEdge);
  const fs::path thumb = thumb_cache_path(digest_hex(key));
  if (cached(thumb)) return cache_hit(thumb);
  auto bytes = read_all();
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->empty()) return std::unexpected(std::string("empty image"));
  auto dims = encode_and_write(*bytes, thumb);
  if (!dims) return std::unexpected(dims.error());
  path_scope::grant_user_path(thumb.native());
  return ImageThumbResult{lossy(thumb), false, dims->first, dims->second, false};
}

commands::Answer<ImageThumbResult> media_image_thumb_command(ThumbArgs a) {
  auto r = thumbnail_for(a.path_or_url);
  if (!r) return std::unexpected(r.error());
  return *r;
}

// Changes the process environment, so call it before other threads start, as a getenv running in
// parallel could race with it.
void prepare_library_environment() {
  // libvips sets VIPSHOME to the prefix it guesses unless it is set already; every later
  // initialisation then finds it and changes nothing.
  (void)vips_guess_prefix("vorrel", "VIPSHOME");
}

}  // namespace vorrel::image_thumb
