/*
 * Drives the host's run record, logs/host_runtime.json in the fixture's data root, through its
 * save, load, start, heartbeat and shutdown calls, and checks the files and log messages they
 * leave. The record on disk ties these calls together: a start judges the one it finds, reports it
 * if it is valid and its shutdown flag is unset, then puts its own in its place, while a heartbeat
 * or a shutdown changes a record already there.
 */
#include "app/host_runtime.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "session_manager/registry/lease.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::host_runtime {
namespace {

class HostRuntimeTest : public store::testing::DataRootTest {
 protected:
  std::filesystem::path logs() const { return root() / "logs"; }

  void write_record(const std::string& json) { write_file(logs() / "host_runtime.json", json); }

  // An ASSERT macro returns only from the function it stands in, so a failed save here marks the
  // test as failed while the caller runs on.
  void write_lease(const std::string& session, turn_lease::Status status) {
    turn_lease::TurnLease lease;
    lease.status = status;
    lease.session_id = session;
    lease.started_at = lease.updated_at = "2024-01-01T00:00:00+00:00";
    lease.phase = "streaming";
    ASSERT_TRUE(turn_lease::save(lease));
  }

  // A valid record whose shutdown flag is false, so a start takes it for a run that broke off.
  // Another test makes a clean one from it by searching for the flag's exact text, single space
  // included; with another layout the search finds nothing and the replace throws.
  static constexpr const char* kPrevious = R"({
  "schema": 1,
  "pid": 4242,
  "startedAt": "2024-05-01T10:00:00.5+00:00",
  "heartbeatAt": "2024-05-01T10:30:00+00:00",
  "shutdown": false,
  "appVersion": "0.2.30",
  "os": "linux"
})";
};

TEST_F(HostRuntimeTest, WritesTheRecordWithItsKeyOrderAndNoFinalNewline) {
  HostRuntime r{1,        77,     "2024-01-01T00:00:00+00:00", "2024-01-01T00:00:01+00:00", true,
                "0.2.33", "linux"};
  ASSERT_TRUE(save(r));
  EXPECT_EQ(read_file(logs() / "host_runtime.json"),
            "{\n  \"schema\": 1,\n  \"pid\": 77,\n  \"startedAt\": \"2024-01-01T00:00:00+00:00\",\n"
            "  \"heartbeatAt\": \"2024-01-01T00:00:01+00:00\",\n  \"shutdown\": true,\n"
            "  \"appVersion\": \"0.2.33\",\n  \"os\": \"linux\"\n}");
  auto back = load();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pid, 77u);
  EXPECT_TRUE(back->shutdown);
}

TEST_F(HostRuntimeTest, InvalidRecordsCountAsAbsent) {
  // Each text spoils one thing: nothing at all, an object cut short, no os, a pid given as a
  // string, a negative pid, and a sound object with more text after it.
  const char* cases[] = {
      "",
      "{",
      R"({"schema":1,"pid":1,"startedAt":"a","heartbeatAt":"b","shutdown":false,"appVersion":"v"})",
      R"({"schema":1,"pid":"1","startedAt":"a","heartbeatAt":"b","shutdown":false,"appVersion":"v","os":"x"})",
      R"({"schema":1,"pid":-1,"startedAt":"a","heartbeatAt":"b","shutdown":false,"appVersion":"v","os":"x"})",
      R"({"schema":1,"pid":1,"startedAt":"a","heartbeatAt":"b","shutdown":false,"appVersion":"v","os":"x"} trailing)",
  };
  for (const char* text : cases) {
    write_record(text);
    EXPECT_FALSE(load().has_value()) << text;
  }
  write_record(
      R"({"schema":9,"pid":1,"startedAt":"a","heartbeatAt":"b","shutdown":false,"appVersion":"v","os":"x","extra":1})");
  EXPECT_TRUE(load().has_value()) << "extra keys and any schema are accepted";
}

