#include "remote_im/pb_frame.hpp"

#include <fmt/format.h>

namespace vorrel::remote_im::pb_frame {

namespace {

// The first fault of a text that is not UTF-8, in the words the frame's errors use: the length
// of the invalid sequence, or a sequence cut by the end of the text.
std::optional<std::string> utf8_fault(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char b = byte(i);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = b >= 0xC2 && b <= 0xDF   ? 2
                        : b >= 0xE0 && b <= 0xEF ? 3
                        : b >= 0xF0 && b <= 0xF4 ? 4
                                                 : 0;
    auto invalid = [&](std::size_t n) {
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", n, i);
    };
    auto incomplete = [&] {
      return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    };
    if (width == 0) return invalid(1);
    if (i + 1 >= s.size()) return incomplete();
    unsigned char second = byte(i + 1);
    unsigned char lo = 0x80, hi = 0xBF;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
    if (second < lo || second > hi) return invalid(1);
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= s.size()) return incomplete();
      if (!cont(byte(i + k))) return invalid(k);
    }
    i += width;
  }
  return std::nullopt;
}

void write_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

Result<PbHeader> decode_header(std::string_view bytes) {
  PbReader reader{bytes};
  PbHeader header;
  while (reader.position < reader.buffer.size()) {
    auto tag = read_varint(reader);
    if (!tag) return std::unexpected(tag.error());
    auto wire = static_cast<std::uint32_t>(*tag & 7);
    auto field = static_cast<std::uint32_t>(*tag >> 3);
    if ((field == 1 || field == 2) && wire == 2) {
      auto text = read_string(reader);
      if (!text) return std::unexpected(text.error());
      (field == 1 ? header.key : header.value) = std::move(*text);
    } else if (auto skipped = skip_field(reader, wire); !skipped) {
      return std::unexpected(skipped.error());
    }
  }
  return header;
}

}  // namespace

Result<std::uint64_t> read_varint(PbReader& reader) {
  std::uint64_t value = 0;
  for (int index = 0; index < 10; ++index) {
    if (reader.position >= reader.buffer.size()) return std::unexpected("truncated varint");
    auto b = static_cast<unsigned char>(reader.buffer[reader.position++]);
    if (index == 9) {
      if (b & 0x80) return std::unexpected("varint overflow");
      return value | (static_cast<std::uint64_t>(b & 1) << 63);
    }
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * index);
    if (!(b & 0x80)) return value;
  }
  return value;  // not reached: the tenth byte always returns
}

Result<void> skip_field(PbReader& reader, std::uint32_t wire_type) {
  std::size_t left = reader.buffer.size() - reader.position;
  switch (wire_type) {
    case 0:
      if (auto v = read_varint(reader); !v) return std::unexpected(v.error());
      return {};
    case 1:
      if (left < 8) return std::unexpected("skip64");
      reader.position += 8;
      return {};
    case 2:
      if (auto v = read_bytes(reader); !v) return std::unexpected(v.error());
      return {};
    case 5:
      if (left < 4) return std::unexpected("skip32");
      reader.position += 4;
      return {};
    default:
      return std::unexpected(fmt::format("unknown wire {}", wire_type));
  }
}

Result<std::string> read_bytes(PbReader& reader) {
  auto length = read_varint(reader);
  if (!length) return std::unexpected(length.error());
  std::size_t left = reader.buffer.size() - reader.position;
  if (*length > left) return std::unexpected("truncated bytes");
  std::string out(reader.buffer.substr(reader.position, static_cast<std::size_t>(*length)));
  reader.position += static_cast<std::size_t>(*length);
  return out;
}

Result<std::string> read_string(PbReader& reader) {
  auto bytes = read_bytes(reader);
  if (!bytes) return bytes;
  if (auto fault = utf8_fault(*bytes)) return std::unexpected(*fault);
  return bytes;
}

Result<PbFrame> decode_frame(std::string_view bytes) {
  PbFrame frame;
  PbReader reader{bytes};
  while (reader.position < reader.buffer.size()) {
    auto tag = read_varint(reader);
    if (!tag) return std::unexpected(tag.error());
    auto wire = static_cast<std::uint32_t>(*tag & 7);
    auto field = static_cast<std::uint32_t>(*tag >> 3);
    if (wire == 0 && field >= 1 && field <= 4) {
      auto v = read_varint(reader);
      if (!v) return std::unexpected(v.error());
      if (field == 1) frame.seq_id = *v;
      if (field == 2) frame.log_id = *v;
      if (field == 3) frame.service = static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
      if (field == 4) frame.method = static_cast<std::int32_t>(static_cast<std::uint32_t>(*v));
    } else if (wire == 2 && field == 5) {
      auto nested = read_bytes(reader);
      if (!nested) return std::unexpected(nested.error());
      auto header = decode_header(*nested);
      if (!header) return std::unexpected(header.error());
      frame.headers.push_back(std::move(*header));
    } else if (wire == 2 && (field == 6 || field == 7 || field == 9)) {
      auto text = read_string(reader);
      if (!text) return std::unexpected(text.error());
      (field == 6   ? frame.payload_encoding
       : field == 7 ? frame.payload_type
                    : frame.log_id_new) = std::move(*text);
    } else if (wire == 2 && field == 8) {
      auto payload = read_bytes(reader);
      if (!payload) return std::unexpected(payload.error());
      frame.payload = std::move(*payload);
    } else if (auto skipped = skip_field(reader, wire); !skipped) {
      return std::unexpected(skipped.error());
    }
  }
  return frame;
}

void write_bytes_field(std::string& out, std::uint32_t field, std::string_view bytes) {
  out.push_back(static_cast<char>(field * 8 + 2));
  write_varint(out, bytes.size());
  out.append(bytes);
}

std::string encode_frame(const PbFrame& frame) {
  std::string out;
  out.reserve(128);
  out.push_back(0x08);
  write_varint(out, frame.seq_id);
  out.push_back(0x10);
  write_varint(out, frame.log_id);
  out.push_back(0x18);
  write_varint(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(frame.service)));
  out.push_back(0x20);
  write_varint(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(frame.method)));
  for (const auto& h : frame.headers) {
    std::string nested;
    write_bytes_field(nested, 1, h.key);
    write_bytes_field(nested, 2, h.value);
    write_bytes_field(out, 5, nested);
  }
  if (frame.payload_encoding) write_bytes_field(out, 6, *frame.payload_encoding);
  if (frame.payload_type) write_bytes_field(out, 7, *frame.payload_type);
  if (frame.payload) write_bytes_field(out, 8, *frame.payload);
  if (frame.log_id_new) write_bytes_field(out, 9, *frame.log_id_new);
  return out;
}

std::optional<std::string> header(const PbFrame& frame, std::string_view key) {
  for (const auto& h : frame.headers)
    if (h.key == key) return h.value;
  return std::nullopt;
}

}  // namespace vorrel::remote_im::pb_frame
