/*
 * Tests the turn lease, a small JSON file for each session that records the turn in progress and
 * the tool call waiting for permission. The first tests fix the exact text that save() writes and
 * what load() accepts. The others follow a lease from begin() through update_pending() and
 * mark_interrupted() to clear(), reading the file back after the steps because the file is the
 * state these functions share. The rest cover how the file is replaced, where a long command is
 * cut, and what happens when the lease cannot be written.
 */
#include "session_manager/registry/lease.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "core/fs.hpp"
#include "core/logging.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::turn_lease {
namespace {

class TurnLeaseTest : public store::testing::DataRootTest {
 protected:
  // Spelled out here and not taken from the lease code, so a change of the file's place on disk
  // fails the tests.
  std::filesystem::path file(const std::string& id) const {
    return root() / "sessions" / id / "turn_lease.json";
  }
};

TEST_F(TurnLeaseTest, FileFormatIsExact) {
  TurnLease lease{1,
                  Status::Interrupted,
                  "s1",
                  "agent-1",
                  std::nullopt,
                  "2024-01-01T00:00:00+00:00",
                  "2024-01-01T00:00:02+00:00",
                  "permission_prompt",
                  true,
                  PendingTool{"call-1", "bash", "Run \"ls\"", "ls -la"}};
  ASSERT_TRUE(save(lease));
  // Compared as text, so the order of keys, the indent and the lack of a final newline all count.
  // An absent turn id is written as null and not left out.
  EXPECT_EQ(read_file(file("s1")),
            "{\n"
            "  \"schema\": 1,\n"
            "  \"status\": \"interrupted\",\n"
            "  \"sessionId\": \"s1\",\n"
            "  \"agentSessionId\": \"agent-1\",\n"
            "  \"turnId\": null,\n"
            "  \"startedAt\": \"2024-01-01T00:00:00+00:00\",\n"
            "  \"updatedAt\": \"2024-01-01T00:00:02+00:00\",\n"
            "  \"phase\": \"permission_prompt\",\n"
            "  \"permissionPending\": true,\n"
            "  \"pendingTool\": {\n"
            "    \"toolCallId\": \"call-1\",\n"
            "    \"toolName\": \"bash\",\n"
            "    \"title\": \"Run \\\"ls\\\"\",\n"
            "    \"command\": \"ls -la\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(load("s1"), lease);
}

TEST_F(TurnLeaseTest, ReaderRejectsWhatIsNotALease) {
  // Holds the required fields except the status, without braces, so that each case can add its own
  // ending.
  const std::string base =
      R"("schema":1,"sessionId":"s","startedAt":"a","updatedAt":"b","phase":"streaming","permissionPending":false)";
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"{" + base + R"(,"status":"active"})", true},
      {"{" + base + R"(,"status":"active","unknown":1,"pendingTool":null,"turnId":null})", true},
      {"{" + base + R"(,"status":"paused"})", false},
      {"{" + base + R"(,"status":"active","status":"active"})", false},
      {"{" + base + R"(,"status":"active"} x)", false},
      {"{" + base + R"(,"status":"active","pendingTool":{"toolName":"x"}})", false},
      {"{" + base + R"(,"status":"active","turnId":5})", false},
      {R"({"status":"active"})", false},
      {"{" + base + ",\"status\":\"active\",\"phase\":\"\xff\"}", false},
  };
  for (const auto& c : cases) {
    write_file(file("s"), c.text);
    EXPECT_EQ(load("s").has_value(), c.valid) << c.text;
  }
  EXPECT_FALSE(load("missing").has_value());
}

