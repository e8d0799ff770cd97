// The line splitter at its limit: a line of exactly the limit is kept and one byte more is
// dropped, whether it arrives in one chunk or split across chunks at any point, and the lines
// around a dropped one come through whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/line_splitter.hpp"

namespace vorrel::core {
namespace {

constexpr std::size_t kLimit = 8;

// What the splitter gives for the chunks: kept lines as they are, dropped ones as
// "<dropped N>", and the unfinished last line as "<end ...>".
std::vector<std::string> split(const std::vector<std::string>& chunks, std::size_t limit = kLimit) {
  LineSplitter lines(limit);
  std::vector<std::string> out;
  for (const auto& chunk : chunks) {
    lines.feed(chunk);
    while (auto item = lines.next()) {
      if (item->dropped) {
        EXPECT_TRUE(item->line.empty());
        out.push_back("<dropped " + std::to_string(item->dropped) + ">");
      } else {
        out.emplace_back(item->line);
      }
    }
  }
  if (auto last = lines.finish()) out.push_back("<end " + std::string(*last) + ">");
  return out;
}

using Lines = std::vector<std::string>;

TEST(LineSplitter, LinesAtTheLimitAreKeptAndOneByteMoreIsDropped) {
  const std::string at_limit(kLimit, 'a');
  const std::string over(kLimit + 1, 'b');
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    Lines expected;
  } cases[] = {
      {"at the limit in one chunk", {at_limit + "\n"}, {at_limit}},
      {"over the limit in one chunk", {over + "\n"}, {"<dropped 9>"}},
      {"at the limit, LF in the next chunk", {at_limit, "\n"}, {at_limit}},
      {"over the limit, LF in the next chunk", {over, "\n"}, {"<dropped 9>"}},
      {"at the limit split in the middle", {"aaaa", "aaaa\n"}, {at_limit}},
      {"over the limit split in the middle", {"bbbb", "bbbbb\n"}, {"<dropped 9>"}},
      {"at the limit, the first chunk at the limit with no LF", {at_limit, "", "\n"}, {at_limit}},
      {"over the limit in three chunks", {"bbb", "bbb", "bbb\n"}, {"<dropped 9>"}},
      {"at the limit in three chunks", {"aaa", "aaa", "aa\n"}, {at_limit}},
      {"over the limit with the LF-less part already over", {over, "bb\n"}, {"<dropped 11>"}},
      {"lines around a dropped one are whole",
       {"one\n" + over + "\ntwo\n"},
       {"one", "<dropped 9>", "two"}},
      {"a line split after a dropped one is whole",
       {over + "\nfi", "ve\n"},
       {"<dropped 9>", "five"}},
      {"empty lines are lines", {"\n\nx\n"}, {"", "", "x"}},
      {"the unfinished last line at the limit", {"aaaa", "aaaa"}, {"<end " + at_limit + ">"}},
      {"an unfinished last line over the limit is not given", {"bbbb", "bbbbb"}, {}},
      {"an unfinished line after a kept one", {"ok\npart"}, {"ok", "<end part>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split(c.chunks), c.expected);
  }
}

TEST(LineSplitter, EverySplitPointOfALineAtTheLimitGivesTheSameLines) {
  const std::string text = std::string(kLimit, 'a') + "\n" + std::string(kLimit + 1, 'b') + "\n" +
                           std::string(kLimit, 'c') + "\n";
  const Lines expected{std::string(kLimit, 'a'), "<dropped 9>", std::string(kLimit, 'c')};
  for (std::size_t at = 0; at <= text.size(); ++at) {
    SCOPED_TRACE("split at " + std::to_string(at));
    EXPECT_EQ(split({text.substr(0, at), text.substr(at)}), expected);
  }
}

TEST(LineSplitter, AJoinedLineStaysValidUntilTheNextCall) {
  LineSplitter lines(kLimit);
  std::string first = "abc", second = "def\nxy\n";
  lines.feed(first);
  EXPECT_FALSE(lines.next());
  first.assign("zzz");  // the splitter keeps its own copy of an unfinished line
  lines.feed(second);
  auto joined = lines.next();
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->line, "abcdef");
  // Said to be joined: it does not lie in the chunk, so nothing past it there is its own.
  EXPECT_TRUE(joined->joined);
  auto next = lines.next();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->line, "xy");
  EXPECT_FALSE(next->joined);
  EXPECT_EQ(next->line.data(), second.data() + 4);
  EXPECT_FALSE(lines.next());
  EXPECT_FALSE(lines.finish());
}

}  // namespace
}  // namespace vorrel::core
