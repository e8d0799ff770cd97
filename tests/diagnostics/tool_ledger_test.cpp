// The tool ledger file: one compact line per entry, appended, and kept within its size budget.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/time.hpp"
#include "diagnostics/diagnostics_commands.hpp"
#include "diagnostics/tool_ledger.hpp"
#include "settings/file.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::audit_ledger {
namespace {

namespace events = session_manager::events;

// The ledger's line writer is the file's fast path; the page's entry must read the same text.
TEST(LedgerEntryRecord, LineWriterAndRecordWriteTheSameText) {
  // The entries cover fields left out, text that needs JSON escaping (a quote, a newline, a
  // control byte) beside a non-ASCII letter, and fields that are present but empty. A change to
  // key order, escaping or the handling of absent fields in one writer but not the other breaks
  // the comparison.
  const events::ToolLedgerEntry cases[] = {
      {.ts = "2026-01-02T03:04:05.678Z", .tool_name = "Read", .event = "tool_call"},
      {.ts = "t",
       .session_id = "s-1",
       .project_path = "/p/\"q\"",
       .tool_name = "Bash",
       .event = "permission",
       .permission = "allow_once",
       .outcome = "ok",
       .summary = "line\nnext \u00e9 \x01"},
      {.ts = "t", .tool_name = "", .event = "", .summary = ""},
  };
  for (const auto& e : cases)
    EXPECT_EQ(core::records::to_json(e).dump(), events::ledger_line_json(e)) << e.tool_name;
}

// Gives each test a ledger below the data root of its fixture. The append functions take no path
// and find the file themselves, while rotate and prune_by_retention are handed ledger().
class ToolLedgerFile : public store::testing::DataRootTest {
 protected:
  // Must name the same file that append writes to, or lines() would find nothing to read.
  std::filesystem::path ledger() const { return root() / "audit" / "tool_ledger.jsonl"; }
  // A missing file yields an empty vector. Blank lines count as entries here, so the size checks
  // also notice blank lines left in the file.
  std::vector<std::string> lines() const {
    std::ifstream in(ledger());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Replaces the file with numbered lines padded with dots, so a test can tell which ones
  // survived. The width leaves out the newline: 1100 gives 1101 bytes on disk. Binary mode keeps
  // the newline at one byte on every platform, which the size sums rely on.
  void write_lines(std::size_t count, std::size_t width, bool blank_between = false) {
    std::filesystem::create_directories(ledger().parent_path());
    std::ofstream out(ledger(), std::ios::binary);
    for (std::size_t i = 0; i < count; ++i) {
      auto text = std::to_string(i);
      out << text << std::string(width > text.size() ? width - text.size() : 0, '.') << "\n";
      if (blank_between) out << "  \n";
    }
  }
};

TEST_F(ToolLedgerFile, AppendsOneLinePerEntryWithSecretsMasked) {
  // No project path is given, so the first line also shows how an absent field is written.
  auto entry = events::build_tool_ledger_entry("s1", std::nullopt, "Bash", "tool_start",
                                               std::nullopt, std::nullopt,
                                               "curl -H 'Authorization: Bearer abcdefghijklmnop'");
  ASSERT_TRUE(try_append(entry));
  ASSERT_TRUE(try_append(events::build_tool_ledger_entry("s1", "/p", "Bash", "tool_end",
                                                         std::nullopt, "ok", std::nullopt)));
  const auto written = lines();
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0].find("abcdefghijklmnop"), std::string::npos);
  EXPECT_TRUE(written[0].starts_with(R"({"ts":")"));
  // The keys are matched as neighbours: toolName directly after sessionId proves that an absent
  // projectPath is left out rather than written as null.
  EXPECT_NE(written[0].find(R"("sessionId":"s1","toolName":"Bash","event":"tool_start")"),
            std::string::npos);
  // The closing brace right after outcome shows that the absent summary leaves no key behind.
  EXPECT_NE(written[1].find(R"("projectPath":"/p","toolName":"Bash","event":"tool_end",)"
                            R"("outcome":"ok"})"),
            std::string::npos);
}

// The number of non-blank lines decides how many stay. 1000 lines are halved to 500, 5000 are cut
// to the newest 4000 (numbers 1000 to 4999), 2001 all stay, and a single oversized line halves to
// none.
TEST_F(ToolLedgerFile, RotationKeepsTheNewestLines) {
  struct Case {
    std::size_t lines;
    bool blanks;
    std::size_t kept;
    std::string first_kept;
  };
  // Every line is 1100 bytes, so 2000 of them are over the 2 MiB budget.
  const Case cases[] = {{1000, true, 500, "500"},
                        {2001, false, 2001, "0"},
                        {5000, false, 4000, "1000"},
                        {1, false, 0, ""}};
  for (const auto& c : cases) {
    // The single line is 3 MiB wide because one line of 1100 bytes would be far below the budget.
    write_lines(c.lines, c.lines == 1 ? 3 * 1024 * 1024 : 1100, c.blanks);
    // 1000 lines of 1101 bytes plus 3 bytes for each blank one make 1,104,000 bytes, below the
    // 2,097,152 of 2 MiB. The padding adds 1,048,587 and takes the file to 2,152,587.
    if (c.lines == 1000) {
      // Pad past the budget with blank lines only, which never survive a rotation.
      std::ofstream(ledger(), std::ios::app) << std::string(1024 * 1024 + 10, ' ') << "\n";
    }
    auto kept = rotate(ledger());
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, c.kept) << c.lines;
    const auto now = lines();
    ASSERT_EQ(now.size(), c.kept) << c.lines;
    // The dot after the number stops 500 from matching a longer number such as 5000. An emptied
    // file has no front line to look at.
    if (c.kept) {
      EXPECT_TRUE(now.front().starts_with(c.first_kept + ".")) << c.lines;
    }
  }
}

