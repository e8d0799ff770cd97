/*
 * Runs the sessions index against a real file in a temporary data root and checks both the rows it
 * loads and the bytes it leaves on disk. Most tests seed the index by writing its JSON text, make
 * one or more changes, then read back through `load_sessions_index`. The two views can differ: a
 * change to a known row shows in a load at once, but reaches the index file only with a later full
 * write. The clock, the quarantine notice and the rows held in memory are process-wide, so the
 * fixture resets the first two around each test.
 */
#include "store/sessions_index.hpp"

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/time.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"
#include "store/journal.hpp"
#include "store/sessions_index_book.hpp"
#include "store/sessions_index_patch.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::store {
namespace {

namespace fs = std::filesystem;
using core::json::Json;
using namespace std::chrono_literals;

// The text has to be a valid RFC 3339 time, since the parsed result is dereferenced without a
// test.
TimePoint at(const char* text) {
  return *core::time::parse_rfc3339(text);
}

// Rows made here share their title and creation time, so only `updated` and `pinned` can decide
// where they land in the list.
SessionMeta row(std::string id, const char* updated, bool pinned = false) {
  SessionMeta r;
  r.id = std::move(id);
  r.title = "t";
  r.created_at = at("2024-01-01T00:00:00Z");
  r.updated_at = at(updated);
  r.pinned = pinned;
  return r;
}

// Keeps the order of the rows, so comparing its result checks the list order as well as which rows
// are there.
std::vector<std::string> ids(const std::vector<SessionMeta>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

class SessionsIndexTest : public testing::DataRootTest {
 protected:
  // The base goes first because it creates the data root and ends the process if the store points
  // elsewhere.
  void SetUp() override {
    DataRootTest::SetUp();
    (void)take_quarantine_notice();
    // Time stands still until a test advances it, which makes stamps exact. The half second shows
    // up as `.500Z` in written rows.
    clock_ = std::make_shared<core::ManualClock>(at("2024-03-05T06:07:08.5Z"));
    previous_ = core::set_clock(clock_);
  }
  // The clock outlives the test, so the earlier one is put back for whatever runs next in this
  // process.
  void TearDown() override {
    core::set_clock(previous_);
    DataRootTest::TearDown();
  }
  fs::path index() const { return root() / "sessions_index.json"; }

  std::shared_ptr<core::ManualClock> clock_;
  std::shared_ptr<const core::Clock> previous_;
};

TEST_F(SessionsIndexTest, CreateOnAFreshRootWritesOneRowAndAnEmptyJournal) {
  EXPECT_TRUE(load_sessions_index().empty());
  // Loading a missing index gives an empty list and must not create the file as a side effect.
  EXPECT_FALSE(fs::exists(index()));

  auto created = create_session(std::nullopt, std::nullopt, false);
  ASSERT_TRUE(created) << created.error();
  ASSERT_EQ(created->id.size(), 36u);
  EXPECT_EQ(created->id[14], '4');  // version 4
  // The UUID variant digit has 10 as its top two bits, which leaves 1000 to 1011: 8, 9, a or b.
  EXPECT_NE(std::string("89ab").find(created->id[19]), std::string::npos);
  // Compared byte for byte, which fixes the key order, the two-space indent and the lack of a
  // final newline. Some unset fields are written as null, while others, such as `effort`, are left
  // out altogether.
  EXPECT_EQ(read_file(index()), "[\n  {\n    \"id\": \"" + created->id +
                                    "\",\n    \"projectId\": null,\n    \"title\": \"New chat\",\n"
                                    "    \"agentSessionId\": null,\n"
                                    "    \"createdAt\": \"2024-03-05T06:07:08.500Z\",\n"
                                    "    \"updatedAt\": \"2024-03-05T06:07:08.500Z\",\n"
                                    "    \"modelId\": null,\n    \"archived\": false,\n"
                                    "    \"pinned\": false,\n    \"scheduled\": false,\n"
                                    "    \"worktreeBranch\": null\n  }\n]");
  EXPECT_EQ(read_file(root() / "sessions" / created->id / "messages.json"), "[]");
  EXPECT_EQ(load_sessions_index(), std::vector<SessionMeta>{*created});
}

// The project id is trimmed before it is judged: blank text and exactly `system:general` both
// become no project. The match is case-sensitive, so `System:General` is kept as an ordinary id.
TEST_F(SessionsIndexTest, CreateNormalisesTheProjectIdAndKeepsTheTitleAsGiven) {
  struct Case {
    std::optional<std::string_view> given;
    std::optional<std::string> stored;
  } cases[] = {
      {"  system:general  ", std::nullopt}, {"   ", std::nullopt},
      {std::nullopt, std::nullopt},         {" p1 ", "p1"},
      {"System:General", "System:General"},
  };
  for (const auto& c : cases) {
    auto created = create_session(c.given, "  spaced  ", true);
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->project_id, c.stored) << c.given.value_or("<none>");
    // Creating keeps the spaces around a title, whereas a rename trims them.
    EXPECT_EQ(created->title, "  spaced  ");
    EXPECT_TRUE(created->scheduled);
  }
  EXPECT_EQ(load_sessions_index().size(), std::size(cases));
}

// `newest` is a single nanosecond later than the ties, so an order that compared whole seconds or
// milliseconds would fail. The tied rows must keep their file order, which needs a stable sort.
TEST_F(SessionsIndexTest, ListOrderIsPinnedFirstThenNewestWithTiesInFileOrder) {
  std::vector<SessionMeta> rows = {
      row("old-unpinned", "2024-01-01T00:00:00Z"),
      row("tie-a", "2024-02-01T00:00:00Z"),
      row("tie-b", "2024-02-01T00:00:00Z"),
      row("newest", "2024-02-01T00:00:00.000000001Z"),
      row("pinned-old", "2020-01-01T00:00:00Z", true),
  };
  write_file(index(), sessions_to_pretty_json(rows));
  EXPECT_EQ(ids(load_sessions_index()),
            (std::vector<std::string>{"pinned-old", "newest", "tie-a", "tie-b", "old-unpinned"}));
}

TEST_F(SessionsIndexTest, RenameTrimsStampsAndReturnsTheStoredRow) {
  write_file(index(), sessions_to_pretty_json(
                          {row("a", "2024-02-01T00:00:00Z"), row("b", "2024-01-01T00:00:00Z")}));
  clock_->advance(1s);
  auto renamed = rename_session("b", "  New name \n");
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_EQ(renamed->title, "New name");
  EXPECT_EQ(renamed->updated_at, clock_->now());
  auto rows = load_sessions_index();
  // The rename stamps `b` with the clock's time in March, which moves it ahead of `a` from
  // February.
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(rows[0], *renamed);
}

TEST_F(SessionsIndexTest, RefusedRenamesDoNotTouchTheFile) {
  write_file(index(), sessions_to_pretty_json({row("a", "2024-02-01T00:00:00Z")}));
  const std::string before = read_file(index());
  // A rewrite with the same bytes would pass a comparison of contents; the old modification time
  // reveals it.
  age(index());
  const long mtime = mtime_seconds(index());
  struct Case {
    const char* id;
    const char* title;
    const char* error;
  } cases[] = {{"a", " \t ", "title empty"},
               {"zzz", "x", "session not found"},
               {"A", "x", "session not found"}};
  for (const auto& c : cases) {
    auto renamed = rename_session(c.id, c.title);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error(), c.error);
  }
  EXPECT_EQ(read_file(index()), before);
  EXPECT_EQ(mtime_seconds(index()), mtime);
}

