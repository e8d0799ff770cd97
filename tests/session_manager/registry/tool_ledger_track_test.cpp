// Tool ledger entries as the session layer builds them, the open/finished tracking that decides
// when starts and ends are written, and the table of open permission requests.
#include <gtest/gtest.h>

#include <vector>

#include "core/clock.hpp"
#include "session_manager/registry/tool_ledger_track.hpp"

namespace vorrel::session_manager::events {
namespace {

// The sink keeps what it is handed instead of writing it anywhere, so a test can check both that
// an entry was made and that none was. Tests that loop over cases clear the entries before each
// one.
class LedgerCapture : public ::testing::Test {
 protected:
  std::vector<ToolLedgerEntry> entries;
  const ToolLedgerSink sink = [this](const ToolLedgerEntry& e) { entries.push_back(e); };
};

TEST(ToolLedgerEntry, FieldsAreCleanedCappedAndRedacted) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  };
  // Control characters are removed before the cap is applied: the two carriage returns cost
  // nothing, and 150 plus 90 letters fill the 240.
  const std::string cr_text = std::string(150, 'a') + "\r\r" + std::string(150, 'b');
  // Tabs and line breaks inside the text survive the cleaning, while blanks at the ends and other
  // control characters go. A redacted value runs to the next blank, so the quote that closes the
  // header goes with the token, and "next" after the password stays.
  const Case cases[] = {
      {cr_text, 240, std::string(150, 'a') + std::string(90, 'b')},
      {"  \x01\x7f tab\tand\nline \xC2\x85", 120, "tab\tand\nline"},
      // bytes that are no UTF-8 become U+FFFD, and never another character
      {"a\xC3Z \xC0\xAF", 120, "a\xEF\xBF\xBDZ \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"curl -H 'Authorization: Bearer abcdefghijklmnop'", 240,
       "curl -H 'Authorization: Bearer [REDACTED]"},
      {"export API_KEY=sk-abcdefghijklmnopqrstuv", 240, "export API_KEY=[REDACTED]"},
      {"password: hunter22 next", 240, "password: [REDACTED] next"},
  };
  for (const auto& c : cases) EXPECT_EQ(redacted_summary(c.in, c.max), c.out) << c.in;
}

TEST(ToolLedgerEntry, BuildAndLineForm) {
  auto clock = std::make_shared<core::ManualClock>(
      std::chrono::sys_days{std::chrono::year{2026} / 12 / 14} + std::chrono::hours{21} +
      std::chrono::minutes{54} + std::chrono::seconds{13} + std::chrono::milliseconds{123});
  // The clock is shared by the whole process, so the old one is put back at the end. The checks in
  // between are EXPECTs, which do not leave the test early and skip that.
  auto previous = core::set_clock(clock);
  // Blank values count as absent: the empty session id and the blank summary get no key in the
  // line, and a tool name with nothing left after cleaning becomes "unknown".
  auto bare = build_tool_ledger_entry("", std::nullopt, " \x01 ", "tool_start", std::nullopt,
                                      std::nullopt, "  ");
  EXPECT_EQ(ledger_line_json(bare),
            R"({"ts":"2026-12-14T21:54:13.123Z","toolName":"unknown","event":"tool_start"})");
  auto full = build_tool_ledger_entry("s1", "/p", "Bash", "weird\revent", "allow", "ok", "sum");
  EXPECT_EQ(ledger_line_json(full),
            R"({"ts":"2026-12-14T21:54:13.123Z","sessionId":"s1","projectPath":"/p",)"
            R"("toolName":"Bash","event":"weirdevent","permission":"allow","outcome":"ok",)"
            R"("summary":"sum"})");
  core::set_clock(previous);
}

TEST_F(LedgerCapture, LifecycleWritesOneStartAndOneEnd) {
  ToolCallTracking tracking;
  struct Step {
    const char* status;
    const char* expect_event;  // nullptr: nothing written
    const char* outcome;
  };
  const Step steps[] = {
      {"pending", "tool_start", nullptr}, {"in_progress", nullptr, nullptr},
      {"completed", "tool_end", "ok"},    {"completed", nullptr, nullptr},
      {"in_progress", nullptr, nullptr},  // does not reopen a finished call
  };
  for (const auto& step : steps) {
    entries.clear();
    // Read before track_tool_call, which itself adds the id on a final status. Read afterwards,
    // the first "completed" would look finished already, just like its repeat.
    const bool finished = tracking.finished_tool_ids.contains("c1");
    const bool opened = track_tool_call(tracking, "c1", step.status);
    // An empty tool name is written as "tool" here, not as the "unknown" that the entry builder
    // gives.
    record_tool_lifecycle(sink, "s", std::nullopt, "", step.status, "headline", opened, finished);
    if (!step.expect_event) {
      EXPECT_TRUE(entries.empty()) << step.status;
      continue;
    }
    ASSERT_EQ(entries.size(), 1u) << step.status;
    EXPECT_EQ(entries[0].event, step.expect_event);
    EXPECT_EQ(entries[0].tool_name, "tool");
    // The null outcome has to become an empty optional first, because a std::string must not be
    // built from a null pointer.
    EXPECT_EQ(entries[0].outcome,
              step.outcome ? std::optional<std::string>(step.outcome) : std::nullopt);
  }
  EXPECT_TRUE(tracking.open_tool_ids.empty());
  EXPECT_TRUE(tracking.tool_started_at.empty());
}

