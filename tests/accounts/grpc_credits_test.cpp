#include "accounts/grpc_credits.hpp"

#include <cstring>

#include <fstream>

#include <gtest/gtest.h>

namespace vorrel::supervorrel_quota {
namespace {

using namespace std::chrono;

std::string varint(std::uint64_t v) {
  std::string out;
  do {
    unsigned char b = v & 0x7f;
    v >>= 7;
    if (v) b |= 0x80;
    out += static_cast<char>(b);
  } while (v);
  return out;
}
std::string tag(std::uint32_t field, std::uint32_t wire) {
  return varint((field << 3) | wire);
}
std::string f32(std::uint32_t field, float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, 4);
  std::string out = tag(field, 5);
  for (int i = 0; i < 4; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xff);
  return out;
}
std::string vint(std::uint32_t field, std::uint64_t v) {
  return tag(field, 0) + varint(v);
}
std::string msg(std::uint32_t field, const std::string& inner) {
  return tag(field, 2) + varint(inner.size()) + inner;
}
std::string frame(std::uint8_t flag, const std::string& payload) {
  std::string out(1, static_cast<char>(flag));
  auto n = static_cast<std::uint32_t>(payload.size());
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((n >> s) & 0xff);
  return out + payload;
}

const auto kNow = system_clock::time_point(seconds(1'800'000'000));

struct FigureCase {
  const char* name;
  std::string body;
  float used, remaining;
  std::vector<ProductRow> products;
};

TEST(GrpcCreditsTest, ReadsCreditsFromStructuredAndBareBodies) {
  const std::string products = msg(7, vint(1, 2) + f32(2, 50.0f)) + msg(7, vint(1, 9));
  const FigureCase cases[] = {
      {"structured",
       frame(0, msg(1, f32(1, 37.5f) + products)),
       37.5f,
       62.5f,
       {{"Vorrel Build", 2, 50.0f}, {"Product 9", 9, 0.0f}}},
      {"clamped high", frame(0, msg(1, f32(1, 250.0f))), 200.0f, 0.0f, {}},
      {"clamped low", frame(0, msg(1, f32(1, -5.0f))), 0.0f, 100.0f, {}},
      {"nan", frame(0, msg(1, f32(1, std::nanf("")))), 0.0f, 100.0f, {}},
      {"empty body", "", 0.0f, 100.0f, {}},
      {"empty frames", frame(0, "") + frame(0, ""), 0.0f, 100.0f, {}},
      {"bare message", std::string("\x0a\x05\x0d\x00\x00\x20\x41", 7), 10.0f, 90.0f, {}},
      {"product without number dropped, cut entry skipped",
       frame(0, msg(1, msg(7, f32(2, 5.0f)) + tag(7, 2) + varint(3) + tag(1, 0) + "\x80\x80" +
                           msg(7, vint(1, 1)))),
       0.0f,
       100.0f,
       {{"API", 1, 0.0f}}},
      {"scan: float at path 3,1", frame(0, msg(3, f32(1, 12.0f))), 12.0f, 88.0f, {}},
      {"scan: shorter path wins; 150 is no candidate",
       frame(0, f32(1, 150.0f) + msg(2, f32(1, 80.0f) + msg(3, f32(1, 20.0f)))),
       80.0f,
       20.0f,
       {}},
  };
  for (const auto& c : cases) {
    auto f = parse_credits_config(c.body, kNow);
    EXPECT_FLOAT_EQ(f.used_percent, c.used) << c.name;
    EXPECT_FLOAT_EQ(f.remaining_percent, c.remaining) << c.name;
    EXPECT_EQ(f.products, c.products) << c.name;
  }
}

TEST(GrpcCreditsTest, ScanTakesTheOnlyTimestampAsStartAndEnd) {
  auto f = parse_credits_config(frame(0, msg(3, vint(9, 1'750'000'000))), kNow);
  ASSERT_TRUE(f.period_start && f.period_end);
  EXPECT_EQ(*f.period_start, system_clock::time_point(seconds(1'750'000'000)));
  EXPECT_EQ(*f.period_end, *f.period_start);
}

TEST(GrpcCreditsTest, StructuredTimestampsAcceptLeapNanosOnlyAtSecond59) {
  auto stamp = [](std::uint64_t secs, std::uint64_t nanos) {
    return msg(4, vint(1, secs) + vint(2, nanos));
  };
  auto at59 = parse_credits_config(frame(0, msg(1, stamp(1'700'000'039, 1'500'000'000))), kNow);
  EXPECT_TRUE(at59.period_start.has_value());
  auto at00 = parse_credits_config(frame(0, msg(1, stamp(1'700'000'040, 1'500'000'000))), kNow);
  EXPECT_FALSE(at00.period_start.has_value());
}

TEST(GrpcCreditsTest, TrailerStatusDecidesFailure) {
  const std::string data = frame(0, msg(1, f32(1, 1.0f)));
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {data + frame(0x80, "grpc-status: 7\r\ngrpc-message: denied\r\n"),
       "quota RPC trailer status 7: denied"},
      {data + frame(0x80, "Grpc-Status: 0\r\n"), std::nullopt},
      {data + frame(0x80, "grpc-status: 3\ngrpc-message: bad%20input"),
       "quota RPC trailer status 3: bad input"},
      {data, std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(trailer_error(body), expected);
}

TEST(GrpcCreditsTest, PercentDecodeKeepsWhatIsNotAnEscape) {
  EXPECT_EQ(percent_decode("Unauthenticated%20user"), "Unauthenticated user");
  EXPECT_EQ(percent_decode("100%"), "100%");
  EXPECT_EQ(percent_decode("%zz%4a"), "%zzJ");
  EXPECT_EQ(percent_decode("%ff"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vorrel::supervorrel_quota