TEST_F(SessionsIndexTest, UnchangedWritesAreSkippedEvenWhenRowsWereStoredOutOfOrder) {
  const SessionMeta a = row("a", "2024-01-01T00:00:00Z");
  const SessionMeta b = row("b", "2024-02-01T00:00:00Z");
  SessionMeta general = row("g", "2023-01-01T00:00:00Z");
  general.project_id = "p";
  // The list order would be b, a, g. A check that compared the sorted rows with the file's text
  // would see a difference here and rewrite the file for nothing.
  write_file(index(), sessions_to_pretty_json({a, b, general}));  // not in index order
  const std::string before = read_file(index());
  age(index());
  const long mtime = mtime_seconds(index());

  // None of the three calls has anything to change: the row is equal to the stored one, no row has
  // the general project, and no row belongs to `none`.
  ASSERT_TRUE(upsert_session_meta(a));
  clear_general_project_ids();
  ASSERT_TRUE(reassign_sessions_project("none", "other"));
  EXPECT_EQ(read_file(index()), before);
  EXPECT_EQ(mtime_seconds(index()), mtime);

  // A new row is listed by its time, not put first.
  ASSERT_TRUE(upsert_session_meta(row("c", "2023-06-01T00:00:00Z")));
  // June 2023 falls between `a` (January 2024) and `g` (January 2023), so `c` comes third.
  EXPECT_EQ(ids(load_sessions_index()), (std::vector<std::string>{"b", "a", "c", "g"}));
}