TEST_F(HostRuntimeTest, UncleanPreviousExitIsReportedWithItsDirtySessions) {
  write_record(kPrevious);
  write_lease("sess-a", turn_lease::Status::Active);
  write_lease("sess-b", turn_lease::Status::Active);
  // Two active leases are the whole expected count; the interrupted one, the folder without a
  // lease and the plain file must be passed over without stopping the search.
  write_lease("sess-interrupted", turn_lease::Status::Interrupted);
  std::filesystem::create_directories(root() / "sessions" / "no-lease");
  write_file(root() / "sessions" / "plain-file", "x");

  logging::Capture capture;
  record_startup();

  auto warning = capture.find("previous host process did not shut down cleanly");
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->target, "vorrel_app::host_runtime");
  ASSERT_EQ(warning->fields.size(), 2u);
  EXPECT_EQ(warning->fields[0].name, "pid");
  EXPECT_EQ(warning->fields[0].value, "4242");
  EXPECT_EQ(warning->fields[1].value, "2");

  auto line = read_file(logs() / "unclean-restart.log");
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  auto parsed = core::json::parse(line);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["previousPid"], 4242);
  EXPECT_EQ((*parsed)["startedAt"], "2024-05-01T10:00:00.5+00:00") << "copied unchanged";
  EXPECT_EQ((*parsed)["heartbeatAt"], "2024-05-01T10:30:00+00:00");
  auto ids = (*parsed)["dirtyLeaseSessionIds"].get<std::vector<std::string>>();
  // Sorted first, since a folder listing promises no order and the test asks for none.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"sess-a", "sess-b"}));
  EXPECT_EQ(line.find(": "), std::string::npos) << "the line is compact";

  auto now = load();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_FALSE(now->shutdown);
  EXPECT_EQ(now->started_at, now->heartbeat_at);
}

TEST_F(HostRuntimeTest, CleanOrMissingOrInvalidPreviousRecordReportsNothing) {
  std::string clean = kPrevious;
  // 17 is the length of the searched text: 10 for the quoted name, 2 for colon and blank, 5 for
  // false.
  clean.replace(clean.find("\"shutdown\": false"), 17, "\"shutdown\": true");
  std::string no_os =
      R"({"schema":1,"pid":4242,"startedAt":"a","heartbeatAt":"b","shutdown":false,"appVersion":"v"})";
  // The record without os says shutdown false as well, yet gives no warning, because an invalid
  // record counts as absent.
  for (const std::optional<std::string>& previous :
       {std::optional<std::string>(), std::optional(clean), std::optional(no_os)}) {
    std::filesystem::remove_all(logs());
    if (previous) write_record(*previous);
    logging::Capture capture;
    record_startup();
    EXPECT_EQ(capture.count("previous host process did not shut down cleanly"), 0u);
    EXPECT_FALSE(std::filesystem::exists(logs() / "unclean-restart.log"));
    EXPECT_TRUE(load().has_value());
  }
}

TEST_F(HostRuntimeTest, UnwritableLogFilesGiveBothWarningsAndStartupGoesOn) {
  // A folder where the log belongs, and a sync that fails, make both writes fail, for root too.
  write_record(kPrevious);
  std::filesystem::create_directories(logs() / "unclean-restart.log");
  logging::Capture capture;
  // The call that was in place is kept and put back straight after the start, so the failure
  // covers record_startup alone.
  const auto previous_sync = core::fs::set_sync_call_for_tests([](int) {
    errno = EIO;
    return -1;
  });
  record_startup();
  core::fs::set_sync_call_for_tests(previous_sync);
  EXPECT_EQ(capture.count("previous host process did not shut down cleanly"), 1u);
  bool unclean_failed = false, write_failed = false;
  for (const auto& r : capture.records()) {
    unclean_failed |= r.message.starts_with("unclean-restart log write failed: ");
    write_failed |= r.message.starts_with("host_runtime write failed: ");
  }
  EXPECT_TRUE(unclean_failed);
  EXPECT_TRUE(write_failed);
  EXPECT_EQ(load()->pid, 4242u) << "the previous record is left as it was";
}

TEST_F(HostRuntimeTest, HeartbeatAndShutdownRewriteOnlyAnExistingRecord) {
  touch_heartbeat();
  mark_shutdown();
  EXPECT_FALSE(std::filesystem::exists(logs() / "host_runtime.json"));
  write_record(kPrevious);
  touch_heartbeat();
  auto beat = load();
  ASSERT_TRUE(beat);
  EXPECT_NE(beat->heartbeat_at, "2024-05-01T10:30:00+00:00");
  EXPECT_FALSE(beat->shutdown);
  mark_shutdown();
  touch_heartbeat();  // a late tick after the exit write keeps the shutdown flag
  auto done = load();
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->shutdown);
  // The planted pid is still there: heartbeat and shutdown rewrite the record they find and do not
  // put in their own process's.
  EXPECT_EQ(done->pid, 4242u);
}

}  // namespace
}  // namespace vorrel::host_runtime
