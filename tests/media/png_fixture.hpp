/*
 * Builds a whole PNG in memory without an image or compression library. make_png lays out the
 * rows, wraps them as a zlib stream and passes each part to png_chunk, which adds the length and
 * the checksum.
 */
#pragma once
// A small PNG writer for test images: RGB, 8 bits, one stored (uncompressed) deflate stream, so
// the file size follows the pixel count.
#include <cstdint>
#include <string>

namespace vorrel::media_testing {

inline std::uint32_t crc32_of(const std::string& data) {
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : data) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xffffffffu;
}

inline void put_be32(std::string& s, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The length counts the data alone, while the CRC covers type and data. The type must have four
// characters.
inline std::string png_chunk(const char* type, const std::string& data) {
  std::string out;
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_be32(out, crc32_of(body));
  return out;
}

// Pixels vary with x and y, so scaling shows.
inline std::string make_png(int width, int height) {
  std::string raw;
  for (int y = 0; y < height; ++y) {
    // Each row starts with its filter type; 0 means unfiltered.
    raw.push_back('\0');
    for (int x = 0; x < width; ++x) {
      raw.push_back(static_cast<char>(x * 7 + y));
      raw.push_back(static_cast<char>(y * 3));
      raw.push_back(static_cast<char>((x ^ y) & 0xff));
    }
  }
  std::string z = "\x78\x01";
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    // Adler-32 over the unwrapped bytes; reducing at each step keeps the sums from overflowing.
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  // A stored block holds at most 65535 bytes: 70000 become 65535 and 4465, the second marked last.
  for (std::size_t at = 0; at < raw.size() || at == 0;) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    const bool last = at + n >= raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<char>(n & 0xff));
    z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xff));
    z.push_back(static_cast<char>((~n >> 8) & 0xff));
    z += raw.substr(at, n);
    at += n;
    if (last) break;
  }
  put_be32(z, (b << 16) | a);
  std::string ihdr;
  put_be32(ihdr, static_cast<std::uint32_t>(width));
  put_be32(ihdr, static_cast<std::uint32_t>(height));
  // The explicit length keeps the zero bytes.
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) + png_chunk("IDAT", z) +
         png_chunk("IEND", "");
}

}  // namespace vorrel::media_testing