// An upsert stores the caller's `updated_at` even when it is earlier than the stored one; unlike a
// rename, it does not stamp the row.
TEST_F(SessionsIndexTest, UpsertReplacesTheWholeRowAndKeepsItsTime) {
  write_file(index(), sessions_to_pretty_json({row("a", "2024-01-01T00:00:00Z")}));
  SessionMeta changed = row("a", "2020-01-01T00:00:00Z");
  changed.title = "other";
  changed.model_id = "m";
  ASSERT_TRUE(upsert_session_meta(changed));
  EXPECT_EQ(load_sessions_index(), std::vector<SessionMeta>{changed});
}

TEST_F(SessionsIndexTest, AKnownRowsChangeIsOneTailLineThatAnotherProcessAndACrashBothSee) {
  std::vector<SessionMeta> rows;
  for (int i = 0; i < 500; ++i)
    rows.push_back(row("r" + std::to_string(i), "2024-01-01T00:00:00Z"));
  write_file(index(), sessions_to_pretty_json(rows));
  // Loading before the fork matters: the parent then holds rows that the child's change makes
  // stale, and it has to notice that by itself.
  ASSERT_EQ(load_sessions_index().size(), 500u);  // this process holds the index in memory now
  const std::string before = read_file(index());
  // An unknown id gives a default row, so a lost row fails the comparison that follows instead of
  // stopping the test.
  auto find = [](const std::string& id) {
    for (auto& r : load_sessions_index())
      if (r.id == id) return r;
    return SessionMeta{};
  };

  SessionMeta changed = rows[7];
  changed.title = "from another process";
  const pid_t child = start_child([&] { return upsert_session_meta(changed).has_value(); });
  ASSERT_EQ(wait_child(child), 0);
  EXPECT_EQ(read_file(index()), before);  // a line of the tail, not a rewrite
  EXPECT_EQ(find("r7").title, "from another process");

  // The outer optional says whether the patch touches the field, the inner one holds the new
  // value. An inner nothing would clear the field.
  SessionMetaPatch patch;
  patch.model_id = std::optional<std::string>("m");
  ASSERT_EQ(patch_session_meta("r3", patch), true);
  // An unknown id is reported as false, not as an error, and adds no row.
  EXPECT_EQ(patch_session_meta("nope", patch), false);
  EXPECT_EQ(read_file(index()), before);
  // Drops the rows in memory without writing them out, so the next load has to rebuild both
  // changes from what is on disk.
  index_book::discard();  // what a kill -9 leaves
  EXPECT_EQ(find("r7").title, "from another process");
  EXPECT_EQ(find("r3").model_id, "m");
  // Replaying the changes must replace rows, not append them: still 500, not 502.
  EXPECT_EQ(load_sessions_index().size(), 500u);
  // Readers outside get the rows in the index itself after the forced write.
  ASSERT_TRUE(index_book::flush());
  EXPECT_NE(read_file(index()).find("from another process"), std::string::npos);
}

TEST_F(SessionsIndexTest, ProjectRewritesChangeOnlyExactMatches) {
  SessionMeta general = row("g", "2024-01-01T00:00:00Z");
  general.project_id = "system:general";
  // The leading space makes this a different id. Creating a session would trim it, but the
  // rewrites compare stored text as it is.
  SessionMeta spaced = row("s", "2024-01-02T00:00:00Z");
  spaced.project_id = " system:general";
  SessionMeta old = row("o", "2024-01-03T00:00:00Z");
  old.project_id = "old";
  write_file(index(), sessions_to_pretty_json({general, spaced, old}));

  clear_general_project_ids();
  ASSERT_TRUE(reassign_sessions_project("old", "new"));
  auto rows = load_sessions_index();
  // The rewrites leave the times alone. Had they stamped their rows with the clock, `o` and `g`
  // would both stand ahead of `s`.
  ASSERT_EQ(ids(rows), (std::vector<std::string>{"o", "s", "g"}));
  EXPECT_EQ(rows[0].project_id, "new");
  EXPECT_EQ(rows[1].project_id, " system:general");
  EXPECT_EQ(rows[2].project_id, std::nullopt);
}

