/*
 * Works out which part of a wallpaper was visible and produces cropped, re-encoded or preview
 * pictures through libvips. The window comes from pure arithmetic on the picture size and the
 * wallpaper JSON; crop_and_encode then applies it to the encoded bytes. Decoding goes through one
 * loader that starts the library on first use. The library's error buffer is shared state, so
 * failures either read and clear it or just clear it.
 */
#include "skins/skin_image_bake.hpp"

#include <vips/vips.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace vorrel::skin_image_bake {

namespace {

// Initialises libvips once, whichever thread comes first, and remembers the outcome. A failed
// start is not retried: later calls return false too.
bool vips_ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = vips_init("vorrel-app") == 0;
    // Each bake decodes once: a cache of operations would only hold images in memory.
    if (ok) vips_cache_set_max(0);
  });
  return ok;
}

struct Unref {
  void operator()(VipsImage* i) const {
    if (i) g_object_unref(i);
  }
};
using Image = std::unique_ptr<VipsImage, Unref>;

std::string vips_error_text() {
  std::string text = vips_error_buffer();
  // Messages pile up in the buffer, so without clearing it the next failure would repeat this
  // text.
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "image library error" : text;
}

// libvips does not copy the buffer and decodes lazily, so `bytes` must outlive the returned image
// and whatever is derived from it.
Image load(std::string_view bytes) {
  if (!vips_ready() || bytes.empty()) return nullptr;
  VipsImage* out = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!out) vips_error_clear();
  return Image(out);
}

double number_or(const Json& object, const char* key, double fallback) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : fallback;
}

// Converting a double outside the target range is undefined in C++, so NaN, infinities and
// negatives become 0 and large values stop at the maximum before the cast.
std::uint32_t to_u32(double v) {
  if (!std::isfinite(v) || v <= 0) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

// 8-bit sRGB without alpha, for JPEG.
Image to_rgb8(VipsImage* in) {
  VipsImage* step = nullptr;
  Image cur(in);
  // `cur` releases a reference when it is reset, so it needs one of its own; the caller keeps its
  // reference to `in`.
  g_object_ref(in);
  if (vips_image_hasalpha(cur.get())) {
    // JPEG has no alpha channel, so transparency is blended into a background before the colour
    // conversion.
    if (vips_flatten(cur.get(), &step, nullptr) != 0) return nullptr;
    cur.reset(step);
  }
  if (vips_colourspace(cur.get(), &step, VIPS_INTERPRETATION_sRGB, nullptr) != 0) return nullptr;
  cur.reset(step);
  if (vips_cast_uchar(cur.get(), &step, nullptr) != 0) return nullptr;
  cur.reset(step);
  return cur;
}

std::expected<std::string, std::string> save_jpeg(VipsImage* in, int quality) {
  Image rgb = to_rgb8(in);
  if (!rgb) return std::unexpected(vips_error_text());
  void* buf = nullptr;
  size_t len = 0;
  if (vips_jpegsave_buffer(rgb.get(), &buf, &len, "Q", quality, nullptr) != 0)
    return std::unexpected(vips_error_text());
  std::string out(static_cast<const char*>(buf), len);
  // The buffer was allocated by GLib, so it is copied into the string and released with g_free.
  g_free(buf);
  return out;
}

}  // namespace

Focus read_focus(const Json& value) {
  Focus f;
  if (value.is_object()) {
    f.cx = number_or(value, "cx", 0.5);
    f.cy = number_or(value, "cy", 0.5);
    f.zoom = number_or(value, "zoom", 1);
  }
  // Zoom never drops below 1, so the divisions in crop_window_raw can only shrink the window.
  f.cx = std::isfinite(f.cx) ? std::clamp(f.cx, 0.0, 1.0) : 0;
  f.cy = std::isfinite(f.cy) ? std::clamp(f.cy, 0.0, 1.0) : 0;
  f.zoom = std::isfinite(f.zoom) ? std::clamp(f.zoom, 1.0, 5.0) : 1;
  return f;
}

// With these values crop_window_raw falls back to the picture's own aspect and yields the whole
// picture.
void reset_focus(Json& wallpaper) {
  wallpaper["focus"] = {{"cx", 0.5}, {"cy", 0.5}, {"zoom", 1.0}};
  wallpaper.erase("viewAspect");
}

// Fits the largest window of the view's aspect into the picture, divides it by the zoom and
// centres it on the focus. For 4000 × 3000 with viewAspect 1, a centred focus and zoom 2, the
// height is 3000 / 2 = 1500, the width 1500, and the offset (1250, 750).
RawWindow crop_window_raw(std::uint32_t width, std::uint32_t height, const Json& w) {
  const double wd = width, hd = height;
  double aspect = wd / hd;
  if (auto it = w.find("viewAspect"); it != w.end() && it->is_number()) {
    const double a = it->get<double>();
    if (std::isfinite(a) && a > 0) aspect = a;
  }
  const Focus f = w.contains("focus") ? read_focus(w["focus"]) : Focus{};
  const double fx = f.cx * wd, fy = f.cy * hd;
  double cw, ch;
  // A picture wider than the view is limited by its height, otherwise by its width; the other side
  // follows from the aspect.
  if (wd / hd > aspect) {
    ch = hd / f.zoom;
    cw = aspect * ch;
  } else {
    cw = wd / f.zoom;
    ch = cw / aspect;
  }
  cw = std::min(cw, wd);
  ch = std::min(ch, hd);
  // A focus near an edge moves the window back inside instead of cutting it. The sizes were capped
  // just before, so the upper bound is not negative.
  double x = std::floor(std::min(std::max(fx - cw / 2, 0.0), wd - cw));
  double y = std::floor(std::min(std::max(fy - ch / 2, 0.0), hd - ch));
  if (!std::isfinite(x)) x = 0;
  if (!std::isfinite(y)) y = 0;
  return {x, y, cw, ch};
}

