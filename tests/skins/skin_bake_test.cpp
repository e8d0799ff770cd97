// The bake: framing cut out of the wallpaper, the pack read back by the reader.
#include <zlib.h>

#include <fstream>

#include <gtest/gtest.h>

#include "skins/skin_image_bake.hpp"
#include "skins/skin_pack.hpp"
#include "store/data_root.hpp"
#include "support/standin_env.hpp"

namespace vorrel::skin_pack {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Most significant byte first, as PNG stores its integers: 1080 gives 00 00 04 38.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// An 8-bit RGB PNG whose red channel follows x.
std::string make_png(std::uint32_t w, std::uint32_t h) {
  std::string raw;
  raw.reserve((w * 3 + 1) * h);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Each PNG row begins with a filter byte, 0 for unfiltered, which is why a row takes w * 3 + 1
    // bytes.
    raw.push_back(0);
    for (std::uint32_t x = 0; x < w; ++x) {
      raw.push_back(static_cast<char>(x & 0xFF));
      raw.push_back(static_cast<char>(y & 0xFF));
      raw.push_back(0);
    }
  }
  // IDAT holds a full zlib stream with its header, so compress() fits here where a ZIP entry needs
  // raw deflate. It also overwrites `len` with the real size, to which the buffer is then cut.
  uLongf len = compressBound(raw.size());
  std::string z(len, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
           raw.size());
  z.resize(len);
  auto chunk = [](const std::string& type, const std::string& data) {
    std::string body = type + data;
    // A chunk's CRC covers its type and data but not the length in front of them.
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
    return be32(static_cast<std::uint32_t>(data.size())) + body +
           be32(static_cast<std::uint32_t>(crc));
  };
  // The explicit length keeps the zero bytes, at which a plain C string would end.
  std::string ihdr = be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) +
         chunk("IEND", "");
}