TEST_F(ToolLedgerFile, AppendRotatesOnlyPastTheBudget) {
  auto entry = events::build_tool_ledger_entry("s", std::nullopt, "t", "tool_start", std::nullopt,
                                               std::nullopt, std::nullopt);
  // The added 1 is the newline that follows the entry in the file.
  const auto line_size = events::ledger_line_json(entry).size() + 1;
  // Fill so that the next append ends exactly at the budget: no rotation.
  std::filesystem::create_directories(ledger().parent_path());
  {
    // The surrounding block closes this stream, so the filler is on disk before try_append runs.
    std::ofstream out(ledger(), std::ios::binary);
    // Pieces of at most 2000 bytes, newline included, add up to the exact remainder: 4500 would
    // become 2000, 2000 and 500. Many short lines are needed because rotation drops whole lines.
    std::size_t filler = kSizeBudgetBytes - line_size;
    while (filler > 0) {
      std::size_t n = std::min<std::size_t>(filler, 2000);
      out << std::string(n - 1, 'x') << "\n";
      filler -= n;
    }
  }
  ASSERT_TRUE(try_append(entry));
  EXPECT_EQ(std::filesystem::file_size(ledger()), kSizeBudgetBytes);
  // The file is already full, so this append goes past the budget. About a thousand lines are
  // halved, and the 2000 bytes of slack allow for one filler line.
  ASSERT_TRUE(try_append(entry));
  EXPECT_LT(std::filesystem::file_size(ledger()), kSizeBudgetBytes / 2 + 2000);
}

// Four threads write 50 entries each. The count of 200 catches lost lines, and parsing every line
// as JSON catches lines that were spliced together.
TEST_F(ToolLedgerFile, ConcurrentAppendsNeverInterleave) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      // The summary is 300 copies of one letter per thread, a to d, which makes the lines long.
      // The thread number is captured by value because the loop variable changes while the threads
      // run.
      for (int i = 0; i < 50; ++i)
        append(events::build_tool_ledger_entry("s" + std::to_string(t), std::nullopt, "tool",
                                               "tool_start", std::nullopt, std::nullopt,
                                               std::string(300, 'a' + t)));
    });
  for (auto& th : threads) th.join();
  const auto written = lines();
  ASSERT_EQ(written.size(), 200u);
  for (const auto& line : written) EXPECT_TRUE(nlohmann::json::accept(line)) << line;
}

TEST_F(ToolLedgerFile, TheSessionSinkWritesTheFile) {
  // append itself is passed as the sink, so this covers the way from a lifecycle event to the
  // file. A "failed" status is stored as a tool_end event with the outcome err.
  events::record_tool_lifecycle(&append, "s", std::nullopt, "Edit", "failed", "x", false, false);
  const auto written = lines();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_NE(written[0].find(R"("event":"tool_end","outcome":"err","summary":"x"})"),
            std::string::npos);
}

