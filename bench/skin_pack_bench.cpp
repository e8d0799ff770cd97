// Cost of the skin pack's heavy paths: reading (checking, extracting, hashing) a 150 MiB pack, and
// baking a 6000 × 4000 JPEG wallpaper framed square. Prints wall time and the process's peak
// resident memory after each step, in a temporary data root.
#include <stdlib.h>
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "skins/skin_pack.hpp"
#include "store/data_root.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorrel;

// On Linux ru_maxrss is in KiB, so the division gives MiB. It is a high-water mark that does not
// fall when memory is freed, so each printed peak also covers the set-up and the steps before it.
long peak_mib() {
  rusage r{};
  ::getrusage(RUSAGE_SELF, &r);
  return r.ru_maxrss / 1024;
}

// PNG stores its integers most significant byte first, whatever the machine's own order: 6000
// (0x1770) becomes 00 00 17 70.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Builds an 8-bit RGB PNG in memory: raw rows, deflated, then wrapped in chunks. Each row takes w
// * 3 + 1 bytes, so 6000 × 4004 means 18001 * 4004, about 72 MB before compression.
std::string png(std::uint32_t w, std::uint32_t h) {
  std::string raw;
  raw.reserve((w * 3 + 1) * static_cast<std::size_t>(h));
  for (std::uint32_t y = 0; y < h; ++y) {
    // Every PNG row starts with a filter byte; 0 means the pixels follow unfiltered.
    raw.push_back(0);
    for (std::uint32_t x = 0; x < w; ++x) {
      raw.push_back(static_cast<char>(x * 7));
      raw.push_back(static_cast<char>(y * 3));
      raw.push_back(static_cast<char>((x ^ y) & 0xFF));
    }
  }
  // compressBound gives the worst-case size, so the output always fits; compress2 then sets len to
  // the bytes really written and the buffer is cut to it.
  uLongf len = compressBound(raw.size());
  std::string z(len, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()),
            raw.size(), 1);
  z.resize(len);
  // The length field counts the data alone, while the CRC covers the type and the data.
  auto chunk = [](const std::string& type, const std::string& data) {
    const std::string body = type + data;
    return be32(static_cast<std::uint32_t>(data.size())) + body +
           be32(static_cast<std::uint32_t>(
               crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  // The explicit length 5 keeps the zero bytes of the IHDR tail, where a plain C string would end
  // at the first one. The tail says 8 bits per channel, colour type 2 (RGB), no interlace.
  return std::string("\x89PNG\r\n\x1A\n", 8) +
         chunk("IHDR", be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5)) +
         chunk("IDAT", z) + chunk("IEND", "");
}

template <class F>
double seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  std::string pattern = (fs::temp_directory_path() / "vorrel-skin-bench-XXXXXX").string();
  // mkdtemp replaces the X's in place, so root can only be taken from pattern after this call.
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = pattern;
  ::setenv("VORREL_APP_HOME", (root / "data").c_str(), 1);
  const nlohmann::json manifest = {{"schemaVersion", 1}, {"name", "Bench"}, {"skin", "ocean"}};

  // A 150 MiB video wallpaper (stored, incompressible) packed, then read back.
  {
    std::string video(150u << 20, '\0');
    // The fixed seed gives the same bytes on every run.
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i + 8 <= video.size(); i += 8) {
      const auto v = rng();
      std::memcpy(video.data() + i, &v, 8);
    }
    // Offset 4 is where an MP4 names its first box. This must follow the random fill, which would
    // overwrite it.
    std::memcpy(video.data() + 4, "ftyp", 4);
    std::ofstream(root / "clip.mp4", std::ios::binary) << video;
  }
  const auto big = root / "big.vorrelskin";
  if (!skin_pack::bake_pack(big, manifest, root / "clip.mp4")) return 2;
  fs::remove(root / "clip.mp4");
  // Declared outside the timed lambda so that the result can be printed and its destruction is not
  // timed.
  std::expected<skin_pack::SkinPackInspect, std::string> read;
  const double read_s = seconds(
      [&] { read = skin_pack::read_pack_zip(big, store::skin_staging_inspect_dir(), "file"); });
  std::printf("read 150 MiB pack: %.3f s (%s), peak RSS %ld MiB\n", read_s,
              read ? "ok" : read.error().c_str(), peak_mib());

  // A 6000 × 4000 JPEG, made by a first bake (PNG content, cut to that size, encoded as JPEG).
  std::ofstream(root / "seed.jpg", std::ios::binary) << png(6000, 4004);
  nlohmann::json seed = manifest;
  // At aspect 1.5 the full width of 6000 leaves 6000 / 1.5 = 4000 rows of the 4004.
  seed["wallpaper"] = {{"viewAspect", 1.5}, {"kind", "image"}};
  const auto seeded = root / "seed.vorrelskin";
  if (!skin_pack::bake_pack(seeded, seed, root / "seed.jpg")) return 3;
  auto photo = skin_pack::read_pack_zip(seeded, root / "seed-inspect", "file");
  if (!photo || !photo->wallpaper) return 4;
  nlohmann::json square = manifest;
  square["wallpaper"] = {{"viewAspect", 1}};
  std::expected<std::optional<std::string>, std::string> baked;
  const double bake_s = seconds([&] {
    baked = skin_pack::bake_pack(root / "square.vorrelskin", square, photo->wallpaper->path);
  });
  std::printf("bake 6000x4000 JPEG to 4000x4000: %.3f s (%s), peak RSS %ld MiB\n", bake_s,
              baked ? "ok" : baked.error().c_str(), peak_mib());
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