CropWindow crop_window(std::uint32_t width, std::uint32_t height, const Json& w) {
  const auto [x, y, cw, ch] = crop_window_raw(width, height, w);
  CropWindow out;
  out.x = to_u32(x);
  out.y = to_u32(y);
  out.w = std::max<std::uint32_t>(1, to_u32(std::floor(cw)));
  out.h = std::max<std::uint32_t>(1, to_u32(std::floor(ch)));
  // Raising a size to 1 can push the window over the edge, so it is first shifted back and only
  // then shrunk. The sums use 64 bits so that they cannot wrap.
  if (std::uint64_t(out.x) + out.w > width) out.x = out.w > width ? 0 : width - out.w;
  if (std::uint64_t(out.y) + out.h > height) out.y = out.h > height ? 0 : height - out.h;
  if (std::uint64_t(out.x) + out.w > width) out.w = std::max<std::uint32_t>(1, width - out.x);
  if (std::uint64_t(out.y) + out.h > height) out.h = std::max<std::uint32_t>(1, height - out.y);
  // Small differences are not worth a re-encode: at width 1920, a window 1918 wide at x = 1 needs
  // no crop, while 1917 wide or x = 2 does.
  out.needed = out.x >= 2 || out.y >= 2 || std::uint64_t(out.w) + 2 < width ||
               std::uint64_t(out.h) + 2 < height;
  return out;
}

std::optional<Decoded> probe_image(std::string_view bytes) {
  Image img = load(bytes);
  if (!img) return std::nullopt;
  return Decoded{static_cast<std::uint32_t>(std::max(1, vips_image_get_width(img.get()))),
                 static_cast<std::uint32_t>(std::max(1, vips_image_get_height(img.get())))};
}

// The format may change: anything but JPEG, such as "webp", comes back as PNG, so the caller must
// take `ext` and `mime` from the result.
std::expected<Encoded, std::string> crop_and_encode(std::string_view bytes, const CropWindow& win,
                                                    std::string_view ext) {
  Image img = load(bytes);
  if (!img) return std::unexpected("invalid_pack: " + vips_error_text());
  VipsImage* cut = nullptr;
  if (vips_crop(img.get(), &cut, static_cast<int>(win.x), static_cast<int>(win.y),
                static_cast<int>(win.w), static_cast<int>(win.h), nullptr) != 0)
    return std::unexpected("invalid_pack: " + vips_error_text());
  Image cropped(cut);
  if (ext == "jpeg" || ext == "jpg") {
    auto jpeg = save_jpeg(cropped.get(), 90);
    if (!jpeg) return std::unexpected("invalid_pack: jpeg encode: " + jpeg.error());
    return Encoded{std::move(*jpeg), "jpg", "image/jpeg"};
  }
  void* buf = nullptr;
  size_t len = 0;
  if (vips_pngsave_buffer(cropped.get(), &buf, &len, nullptr) != 0)
    return std::unexpected("invalid_pack: png encode: " + vips_error_text());
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return Encoded{std::move(out), "png", "image/png"};
}

bool is_animated(std::string_view ext, std::string_view bytes) {
  if (ext == "gif" && vips_ready()) {
    VipsImage* out = nullptr;
    // The loader reads one page by default; n = -1 asks for all of them.
    if (vips_gifload_buffer(const_cast<char*>(bytes.data()), bytes.size(), &out, "n", -1,
                            nullptr) == 0) {
      Image gif(out);
      if (vips_image_get_n_pages(gif.get()) > 1) return true;
    } else {
      vips_error_clear();
    }
  }
  if (bytes.size() >= 30 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") {
    // RIFF chunks start after the 12-byte header: a four-byte tag, a little-endian size, then the
    // payload.
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
      const auto tag = bytes.substr(pos, 4);
      const auto* s = reinterpret_cast<const unsigned char*>(bytes.data() + pos + 4);
      const std::uint32_t size = s[0] | (s[1] << 8) | (s[2] << 16) | (std::uint32_t(s[3]) << 24);
      if (tag == "ANIM") return true;
      // The extended header's flag byte settles the question at once through its animation bit.
      if (tag == "VP8X")
        return size > 0 && pos + 8 < bytes.size() &&
               (static_cast<unsigned char>(bytes[pos + 8]) & 0x02) != 0;
      if (size == 0) return false;
      // Payloads are padded to an even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
      pos += 8 + size + (size & 1);
    }
  }
  return false;
}

std::optional<std::string> preview_jpeg(std::string_view image_bytes) {
  Image img = load(image_bytes);
  if (!img) return std::nullopt;
  const double w = vips_image_get_width(img.get()), h = vips_image_get_height(img.get());
  // The smaller ratio fits both sides, and small pictures are enlarged: 100 × 50 gives 6.4 and
  // becomes 640 × 320.
  const double r = std::min(640.0 / w, 640.0 / h);
  const double tw = std::max(1.0, std::round(w * r)), th = std::max(1.0, std::round(h * r));
  VipsImage* scaled = nullptr;
  // Separate factors per axis reach the rounded target size, which for very thin pictures is held
  // at 1 pixel rather than 0.
  if (vips_resize(img.get(), &scaled, tw / w, "vscale", th / h, "kernel", VIPS_KERNEL_LINEAR,
                  nullptr) != 0) {
    vips_error_clear();
    return std::nullopt;
  }
  Image s(scaled);
  auto jpeg = save_jpeg(s.get(), 82);
  if (!jpeg || jpeg->size() > 262'144) return std::nullopt;
  return *jpeg;
}

}  // namespace vorrel::skin_image_bake