TEST_F(SessionsIndexTest, RemoveDropsOnlyTheNamedRow) {
  write_file(index(), sessions_to_pretty_json(
                          {row("a", "2024-01-01T00:00:00Z"), row("b", "2024-01-02T00:00:00Z")}));
  EXPECT_EQ(remove_session_meta("a"), true);
  // Removing a row that is already gone succeeds with false, so a caller can tell it from a failed
  // write.
  EXPECT_EQ(remove_session_meta("a"), false);
  EXPECT_EQ(ids(load_sessions_index()), std::vector<std::string>{"b"});
}

TEST_F(SessionsIndexTest, EveryFieldSurvivesTheWrittenForm) {
  SessionMeta full = row("full", "2024-01-01T00:00:00.123456Z", true);
  full.project_id = "p";
  full.agent_session_id = "agent";
  full.model_id = "model";
  full.archived = true;
  full.effort = "high";
  full.mode = "plan";
  full.permission_policy = "ask";
  full.json_schema = "{}";
  full.scheduled = true;
  full.worktree_path = "/w";
  full.worktree_branch = "br";
  full.is_worktree_session = true;
  full.plugin_dirs = {"/p1", "/p2"};
  full.extra_rules = "rules";
  // The largest 32-bit unsigned value, which would not survive a pass through a signed 32-bit
  // integer.
  full.max_agent_turns = 4294967295u;
  full.system_prompt_override = "sys";
  full.fork_agent_session = true;
  full.fork_rewind_prompt_index = 2;
  // An explicit false has to be written: a new session leaves this key out, so false and unset are
  // different states.
  full.no_ask_user = false;
  auto json = session_meta_to_json(full);
  // The keys are collected in the order the object holds them, so moving a field in the written
  // form fails the test.
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                            "projectId",
                                            "title",
                                            "agentSessionId",
                                            "createdAt",
                                            "updatedAt",
                                            "modelId",
                                            "archived",
                                            "pinned",
                                            "effort",
                                            "mode",
                                            "permissionPolicy",
                                            "jsonSchema",
                                            "scheduled",
                                            "worktreePath",
                                            "worktreeBranch",
                                            "isWorktreeSession",
                                            "pluginDirs",
                                            "extraRules",
                                            "maxAgentTurns",
                                            "systemPromptOverride",
                                            "forkAgentSession",
                                            "forkRewindPromptIndex",
                                            "noAskUser"}));
  // Six fraction digits are kept here, while a half second is written as `.500`: the width follows
  // the precision of the value.
  EXPECT_EQ(json["updatedAt"], "2024-01-01T00:00:00.123456Z");
  // Goes through text rather than straight from the object, so that printing and parsing are part
  // of the round trip.
  auto back = session_meta_from_json(*core::json::parse(core::json::compact(json)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full);
}

TEST_F(SessionsIndexTest, ReadingAppliesDefaultsAndAcceptsAnyOffset) {
  // 01:00 at +01:00 is midnight UTC, the same moment as the second time, which uses a space and a
  // lowercase `z`. The unknown key `extra` is ignored, and the missing flags read as false.
  write_file(index(), R"([{"id":"a","title":"t","createdAt":"2024-01-01T01:00:00+01:00",
    "updatedAt":"2024-01-01 00:00:00z","projectId":null,"effort":null,"extra":[1,{"x":2}]}])");
  auto rows = load_sessions_index();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].archived || rows[0].pinned || rows[0].scheduled);
  EXPECT_EQ(rows[0].created_at, at("2024-01-01T00:00:00Z"));
  EXPECT_EQ(rows[0].updated_at, rows[0].created_at);
  EXPECT_EQ(rows[0].effort, std::nullopt);
  EXPECT_EQ(take_quarantine_notice(), std::nullopt);
}

