/*
 * Builds ZIP files in memory and writes each with a single stream insertion. write_zip compresses
 * the data of a ZipEntry when its method is 8, takes the payload of a RawEntry as it is, and sends
 * both through one local function that grows the local records and the central directory side by
 * side. The two deflate helpers return raw streams, which is the form a ZIP entry holds; the one
 * for zeros is meant to fill a RawEntry. The remaining helpers supply image signatures and
 * manifest text as entry data. Nothing is checked for consistency, so contradictory headers reach
 * the disk as given.
 */
#pragma once
// Writes small ZIP archives byte by byte, so a test can state exactly what a hostile pack holds:
// any entry name, a declared size that lies, an unsupported method, the encryption flag.
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorrel::testing {

struct ZipEntry {
  std::string name;
  std::string data;
  // With any value but 8 the data is written uncompressed, and the number still goes into both
  // headers.
  std::uint16_t method = 8;                    // 0 stored, 8 deflate, others as they are
  // When unset, the true data size is used. With 1000 bytes of data and a value of 10, the headers
  // claim 10 while the CRC and the compressed size still describe the real content.
  std::optional<std::uint32_t> declared_size;  // the size the headers claim
  // Only sets bit 0 of the flags; the payload itself stays unencrypted.
  bool encrypted = false;
};

inline std::string raw_deflate(const std::string& in) {
  z_stream z{};
  // Negative window bits select raw deflate without the zlib header and trailer, as ZIP method 8
  // requires.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound needs the initialised stream and covers the worst case, so the single Z_FINISH
  // call below can complete without a loop.
  std::string out(deflateBound(&z, in.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `count` zero bytes deflated, without holding them in memory.
inline std::string deflated_zeros(std::uint64_t count) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  std::string buf(1 << 16, '\0');
  // The same 1 MiB block is fed again each round: 2.5 MiB takes rounds of 1, 1 and 0.5 MiB. A
  // count of 0 still runs one round, which finishes a valid empty stream.
  for (std::uint64_t left = count;;) {
    const auto n = static_cast<uInt>(std::min<std::uint64_t>(left, zeros.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = n;
    left -= n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    // A full buffer may mean that more output is pending, and finishing has to go on until
    // Z_STREAM_END, or the stream would be cut short.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = static_cast<uInt>(buf.size());
      rc = deflate(&z, flush);
      out.append(buf.data(), buf.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    if (left == 0) break;
  }
  deflateEnd(&z);
  return out;
}

// A pre-compressed entry: `payload` is written as it stands with method 8.
struct RawEntry {
  std::string name;
  std::string payload;
  // Goes into the headers unverified, like declared_size. A consistent entry needs the CRC of the
  // uncompressed bytes here.
  std::uint32_t crc = 0;
  std::uint32_t declared_size = 0;
};

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries,
                      const std::vector<RawEntry>& raw = {}) {
  std::string out, central;
  // ZIP numbers are little-endian: 0x04034b50 comes out as 50 4B 03 04, the "PK" signature.
  auto u16 = [](std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
  };
  auto u32 = [&](std::string& s, std::uint32_t v) {
    u16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    u16(s, static_cast<std::uint16_t>(v >> 16));
  };
  std::uint16_t count = 0;
  auto add = [&](const std::string& name, const std::string& payload, std::uint16_t method,
                 std::uint32_t crc, std::uint32_t size, bool encrypted) {
    // Taken before the local header is appended, because the central record must point at that
    // header's first byte.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint16_t flags = encrypted ? 1 : 0;
    u32(out, 0x04034b50);
    u16(out, 20);
    u16(out, flags);
    u16(out, method);
    u16(out, 0);
    u16(out, 0x21);
    u32(out, crc);
    // The compressed size is the real one even when `size` lies; a reader needs it to find the end
    // of the payload.
    u32(out, static_cast<std::uint32_t>(payload.size()));
    u32(out, size);
    u16(out, static_cast<std::uint16_t>(name.size()));
    u16(out, 0);
    out += name;
    out += payload;
    u32(central, 0x02014b50);
    u16(central, 20);
    u16(central, 20);
    u16(central, flags);
    u16(central, method);
    u16(central, 0);
    u16(central, 0x21);
    u32(central, crc);
    u32(central, static_cast<std::uint32_t>(payload.size()));
    u32(central, size);
    u16(central, static_cast<std::uint16_t>(name.size()));
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u32(central, 0);
    u32(central, offset);
    central += name;
    ++count;
  };
  for (const auto& e : entries) {
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    const std::string payload = e.method == 8 ? raw_deflate(e.data) : e.data;
    add(e.name, payload, e.method, crc,
        e.declared_size.value_or(static_cast<std::uint32_t>(e.data.size())), e.encrypted);
  }
  for (const auto& r : raw) add(r.name, r.payload, 8, r.crc, r.declared_size, false);
  // Read before the central directory is appended, so it marks where the directory starts.
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, count);
  u16(out, count);
  u32(out, static_cast<std::uint32_t>(central.size()));
  u32(out, cd_offset);
  u16(out, 0);
  std::ofstream(path, std::ios::binary) << out;
}

// The first bytes of a PNG, enough for the signature test of the reader.
inline std::string png_signature_bytes() {
  return std::string("\x89PNG\r\n\x1A\n", 8) + "rest";
}
inline std::string jpeg_signature_bytes() {
  return std::string("\xFF\xD8\xFF\xE0", 4) + "rest";
}

inline std::string manifest_with(const nlohmann::json& extra) {
  nlohmann::json m = {{"schemaVersion", 1}, {"name", "Ocean"}, {"skin", "ocean"}};
  // Keys in `extra` replace the defaults whole; nested objects are not merged, and a null is
  // stored as null rather than removing the key.
  for (const auto& [k, v] : extra.items()) m[k] = v;
  return m.dump();
}

}  // namespace vorrel::testing