TEST(ToolLedgerLine, ParsesCurrentAndLegacyLines) {
  // An entry of nullopt means that parse_line must reject the line.
  struct Case {
    const char* line;
    std::optional<ToolLedgerEntry> entry;
  };
  // Both spellings of a key are read, but toolName decides when it is present: a blank one gives
  // "unknown" even though tool_name holds text. A missing, blank or non-text event rejects the
  // whole line.
  const Case cases[] = {
      {R"({"ts":" 2025-01-02T03:04:05.678Z ","tool_name":"Bash","event":" tool_end ",)"
       R"("outcome":"ok","session_id":"s"})",
       ToolLedgerEntry{.ts = "2025-01-02T03:04:05.678Z",
                       .session_id = "s",
                       .tool_name = "Bash",
                       .event = "tool_end",
                       .outcome = "ok"}},
      {R"({"ts":"x","toolName":"  ","tool_name":"ignored","event":"permission",)"
       R"("summary":"password=hunter22"})",
       ToolLedgerEntry{.ts = "x",
                       .tool_name = "unknown",
                       .event = "permission",
                       .summary = "password=[REDACTED]"}},
      // Any event text is an entry: trimmed, redacted and cut like the other fields.
      {R"({"ts":"x","toolName":"t","event":" permission_asked "})",
       ToolLedgerEntry{.ts = "x", .tool_name = "t", .event = "permission_asked"}},
      {R"({"ts":"x","toolName":"t","event":"TOOL_END"})",
       ToolLedgerEntry{.ts = "x", .tool_name = "t", .event = "TOOL_END"}},
      {R"({"ts":"x","toolName":"t","event":"token=hunter22secret"})",
       ToolLedgerEntry{.ts = "x", .tool_name = "t", .event = "token=[REDACTED]"}},
      {R"({"ts":"x","toolName":"t","event":"  "})", std::nullopt},
      {R"({"ts":"x","toolName":"t","event":7})", std::nullopt},
      {R"({"ts":"x","toolName":"t"})", std::nullopt},
      {R"(["not an object"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_line(c.line), c.entry) << c.line;
  // A missing ts does not reject the line; it gets a non-empty value instead. A missing tool name
  // does not reject it either.
  EXPECT_FALSE(parse_line(R"({"event":"tool_start"})")->ts.empty());
}

TEST_F(ToolLedgerFile, RetentionDropsOldAndUnreadableLines) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  // Writes the legacy tool_name key on purpose, so a rewritten line can be told from an untouched
  // one.
  auto line_at = [](system_clock::time_point t) {
    return R"({"ts":")" + core::time::rfc3339(t) + R"(","tool_name":"old","event":"tool_start"})";
  };
  auto settings = store::load_settings();
  // The setting is saved because retention_days() reads it back, and the append at the end of this
  // test depends on it as well.
  settings.audit_ledger_retention_days = 30;
  ASSERT_TRUE(store::save_settings(settings));
  // The 31-day line and the "not json" line are the two that count as dropped. The 29-day line
  // stays, and so does the entry whose ts is no date, since its age cannot be told. The empty line
  // disappears without being counted.
  write_file(ledger(), line_at(now - days(31)) + "\n" + line_at(now - days(29)) + "\n" +
                           R"({"ts":"someday","toolName":"keep","event":"tool_end"})" +
                           "\nnot json\n\n");
  EXPECT_EQ(retention_days(), 30u);
  auto dropped = prune_by_retention(ledger(), retention_days());
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_EQ(*dropped, 2u);
  auto kept = lines();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_NE(kept[0].find(R"("toolName":"old")"), std::string::npos);  // legacy key rewritten
  EXPECT_NE(kept[1].find(R"("toolName":"keep")"), std::string::npos);

  // Nothing to drop: the file is left as it is, legacy keys included.
  write_file(ledger(), line_at(now) + "\n");
  EXPECT_EQ(*prune_by_retention(ledger(), 30), 0u);
  ASSERT_FALSE(lines().empty());
  EXPECT_NE(lines()[0].find("tool_name"), std::string::npos);
  // Only 7, 30 and 90 prune at all.
  write_file(ledger(), line_at(now - days(400)) + "\n");
  EXPECT_EQ(*prune_by_retention(ledger(), 14), 0u);
  EXPECT_EQ(lines().size(), 1u);
  // An append prunes too while retention is on.
  ASSERT_TRUE(try_append(session_manager::events::build_tool_ledger_entry(
      "s", std::nullopt, "new", "tool_start", std::nullopt, std::nullopt, std::nullopt)));
  // The saved setting is still 30 days, so the append removed the 400-day line that the call with
  // 14 had left alone.
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_NE(lines()[0].find(R"("toolName":"new")"), std::string::npos);
}

}  // namespace
}  // namespace vorrel::audit_ledger