TEST_F(SessionsIndexTest, ABadRowSetsTheWholeFileAsideAndTheNextCreateStartsFresh) {
  // In order: a missing time, null for a flag, a time that does not parse, a negative count, a
  // repeated key, and null for a list.
  const char* const bad_rows[] = {
      R"({"id":"b","title":"t","createdAt":"2024-01-01T00:00:00Z"})",
      R"({"id":"b","title":"t","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z","pinned":null})",
      R"({"id":"b","title":"t","createdAt":"2024-01-01T00:00:00Z","updatedAt":"yesterday"})",
      R"({"id":"b","title":"t","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z","maxAgentTurns":-1})",
      R"({"id":"b","title":"t","title":"u","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"})",
      R"({"id":"b","title":"t","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z","pluginDirs":null})",
  };
  for (const char* bad : bad_rows) {
    SCOPED_TRACE(bad);
    // The name of a file set aside carries the time to the second, so each round gets a name of
    // its own.
    clock_->advance(1s);
    const std::string text =
        std::string(
            R"([{"id":"a","title":"t","createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z"},)") +
        bad + "]";
    write_file(index(), text);
    EXPECT_TRUE(load_sessions_index().empty());
    auto notice = take_quarantine_notice();
    ASSERT_TRUE(notice);
    // The notice holds the path of the file set aside, whose bytes must be unchanged so that its
    // rows can still be recovered by hand.
    EXPECT_EQ(read_file(*notice), text);

    auto created = create_session(std::nullopt, "fresh", false);
    ASSERT_TRUE(created) << created.error();
    // The good row `a` is not carried over: one bad row rejects the file as a whole.
    EXPECT_EQ(load_sessions_index(), std::vector<SessionMeta>{*created});
    fs::remove(index());
  }
}

TEST_F(SessionsIndexTest, ADamagedIndexThatCannotBeSetAsideIsNeverReplaced) {
  // Occupies the plain name and the suffixes -2 to -100, 100 names in all. The clock stands still,
  // so the create below arrives at the same stamp and finds them taken.
  const std::string stamp = core::time::format_utc(clock_->now(), "%Y%m%d-%H%M%S");
  write_file(root() / ("sessions_index.corrupt-" + stamp + ".json"), "");
  for (int n = 2; n <= 100; ++n) {
    write_file(root() / ("sessions_index.corrupt-" + stamp + "-" + std::to_string(n) + ".json"),
               "");
  }
  write_file(index(), "[{\"id\":");
  auto created = create_session(std::nullopt, std::nullopt, false);
  ASSERT_FALSE(created);
  EXPECT_NE(created.error().find("could not set aside"), std::string::npos) << created.error();
  EXPECT_EQ(read_file(index()), "[{\"id\":");
  // The refused create must not leave a session folder behind that no index row points to.
  EXPECT_TRUE(files_starting_with(root() / "sessions", "").empty());
}

TEST_F(SessionsIndexTest, ThreadsAndAnotherProcessLoseNoRow) {
  core::set_clock(previous_);  // real time: rows from both processes get distinct times
  // The folders are made before the fork, so the writers start with them in place.
  ASSERT_TRUE(ensure_data_dirs());
  constexpr int kPerWriter = 25;
  constexpr int kThreads = 4;
  auto write_rows = [](const std::string& prefix) {
    for (int i = 0; i < kPerWriter; ++i) {
      SessionMeta r = row(prefix + "-" + std::to_string(i), "2024-01-01T00:00:00Z");
      r.updated_at = core::clock().now();
      if (!retry_busy([&] { return upsert_session_meta(r); })) return false;
      // For i = 0, 5, 10, 15 and 20 the new row is also renamed, which mixes changes to known rows
      // with the additions.
      if (i % 5 == 0 && !retry_busy([&] { return rename_session(r.id, "renamed"); })) return false;
    }
    return true;
  };
  // The fork comes before the threads: a child gets only the thread that forked, and a lock held
  // by another thread would stay locked in it.
  const pid_t child = start_child([&] { return write_rows("child"); });
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      if (!write_rows("thread" + std::to_string(t))) ++failures;
      for (int i = 0; i < 20; ++i) {
        // Readers take no lock and must always see a whole file.
        if (!core::json::parse(read_file(sessions_index_path())).has_value()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wait_child(child), 0);
  EXPECT_EQ(failures.load(), 0);

  auto rows = load_sessions_index();
  const auto row_ids = ids(rows);
  const std::set<std::string> seen(row_ids.begin(), row_ids.end());
  // Four threads and one child with 25 rows each make 125.
  EXPECT_EQ(rows.size(), static_cast<std::size_t>((kThreads + 1) * kPerWriter));
  // Equal sizes mean that no id is listed twice, which the row count alone would not show.
  EXPECT_EQ(seen.size(), rows.size());
  EXPECT_TRUE(seen.contains("child-24"));
  EXPECT_TRUE(seen.contains("thread3-0"));
  // Without this notice, no load in this process took a file caught in the middle of a write for a
  // damaged one.
  EXPECT_EQ(take_quarantine_notice(), std::nullopt);
}

}  // namespace
}  // namespace vorrel::store