TEST_F(TurnLeaseTest, LifecycleFromBeginThroughPermissionToInterrupted) {
  begin("s2", "agent-9", "turn-1");
  auto started = load("s2");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status, Status::Active);
  EXPECT_EQ(started->phase, "streaming");
  EXPECT_FALSE(started->pending_tool);

  // One character over the limit, so the stored command must come back shorter than the one given.
  update_pending("s2", PendingTool{"c1", "bash", "", std::string(2001, 'x')});
  auto waiting = load("s2");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->phase, "permission_prompt");
  EXPECT_TRUE(waiting->permission_pending);
  // Noting a pending tool updates the existing lease: the start time and the turn id from begin()
  // are kept.
  EXPECT_EQ(waiting->started_at, started->started_at);
  EXPECT_EQ(waiting->turn_id, "turn-1");
  EXPECT_EQ(waiting->pending_tool->command.size(), kMaxCommandChars) << "commands are cut";

  update_pending("s2", std::nullopt);
  EXPECT_EQ(load("s2")->pending_tool->tool_call_id, "c1") << "an absent tool keeps the old one";

  auto interrupted = mark_interrupted("s2");
  ASSERT_TRUE(interrupted);
  EXPECT_EQ(load("s2")->status, Status::Interrupted);
  EXPECT_EQ(load("s2")->pending_tool, waiting->pending_tool);

  // Clearing deletes the file, and marking a session that has no lease returns nothing and does
  // not create one.
  clear("s2");
  EXPECT_FALSE(std::filesystem::exists(file("s2")));
  EXPECT_FALSE(mark_interrupted("s2"));
}

// The lease is the trace a dead app leaves for its next start: a rename leaves it whole across
// that death without waiting for the disk, which every turn would pay for.
TEST_F(TurnLeaseTest, WritesReplaceTheFileWholeWithoutWaitingForTheDisk) {
  // Static so that the lambda below can count without a capture. It keeps its value if the test
  // runs again in the same process, hence the reset.
  static std::atomic<int> syncs;
  syncs = 0;
  // Puts the previous sync call back when the test ends, also when a failed ASSERT returns early,
  // so later tests do not run with the counter.
  struct CountedSyncs {
    core::fs::SyncCall previous = core::fs::set_sync_call_for_tests([](int) {
      ++syncs;
      return 0;
    });
    ~CountedSyncs() { core::fs::set_sync_call_for_tests(previous); }
  } counted;
  begin("s5", "agent-1", "turn-1");
  update_pending("s5", PendingTool{"c1", "bash", "", "ls"});
  mark_interrupted("s5");
  // Three writes have been made by now, and none of them may ask for a sync.
  EXPECT_EQ(syncs, 0);
  auto lease = load("s5");
  ASSERT_TRUE(lease);
  EXPECT_EQ(lease->status, Status::Interrupted);
  EXPECT_EQ(lease->turn_id, "turn-1");
  EXPECT_EQ(lease->pending_tool->command, "ls");
  // Lists the session's folder, where a leftover temporary file would show up as a second name.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(file("s5").parent_path()))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"turn_lease.json"}) << "no temporary file is left";
}

TEST_F(TurnLeaseTest, CommandCutCountsCharactersNotBytes) {
  std::string exact;
  // This letter takes two bytes in UTF-8, so 2000 of them are 4000 bytes. A cut that counted bytes
  // would keep only half.
  for (std::size_t i = 0; i < kMaxCommandChars; ++i) exact += "é";
  // No begin() came before this for s3, so update_pending() also has to create a lease where there
  // is none.
  update_pending("s3", PendingTool{"c", "t", "", exact + "é"});
  EXPECT_EQ(load("s3")->pending_tool->command, exact);
  update_pending("s3", PendingTool{"c", "t", "", exact});
  EXPECT_EQ(load("s3")->pending_tool->command, exact) << "exactly 2000 characters stay whole";
}

TEST_F(TurnLeaseTest, BeginFailureIsAWarningNotAnError) {
  // A plain file takes the place of the session's folder, so the lease cannot be written under it.
  write_file(root() / "sessions" / "s4", "a file where the folder belongs");
  logging::Capture capture;
  begin("s4", std::nullopt, "t");
  bool warned = false;
  // The warning must name the session in its single field, so the log shows whose lease is
  // missing.
  for (const auto& r : capture.records())
    warned |= r.message.starts_with("turn lease begin failed: ") && r.fields.size() == 1 &&
              r.fields[0].value == "s4";
  EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace vorrel::turn_lease
