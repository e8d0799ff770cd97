#pragma once
// The frame of the Feishu/Lark long connection: a small protobuf reader and writer of our own
// for its nine fields (numbers, headers, payload), wire types 0 and 2 read, 1 and 5 skipped.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorrel::remote_im::pb_frame {

// A cursor over bytes the caller owns; the position only moves forward.
struct PbReader {
  std::string_view buffer;
  std::size_t position = 0;
};

struct PbHeader {
  std::string key;
  std::string value;
  bool operator==(const PbHeader&) const = default;
};

struct PbFrame {
  std::uint64_t seq_id = 0;
  std::uint64_t log_id = 0;
  std::int32_t service = 0;
  std::int32_t method = 0;  // 0 control (ping, pong), 1 data
  std::vector<PbHeader> headers;
  std::optional<std::string> payload_encoding;
  std::optional<std::string> payload_type;
  std::optional<std::string> payload;  // bytes, never checked as UTF-8
  std::optional<std::string> log_id_new;
  bool operator==(const PbFrame&) const = default;
};

template <class T>
using Result = std::expected<T, std::string>;

// "truncated varint" or "varint overflow" (a tenth byte with its high bit set).
Result<std::uint64_t> read_varint(PbReader& reader);
// "skip64", "skip32", "unknown wire N" or the errors of the reads.
Result<void> skip_field(PbReader& reader, std::uint32_t wire_type);
// A varint length and that many bytes; "truncated bytes" when they run past the end.
Result<std::string> read_bytes(PbReader& reader);
// As `read_bytes`, checked as UTF-8.
Result<std::string> read_string(PbReader& reader);

Result<PbFrame> decode_frame(std::string_view bytes);
std::string encode_frame(const PbFrame& frame);
void write_bytes_field(std::string& out, std::uint32_t field, std::string_view bytes);

// The header's value under `key` (first match).
std::optional<std::string> header(const PbFrame& frame, std::string_view key);

}  // namespace vorrel::remote_im::pb_frame
