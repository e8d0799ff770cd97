/*
 * Pins the wire format of a protobuf frame by feeding hand-built bytes to the decoder and
 * comparing the encoder's output byte for byte. Malformed input is reduced to its error text, so
 * each table row pairs bytes with the exact message. Varint reading is also tested on its own,
 * because its limit lies in the tenth byte. The last test sends a filled frame through both
 * directions, which catches a field that one side writes and the other reads differently.
 */
#include "remote_im/pb_frame.hpp"

#include <gtest/gtest.h>

namespace vorrel::remote_im::pb_frame {
namespace {

// Takes ints because a value such as 0xFF does not fit a signed char and would be a narrowing
// error in a list of chars. Zero bytes are kept, which a plain string literal would not allow.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A success becomes "ok", so a case that decodes against expectation fails the comparison instead
// of asking a good result for its error.
std::string error_of(std::string_view input) {
  auto frame = decode_frame(input);
  return frame ? std::string("ok") : frame.error();
}

TEST(PbFrameTest, EmptyInputAndZeroFrame) {
  // No bytes at all is a valid message in which each field has its default.
  auto empty = decode_frame("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, PbFrame{});
  // The four numeric fields are written even when zero. A key is field number times 8 plus wire
  // type, so 0x08, 0x10, 0x18 and 0x20 are fields 1 to 4 as varints.
  EXPECT_EQ(encode_frame(PbFrame{}), bytes({0x08, 0, 0x10, 0, 0x18, 0, 0x20, 0}));
}

TEST(PbFrameTest, NegativeServiceTakesTenBytesAndComesBack) {
  PbFrame frame;
  frame.service = -1;
  std::string wire = encode_frame(frame);
  std::string expected = bytes({0x08, 0, 0x10, 0, 0x18});
  // A negative number is widened to 64 bits first. At 7 bits a byte, nine 0xFF bytes carry 63 one
  // bits and the final 0x01 carries the last, which makes ten bytes. The 0x20 and 0 after it are
  // field 4.
  expected += std::string(9, '\xFF') + bytes({0x01, 0x20, 0});
  EXPECT_EQ(wire, expected);
  auto back = decode_frame(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->service, -1);
}

TEST(PbFrameTest, TenthVarintByte) {
  const std::string nine_high(9, '\xFF');
  struct Case {
    std::string tenth;
    std::string result;
  };
  // Nine bytes fill 63 bits, so one bit of the tenth counts: 0x01 and 0x7F give the same maximum.
  // 0x80 asks for an eleventh byte and overflows; no tenth byte at all is a truncation.
  for (const Case& c :
       {Case{bytes({0x01}), "18446744073709551615"}, Case{bytes({0x7F}), "18446744073709551615"},
        Case{bytes({0x80}), "varint overflow"}, Case{"", "truncated varint"}}) {
    std::string input = nine_high + c.tenth;
    PbReader reader{input};
    auto value = read_varint(reader);
    EXPECT_EQ(value ? std::to_string(*value) : value.error(), c.result);
  }
  // Only bit 63 comes from the tenth byte: 0x80 x9 then 0x01.
  std::string high_bit = std::string(9, '\x80') + bytes({0x01});
  PbReader reader{high_bit};
  EXPECT_EQ(*read_varint(reader), std::uint64_t{1} << 63);
}

TEST(PbFrameTest, DecodeErrors) {
  struct Case {
    std::string input;
    std::string error;
  };
  // The low three bits of a key are the wire type: 0x0F is field 1 with type 7, 0x09 is type 1 and
  // needs 8 bytes but gets 7, 0x0D is type 5 and needs 4 but gets 3. 0xE2 opens a three-byte
  // character: at the end of the input it is incomplete, followed by 0x82 and 'a' it is invalid.
  const Case cases[] = {
      {bytes({0x08, 0x80}), "truncated varint"},
      {bytes({0x0F}), "unknown wire 7"},
      {bytes({0x0B}), "unknown wire 3"},
      // A header holding a field of wire type 4.
      {bytes({0x2A, 0x01, 0x0C}), "unknown wire 4"},
      {bytes({0x09, 1, 2, 3, 4, 5, 6, 7}), "skip64"},
      {bytes({0x0D, 1, 2, 3}), "skip32"},
      {bytes({0x42, 0x05, 'a'}), "truncated bytes"},
      // A length near 2^64 must not wrap around.
      {bytes({0x42, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 'a'}),
       "truncated bytes"},
      // Header key 0xFF.
      {bytes({0x2A, 0x03, 0x0A, 0x01, 0xFF}), "invalid utf-8 sequence of 1 bytes from index 0"},
      {bytes({0x32, 0x02, 'a', 0xE2}), "incomplete utf-8 byte sequence from index 1"},
      {bytes({0x32, 0x03, 0xE2, 0x82, 'a'}), "invalid utf-8 sequence of 2 bytes from index 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.input), c.error);
}

TEST(PbFrameTest, PayloadIsNotCheckedAndWrongWireTypesAreSkipped) {
  // Payload 0xFF; field 1 as bytes; field 8 as a varint; two field-6 values; same-key headers.
  std::string input = bytes({0x42, 0x01, 0xFF, 0x0A, 0x01, 'x', 0x40, 0x05});
  // For a single field that comes twice the last value counts, hence "b".
  input += bytes({0x32, 0x01, 'a', 0x32, 0x01, 'b'});
  // Headers are a repeated field: equal keys stay separate entries, and the first, which has no
  // value field, gets an empty value.
  input += bytes({0x2A, 0x03, 0x0A, 0x01, 'k', 0x2A, 0x06, 0x0A, 0x01, 'k', 0x12, 0x01, 'v'});
  auto frame = decode_frame(input);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->payload, std::string("\xFF"));
  // Field 1 came as bytes, so its content was stepped over and the number kept its default.
  EXPECT_EQ(frame->seq_id, 0u);
  EXPECT_EQ(frame->payload_encoding, "b");
  EXPECT_EQ(frame->headers, (std::vector<PbHeader>{{"k", ""}, {"k", "v"}}));

  // Field 8 sent as a varint only: skipped, payload stays absent.
  auto skipped = decode_frame(bytes({0x40, 0x05}));
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(skipped->payload);
}

TEST(PbFrameTest, EncodeThenDecodeGivesTheSameFrame) {
  PbFrame frame;
  frame.seq_id = 0xFFFFFFFFFFFFFFFFull;
  frame.log_id = 300;
  frame.service = 42;
  frame.method = -7;
  // The key "type" comes twice to show that order and duplicates survive.
  frame.headers = {{"type", "event"}, {"", ""}, {"message_id", "m1"}, {"type", "again"}};
  frame.payload_encoding = "";
  frame.payload_type = "json";
  // The length is given because the text holds a zero byte: 7 characters of JSON, the zero and
  // 0xFF make 9.
  frame.payload = std::string("{\"a\":1}\0\xFF", 9);
  frame.log_id_new = "id-é";
  std::string wire = encode_frame(frame);
  auto back = decode_frame(wire);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, frame);
  // The empty header is written with both fields.
  EXPECT_NE(wire.find(bytes({0x2A, 0x04, 0x0A, 0x00, 0x12, 0x00})), std::string::npos);
}

}  // namespace
}  // namespace vorrel::remote_im::pb_frame
