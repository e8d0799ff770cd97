#pragma once
// Wallpaper framing and image work of the bake: the focus point, the window of the picture that
// was visible, cropping and encoding (libvips stays inside the .cpp).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorrel::skin_image_bake {

using Json = nlohmann::json;

struct Focus {
  double cx = 0.5, cy = 0.5, zoom = 1;
};
// Numbers only: anything else falls back to the centre and no zoom.
Focus read_focus(const Json& value);
// `focus` back to the centre, `viewAspect` removed.
void reset_focus(Json& wallpaper);

struct CropWindow {
  std::uint32_t x = 0, y = 0, w = 1, h = 1;
  bool needed = false;
};
CropWindow crop_window(std::uint32_t width, std::uint32_t height, const Json& wallpaper);
// The window before rounding: offsets floored and clamped, sizes as computed (the video branch
// rounds them to even values its own way).
struct RawWindow {
  double x = 0, y = 0, cw = 1, ch = 1;
};
RawWindow crop_window_raw(std::uint32_t width, std::uint32_t height, const Json& wallpaper);

struct Encoded {
  std::string bytes;
  std::string ext;
  std::string mime;
};

// Decodes, crops to the window and encodes: JPEG (quality 90) for "jpg"/"jpeg", else PNG.
struct Decoded {
  std::uint32_t width = 0, height = 0;
};
std::optional<Decoded> probe_image(std::string_view bytes);
std::expected<Encoded, std::string> crop_and_encode(std::string_view bytes,
                                                    const CropWindow& window, std::string_view ext);

// True for a GIF with a second frame or an animated WebP.
bool is_animated(std::string_view ext, std::string_view bytes);

// A JPEG (quality 82) fitting 640 × 640, when it stays within 262,144 bytes.
std::optional<std::string> preview_jpeg(std::string_view image_bytes);

}  // namespace vorrel::skin_image_bake
