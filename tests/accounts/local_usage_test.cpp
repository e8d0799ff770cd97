#include "accounts/local_usage.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "support/standin_env.hpp"

namespace vorrel::account {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

class LocalUsageTest : public testing::StandinTest {
 protected:
  fs::path sessions() { return standin.home() / ".vorrel" / "sessions"; }
  fs::path session(const fs::path& dir, const std::string& signals, int days_ago = 0,
                   const std::string& updates = {}) {
    fs::create_directories(dir);
    std::ofstream(dir / "signals.json") << signals;
    if (!updates.empty()) std::ofstream(dir / "updates.jsonl") << updates;
    auto when = fs::file_time_type::clock::now() - hours(24 * days_ago);
    fs::last_write_time(dir / "signals.json", when);
    return dir;
  }
  static std::string today(int days_ago = 0) {
    return core::time::format_utc(system_clock::now() - hours(24 * days_ago), "%Y-%m-%d");
  }
};

TEST_F(LocalUsageTest, BlankHeatmapCovers371DaysEndingToday) {
  auto days = blank_heatmap();
  ASSERT_EQ(days.size(), 371u);
  EXPECT_EQ(days.back().date, today());
  EXPECT_EQ(days.front().date, today(370));
  auto usage = collect_local_usage();  // no sessions folder at all
  EXPECT_EQ(usage.heatmap.size(), 371u);
  EXPECT_TRUE(usage.call_logs.empty());
}

TEST_F(LocalUsageTest, SessionsFillHeatmapAndCallLogs) {
  session(sessions() / "%2FUsers%2Fdev%2Fmy+app" / "abc123",
          R"({"turnCount":3,"contextTokensUsed":5000,"totalTokensBeforeCompaction":20000,
              "primaryModelId":"m1","sessionDurationSeconds":"long"})");
  session(sessions() / "plain+name" / "old", R"({"turnCount":1})", 371);
  session(sessions() / "p" / "older", R"({"turnCount":1})", 372);
  session(sessions() / "p" / "broken", "{not json");
  auto usage = collect_local_usage();
  ASSERT_EQ(usage.heatmap.size(), 371u);
  EXPECT_EQ(usage.heatmap.back().requests, 1u);
  EXPECT_EQ(usage.heatmap.back().tokens, 25000u);
  ASSERT_EQ(usage.call_logs.size(), 2u);  // "old" is read but outside the window
  const auto& log = usage.call_logs[0];
  EXPECT_EQ(log.id, "abc123");
  EXPECT_EQ(log.project_path, "/Users/dev/my app");
  EXPECT_EQ(log.title, "my app");
  EXPECT_EQ(log.turns, 3u);
  EXPECT_EQ(log.model, "m1");
  EXPECT_FALSE(log.duration_secs);
  EXPECT_EQ(usage.call_logs[1].project_path, "plain+name");
  std::uint64_t total = 0;
  for (const auto& d : usage.heatmap) total += d.requests;
  EXPECT_EQ(total, 1u);
}

TEST_F(LocalUsageTest, CompletedTurnsDecideUsageTokens) {
  auto turn = [](const std::string& usage) {
    return R"({"params":{"update":{"sessionUpdate":"turn_completed","usage":)" + usage + "}}}\n";
  };
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {turn(R"({"totalTokens":1000})") + turn(R"({"inputTokens":200,"outputTokens":50})") +
           R"({"update":{"sessionUpdate":"message","text":"turn_completed totalTokens 7"}})"
           "\n",
       1250},
      {turn(R"({"totalTokens":0})"), 0},
      {turn(R"({"inputTokens":0,"outputTokens":0})"), std::nullopt},
      {R"({"update":{"session_update":"turn_completed","token_usage":{"total_tokens":9}}})"
       "\r\n",
       9},
  };
  int n = 0;
  for (const auto& [lines, tokens] : cases) {
    auto dir = standin.root() / ("s" + std::to_string(n++));
    fs::create_directories(dir);
    std::ofstream(dir / "updates.jsonl") << lines;
    EXPECT_EQ(usage_from_updates(standin.root(), dir / "updates.jsonl"), tokens) << lines;
  }
}

TEST_F(LocalUsageTest, SameIdUnderTwoRootsCountsOnce) {
  auto vh = standin.root() / "vh";
  standin.set_env("VORREL_HOME", vh.string());
  session(vh / "sessions" / "p" / "same", R"({"turnCount":2})");
  session(sessions() / "p" / "same", R"({"turnCount":9})");
  auto usage = collect_local_usage();
  ASSERT_EQ(usage.call_logs.size(), 1u);
  EXPECT_EQ(usage.call_logs[0].turns, 2u);
}

TEST_F(LocalUsageTest, KeepsThe40Newest) {
  for (int i = 0; i < 45; ++i) {
    auto dir = session(sessions() / "p" / ("s" + std::to_string(i)), "{}");
    fs::last_write_time(dir / "signals.json", fs::file_time_type::clock::now() - minutes(i));
  }
  auto usage = collect_local_usage();
  ASSERT_EQ(usage.call_logs.size(), 40u);
  EXPECT_EQ(usage.call_logs.front().id, "s0");
  EXPECT_EQ(usage.call_logs.back().id, "s39");
}

TEST(ProjectNameTest, DecodesOnlyWhatIsAnEscape) {
  const std::pair<const char*, const char*> cases[] = {
      {"%2Fa%2Fb+c", "/a/b c"}, {"no+percent", "no+percent"},
      {"bad%zz", "bad%zz"},     {"end%4", "end%4"},
      {"%ff", "%ff"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_project_name(in), out) << in;
}

}  // namespace
}  // namespace vorrel::account