// Letter case does not matter, and a final status writes its end even if no start was seen: both
// flags are false here. Final statuses other than the two spellings of completion count as errors.
TEST_F(LedgerCapture, OutcomeOfFinalStatuses) {
  struct Case {
    const char* status;
    const char* outcome;
  };
  const Case cases[] = {{"Completed", "ok"}, {"complete", "ok"},   {"failed", "err"},
                        {"ERROR", "err"},    {"cancelled", "err"}, {"rejected", "err"}};
  for (const auto& c : cases) {
    entries.clear();
    record_tool_lifecycle(sink, "s", "/p", "Edit", c.status, std::nullopt, false, false);
    ASSERT_EQ(entries.size(), 1u) << c.status;
    EXPECT_EQ(entries[0].event, "tool_end");
    EXPECT_EQ(entries[0].outcome, c.outcome) << c.status;
  }
  EXPECT_FALSE(is_final_tool_status(""));
  EXPECT_FALSE(is_final_tool_status("pending"));
}

TEST(ToolTracking, RefreshesTheStartTimeAndMarksFinished) {
  auto clock = std::make_shared<core::ManualClock>();
  auto previous = core::set_clock(clock);
  ToolCallTracking t;
  EXPECT_TRUE(track_tool_call(t, "a", "pending"));
  // A copy, since the next report overwrites the stored time.
  const auto first = t.tool_started_at.at("a");
  clock->advance(std::chrono::seconds(3));
  EXPECT_FALSE(track_tool_call(t, "a", "in_progress"));
  EXPECT_EQ(t.tool_started_at.at("a") - first, std::chrono::seconds(3));
  // The result is true when a call is opened and also when an open one ends. A mere progress
  // report gives false, and so does "b", which ends without ever having been open.
  EXPECT_TRUE(track_tool_call(t, "a", "failed"));
  EXPECT_FALSE(track_tool_call(t, "b", "completed"));  // first event already final
  // An empty id is ignored; otherwise it would turn up in the finished set below.
  mark_tool_finished(t, "");
  track_tool_call(t, "c", "pending");
  mark_tool_finished(t, "c");
  EXPECT_TRUE(t.open_tool_ids.empty());
  EXPECT_EQ(t.finished_tool_ids, (std::set<std::string>{"a", "b", "c"}));
  core::set_clock(previous);
}

// The bound is checked before a request goes in: at 512 the 513th is still accepted, but the next
// new one finds 513 and clears the table first. Taking request 3 makes room for 600, so it is 601
// that starts the table afresh.
TEST(OpenPermissionRequests, AreTakenOnceAndBounded) {
  OpenPermissionRequests open;
  for (std::uint64_t id = 1; id <= 513; ++id)
    open.remember(id, open_permission_request("Bash", "run " + std::to_string(id)));
  EXPECT_EQ(open.size(), 513u);
  auto third = open.take(3);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->tool_name, "Bash");
  EXPECT_EQ(third->summary, "run 3");
  EXPECT_EQ(open.take(3), std::nullopt);  // an answer is booked once
  open.remember(
      4, open_permission_request("Edit", "again"));  // a repeated id keeps the newest request
  open.remember(600, open_permission_request("Read", "x"));
  EXPECT_EQ(open.size(), 513u);
  open.remember(601,
                open_permission_request("\x01", ""));  // past the bound the table starts afresh
  EXPECT_EQ(open.size(), 1u);
  auto latest = open.take(601);
  ASSERT_TRUE(latest);
  // The name was a lone control character and the summary empty, so cleaning leaves the fallback
  // name and no summary.
  EXPECT_EQ(latest->tool_name, "unknown");
  EXPECT_EQ(latest->summary, std::nullopt);
  open.remember(7, open_permission_request("Bash", "x"));
  open.clear();
  EXPECT_EQ(open.size(), 0u);
}

}  // namespace
}  // namespace vorrel::session_manager::events
