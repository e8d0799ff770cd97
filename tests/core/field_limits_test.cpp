/*
 * Pins the exact wording with which over-long input is quoted and refused. Quoting shortens a
 * value for display, while the checks accept or refuse text and lists by byte size and entry
 * count. Expected strings are spelled out in full, so changing a limit or a message means changing
 * them here.
 */
#include "core/field_limits.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/results.hpp"

namespace vorrel::core::limits {
namespace {

TEST(QuotedValue, ShortValuesWholeLongOnesByTheirEndsAndSize) {
  // 18 bytes of prefix, 1048576 of `d` and 9 of suffix make the 1048603 bytes reported.
  const std::string path = "/home/me/projects/" + std::string(1 << 20, 'd') + "/notes.md";
  const struct {
    std::string value;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"s1", "s1"},
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(65, 'a'), std::string(40, 'a') + "…" + std::string(16, 'a') + " (65 bytes)"},
      {path, "/home/me/projects/" + std::string(22, 'd') + "…" + std::string(7, 'd') +
                 "/notes.md (1048603 bytes)"},
      // a line break or an escape never reaches the answer, nor a byte that is not UTF-8
      {"a\nb\x1b[31mc", "abc"},
      {"caf\xC3\xA9 \xFF", "café \xEF\xBF\xBD"},
      // a character is never cut apart at either end
      {[] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += "é";
         return s;
       }(),
       [] {
         // The ends are counted in characters, 40 and 16, but the size in bytes: 100 two-byte
         // characters give 200.
         std::string head, tail;
         for (int i = 0; i < 40; ++i) head += "é";
         for (int i = 0; i < 16; ++i) tail += "é";
         return head + "…" + tail + " (200 bytes)";
       }()},
  };
  for (const auto& c : cases) EXPECT_EQ(limits::quoted(c.value), c.shown) << c.value.substr(0, 80);
}

TEST(FieldLimits, RefusalsNameTheFieldAndTheLimit) {
  using vorrel::testing::refusal_of;
  // The limit is inclusive: 4096 bytes pass, 4097 do not.
  EXPECT_TRUE(check_text("title", std::string(4096, 'x'), kMaxNameBytes));
  EXPECT_EQ(refusal_of(check_text("title", std::string(4097, 'x'), kMaxNameBytes)),
            "`title` is too long (4097 bytes, at most 4096). Nothing was saved.");
  // An absent value passes even with a limit of 1.
  EXPECT_TRUE(check_text("title", std::optional<std::string>(), 1));
  // One-byte entries fit the limit of 8, so only the count can refuse this list.
  const std::vector<std::string> wide(kMaxListEntries + 1, "x");
  EXPECT_EQ(refusal_of(check_list("names", wide, 8)),
            "`names` holds too many entries (2001, at most 2000). Nothing was saved.");
  EXPECT_EQ(refusal_of(check_list("names", {"ok", std::string(9, 'x')}, 8)),
            "`names[]` is too long (9 bytes, at most 8). Nothing was saved.");
  // The count is exactly at its limit and each entry is under 4096 bytes, so only the total, 2000
  // × 200 = 400000, is refused.
  const std::vector<std::string> heavy(kMaxListEntries, std::string(200, 'x'));
  EXPECT_EQ(refusal_of(check_list("names", heavy, 4096)),
            "`names` is too long (400000 bytes, at most 262144). Nothing was saved.");
}

}  // namespace
}  // namespace vorrel::core::limits