// Reads width and height straight from IHDR: 8 signature bytes, 4 of length and 4 of type put the
// width at 16 and the height at 20. The input must hold at least 24 bytes. The casts to uint8_t
// stop bytes above 0x7F from being sign-extended.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& bytes) {
  auto at = [&](std::size_t i) {
    return (std::uint32_t(std::uint8_t(bytes[i])) << 24) | (std::uint8_t(bytes[i + 1]) << 16) |
           (std::uint8_t(bytes[i + 2]) << 8) | std::uint8_t(bytes[i + 3]);
  };
  return {at(16), at(20)};
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void spill(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A 1920x1080 image at aspect 1 keeps its height and starts at x = (1920 - 1080) / 2 = 420. Zoom 2
// on a 1000 pixel square gives a 500 pixel window, which a focus at 0,0 would push to -250, so it
// is held at the edge. Zoom 9 is capped at 5: 1000 / 5 = 200, centred from 400. Values of the
// wrong type and a negative aspect count as absent.
TEST(SkinFraming, CropWindowAndFocusAtTheirEdges) {
  struct Case {
    std::uint32_t w, h;
    Json wallpaper;
    skin_image_bake::CropWindow want;
  } cases[] = {
      {1920, 1080, {{"viewAspect", 1}}, {420, 0, 1080, 1080, true}},
      {1000,
       1000,
       {{"viewAspect", 1}, {"focus", {{"cx", 0}, {"cy", 0}, {"zoom", 2}}}},
       {0, 0, 500, 500, true}},
      {1920, 1080, Json::object(), {0, 0, 1920, 1080, false}},
      {1920, 1080, {{"viewAspect", "wide"}, {"focus", "centre"}}, {0, 0, 1920, 1080, false}},
      {1000, 1000, {{"viewAspect", -1}, {"focus", {{"zoom", 9}}}}, {400, 400, 200, 200, true}},
  };
  for (const auto& c : cases) {
    const auto got = skin_image_bake::crop_window(c.w, c.h, c.wallpaper);
    EXPECT_EQ(std::tuple(got.x, got.y, got.w, got.h, got.needed),
              std::tuple(c.want.x, c.want.y, c.want.w, c.want.h, c.want.needed))
        << c.wallpaper;
  }
  // Numbers out of range are clamped, cx from 1.7 to 1.0 and zoom from 0.2 to 1.0, while the
  // string for cy is ignored and leaves the default 0.5.
  const auto f = skin_image_bake::read_focus({{"cx", 1.7}, {"cy", "0.1"}, {"zoom", 0.2}});
  EXPECT_EQ(std::tuple(f.cx, f.cy, f.zoom), std::tuple(1.0, 0.5, 1.0));
}

class SkinBakeTest : public ::testing::Test {
 protected:
  // Must stay ahead of `dest`, whose initialiser calls env.root().
  testing::StandinEnv env;
  fs::path dest = env.root() / "out" / "look.vorrelskin";
  // The version 3 and themePreference are not to survive the bake: the written manifest has
  // version 1 and no themePreference.
  Json manifest = {{"schemaVersion", 3},
                   {"name", "Ocean"},
                   {"skin", "ocean"},
                   {"themePreference", "dark"},
                   {"textColor", "#336699"}};
};

TEST_F(SkinBakeTest, AWideImageFramedSquareIsCutAndReadsBackWithItsHash) {
  const auto wall = env.root() / "wide.png";
  spill(wall, make_png(1920, 1080));
  Json m = manifest;
  m["wallpaper"] = {{"viewAspect", 1}, {"name", "Wide"}};
  auto baked = bake_pack(dest, m, wall);
  ASSERT_TRUE(baked) << baked.error();
  // The success value is itself optional: empty when the bake did all it was asked, otherwise a
  // note such as "ffmpeg_unavailable".
  EXPECT_FALSE(*baked);
  auto read = read_pack_zip(dest, store::skin_staging_inspect_dir(), "file");
  ASSERT_TRUE(read) << read.error();  // the reader checks the sha256 against the bytes
  ASSERT_TRUE(read->wallpaper);
  EXPECT_EQ(read->wallpaper->width, 1080u);
  EXPECT_EQ(read->wallpaper->height, 1080u);
  // Measures the extracted file itself, since the width and height above are only what the reader
  // reports.
  EXPECT_EQ(png_size(slurp(read->wallpaper->path)), std::pair(1080u, 1080u));
  // The cut is already in the pixels, so the focus returns to the centre at zoom 1 and viewAspect
  // is dropped below; keeping them would frame the picture a second time.
  EXPECT_EQ(read->wallpaper->focus, Json::parse(R"({"cx":0.5,"cy":0.5,"zoom":1.0})"));
  EXPECT_TRUE(read->preview_path) << "a preview was made";
  // The wallpaper lies in a subfolder of the staging directory, so two steps up lead to the
  // manifest beside that folder.
  const auto written = Json::parse(
      slurp(fs::path(read->wallpaper->path).parent_path().parent_path() / "manifest.json"));
  EXPECT_EQ(written["schemaVersion"], 1);
  EXPECT_FALSE(written.contains("themePreference"));
  EXPECT_FALSE(written["wallpaper"].contains("viewAspect"));
}

TEST_F(SkinBakeTest, UnframedImagesAndAnimationsArePackedByteForByte) {
  const auto wall = env.root() / "wide.png";
  const auto png = make_png(64, 36);
  spill(wall, png);
  ASSERT_TRUE(bake_pack(dest, manifest, wall));
  auto read = read_pack_zip(dest, store::skin_staging_inspect_dir(), "file");
  ASSERT_TRUE(read) << read.error();
  // Without viewAspect or focus there is nothing to cut, and the image must not be re-encoded.
  EXPECT_EQ(slurp(read->wallpaper->path), png);

  // Two frames of one pixel: an animation cannot be cut here, it is packed as it came.
  const std::string frame(
      "\x21\xF9\x04\x00\x0A\x00\x00\x00\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00"
      "\x02\x02\x44\x01\x00",
      23);
  const std::string gif =
      std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF", 19) + frame +
      frame + "\x3B";
  const auto anim = env.root() / "anim.gif";
  spill(anim, gif);
  Json m = manifest;
  m["wallpaper"] = {{"viewAspect", 1}};
  // Framing is requested for an animation: the bake still succeeds, but it reports the limit and
  // leaves the GIF's bytes unchanged.
  auto baked = bake_pack(dest, m, anim);
  ASSERT_TRUE(baked) << baked.error();
  EXPECT_EQ(*baked, "ffmpeg_unavailable");
  read = read_pack_zip(dest, store::skin_staging_inspect_dir(), "file");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(slurp(read->wallpaper->path), gif);
}

TEST_F(SkinBakeTest, WithoutWallpaperTheManifestSaysSoAndAFailedBakeKeepsTheOldFile) {
  Json m = manifest;
  // The manifest names a wallpaper but none is passed. The declaration must go from the written
  // manifest, because the reader refuses one whose file is missing.
  m["wallpaper"] = {{"file", "assets/wallpaper.png"}};
  ASSERT_TRUE(bake_pack(dest, m, std::nullopt));
  auto read = read_pack_zip(dest, store::skin_staging_inspect_dir(), "file");
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->wallpaper);
  EXPECT_EQ(read->text_color, "#336699");

  // Taken before the failing bake, so the comparison shows that the earlier pack at the same path
  // was left untouched.
  const auto old = slurp(dest);
  const auto odd = env.root() / "background.bin";
  spill(odd, "bytes");
  auto failed = bake_pack(dest, manifest, odd);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "invalid_pack: wallpaper ext");
  EXPECT_EQ(slurp(dest), old);
  // The pack must be the only thing in its folder; a temporary file left behind by the failed bake
  // would show up here.
  for (const auto& e : fs::directory_iterator(dest.parent_path()))
    EXPECT_EQ(e.path(), dest) << "no part file stays";
}

}  // namespace
}  // namespace vorrel::skin_pack
