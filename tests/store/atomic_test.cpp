/*
 * Checks the replacement of a file by write, sync and rename, and the reading of JSON list files
 * that may be missing, blank or damaged. A damaged list is moved to a name stamped with the
 * current second, logged, and its new path left as a notice that can be taken once. The tests
 * share that process-wide notice and the process-wide clock, so the fixture empties the first and
 * holds the second still, which lets a test work out the stamped name itself. Plain readers get an
 * empty list on trouble, while readers that mean to write back get an error.
 */
#include "store/atomic.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/record_read.hpp"
#include "core/time.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::store {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

// A list of plain numbers; anything else is rejected.
std::expected<int, std::string> read_number(const Json& v) {
  if (!v.is_number_integer()) return std::unexpected(std::string("expected a number"));
  return v.get<int>();
}
const ElementReader<int> kNumbers = read_number;

// A list of records: only objects pass.
struct Numbered {
  // A record without `n` still reads: it counts as 0 through `value_or(0)` in `read_record`, while
  // {"n":1} gives 1.
  std::optional<std::uint32_t> n;
  static constexpr auto fields() { return std::tuple{core::records::field("n", &Numbered::n)}; }
};
std::expected<int, std::string> read_record(const Json& v) {
  auto r = core::records::read_json<Numbered>(v, "record");
  if (!r) return std::unexpected(r.error());
  return static_cast<int>(r->n.value_or(0));
}
const ElementReader<int> kRecords = read_record;

class AtomicTest : public testing::DataRootTest {
 protected:
  // The base runs first, then a notice left by an earlier test is taken and dropped, since tests
  // here expect to find none or just their own. With the clock at this time the stamp is
  // 20240305-060708, so a damaged projects.json becomes projects.corrupt-20240305-060708.json.
  void SetUp() override {
    DataRootTest::SetUp();
    (void)take_quarantine_notice();
    // 2024-03-05 06:07:08 UTC
    clock_ = std::make_shared<core::ManualClock>(
        std::chrono::system_clock::time_point{std::chrono::seconds{1709618828}});
    previous_ = core::set_clock(clock_);
  }
  void TearDown() override {
    // The clock is global: without this, later tests in the same process would go on running on
    // the stopped one.
    core::set_clock(previous_);
    DataRootTest::TearDown();
  }
  std::shared_ptr<core::ManualClock> clock_;
  std::shared_ptr<const core::Clock> previous_;
};

TEST_F(AtomicTest, WriteCreatesTheFolderAndLeavesExactlyTheBytes) {
  const fs::path target = root() / "deep" / "er" / "projects.json";
  ASSERT_TRUE(atomic_write(target, "[\n  1\n]"));
  EXPECT_EQ(read_file(target), "[\n  1\n]");
  EXPECT_FALSE(fs::exists(temp_path_for(target)));

  ASSERT_TRUE(atomic_write(target, "[]"));
  EXPECT_EQ(read_file(target), "[]");  // a shorter replacement leaves nothing of the old bytes
}

TEST_F(AtomicTest, FailedRenameIsReportedAndLeavesNoTemporaryFile) {
  const fs::path target = root() / "taken.json";
  // A file cannot be renamed onto a folder, so the write gets through to its last step and fails
  // there, which the error's prefix confirms. By then the temporary file has been written and must
  // be cleaned up.
  write_file(target / "inside", "x");  // the target is a non-empty folder
  auto written = atomic_write(target, "[]");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("rename into place: ")) << written.error();
  EXPECT_FALSE(fs::exists(temp_path_for(target)));
  EXPECT_EQ(read_file(target / "inside"), "x");
}

TEST_F(AtomicTest, RestrictedModeAppliesEvenToALeftoverTemporaryFile) {
  const fs::path target = root() / "secrets.json";
  write_file(temp_path_for(target), "stale");
  // The mode given to open() counts just for a file it creates, so a leftover with 0666 would keep
  // that mode through the rename unless the writer sets 0600 itself or starts a new file.
  fs::permissions(temp_path_for(target), fs::perms(0666));
  ASSERT_TRUE(atomic_write(target, "{}", 0600));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0600));
}

// A second writer of the same file that runs while the first one is between its write and its
// rename (another process, or a caller without the lock) takes nothing of the first one's.
struct InterleavedWriter {
  // The state is static because the sync hook is a plain function with no object behind it. The
  // test resets `busy` and `second` before each use.
  static inline fs::path target;
  static inline bool busy = false;
  static inline std::optional<std::expected<void, std::string>> second;
  static int during_first_sync(int fd) {
    // The inner `atomic_write` syncs through this same hook. Setting `busy` before that call keeps
    // the hook from starting a third write, and so on without end.
    if (!busy) {
      busy = true;
      second = atomic_write(target, "[\"second\"]");
    }
    return ::fsync(fd);
  }
};

TEST_F(AtomicTest, AWriterThatStartsDuringAnotherWriteDisturbsNeither) {
  InterleavedWriter::target = root() / "projects.json";
  InterleavedWriter::busy = false;
  InterleavedWriter::second.reset();
  // The first writer reaches its sync, the second one writes and renames in full inside the hook,
  // and then the first one renames. That order is why "first" is the content left at the end.
  const auto previous = core::fs::set_sync_call_for_tests(&InterleavedWriter::during_first_sync);
  auto first = atomic_write(InterleavedWriter::target, "[\"first\"]");
  // The real sync call goes back before any assertion, because a failing ASSERT returns from the
  // test and would leave the hook set for the tests after it.
  core::fs::set_sync_call_for_tests(previous);
  // An empty `second` would mean the hook never ran and the two writes never overlapped.
  ASSERT_TRUE(InterleavedWriter::second.has_value());
  EXPECT_TRUE(*InterleavedWriter::second) << InterleavedWriter::second->error();
  EXPECT_TRUE(first) << first.error();
  EXPECT_EQ(read_file(InterleavedWriter::target), "[\"first\"]");  // the last rename wins
  // One entry in the root is the target itself, so neither writer left a temporary file, whatever
  // its name.
  EXPECT_EQ(std::distance(fs::directory_iterator(root()), {}), 1);
}

TEST_F(AtomicTest, MissingOrBlankListFilesReadEmptyAndStayAsTheyAre) {
  const fs::path missing = root() / "sessions_index.json";
  EXPECT_TRUE(read_json_list(missing, kNumbers).empty());
  EXPECT_FALSE(fs::exists(missing));

  const fs::path blank = root() / "projects.json";
  // A file of nothing but white space counts as empty rather than damaged: it is not moved,
  // rewritten or reported.
  write_file(blank, "  \n\t ");
  EXPECT_TRUE(read_json_list(blank, kNumbers).empty());
  EXPECT_EQ(read_file(blank), "  \n\t ");
  EXPECT_EQ(take_quarantine_notice(), std::nullopt);

  write_file(blank, " [1, 2,3] \n");
  EXPECT_EQ(read_json_list(blank, kNumbers), (std::vector<int>{1, 2, 3}));
}

TEST_F(AtomicTest, DamagedListFileIsSetAsideLoggedAndReportedOnce) {
  const char* const cases[] = {
      "[1]",                  // an element the record reader rejects
      "{}",                   // not an array
      "[] x",                 // trailing text
      "[{\"n\":1,\"n\":2}]",  // a key given twice
      "[{\"n\":1}",           // cut short
      "[\"\xff\"]",           // not UTF-8
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // A new second for each case gives each its own stamp, 060709 for the first. In the same
    // second the later files would get a numbered suffix and the name worked out below would be
    // wrong.
    clock_->advance(std::chrono::seconds(1));
    const fs::path file = root() / "sessions_index.json";
    write_file(file, text);
    // Made anew for each case, so the count of one record below belongs to this file alone.
    logging::Capture capture;

    EXPECT_TRUE(read_json_list(file, kRecords).empty());

    const fs::path aside =
        root() / ("sessions_index.corrupt-" +
                  core::time::format_utc(clock_->now(), "%Y%m%d-%H%M%S") + ".json");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_file(aside), text);
    auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, logging::Level::Error);
    EXPECT_EQ(records[0].target, "vorrel_app_lib::store");
    EXPECT_TRUE(records[0].message.starts_with("corrupt store file " + file.string() + " ("))
        << records[0].message;
    EXPECT_TRUE(records[0].message.ends_with("); quarantining and starting empty"));
    // The first take returns the path as a JSON string and clears it, so the second one gives
    // null.
    EXPECT_EQ(take_quarantine(), Json(aside.string()));
    EXPECT_EQ(take_quarantine(), Json(nullptr));
  }
}

TEST_F(AtomicTest, NoticeHoldsOnlyTheLatestQuarantine) {
  write_file(root() / "projects.json", "{");
  write_file(root() / "sessions_index.json", "{");
  (void)read_json_list(root() / "projects.json", kNumbers);
  (void)read_json_list(root() / "sessions_index.json", kNumbers);
  // There is room for one path: the second file's notice replaced that of projects.json, which is
  // lost and not queued.
  auto notice = take_quarantine_notice();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with((root() / "sessions_index.corrupt-").string())) << *notice;
  EXPECT_EQ(take_quarantine_notice(), std::nullopt);
}

TEST_F(AtomicTest, SecondDamagedCopyInTheSameSecondDoesNotReplaceTheFirst) {
  const fs::path file = root() / "projects.json";
  // Neither text is JSON, so both reads set the file aside. The clock does not move between them,
  // and both copies ask for the same name.
  write_file(file, "first");
  (void)read_json_list(file, kNumbers);
  write_file(file, "second");
  (void)read_json_list(file, kNumbers);

  const std::string stamp = core::time::format_utc(clock_->now(), "%Y%m%d-%H%M%S");
  EXPECT_EQ(read_file(root() / ("projects.corrupt-" + stamp + ".json")), "first");
  // Numbering starts at 2, the unnumbered name being the first copy. The notice names the numbered
  // file really used.
  EXPECT_EQ(read_file(root() / ("projects.corrupt-" + stamp + "-2.json")), "second");
  EXPECT_EQ(take_quarantine_notice(),
            (root() / ("projects.corrupt-" + stamp + "-2.json")).string());
}

TEST_F(AtomicTest, WritersAreRefusedWhatTheyCouldNotRead) {
  // Unreadable: plain readers see an empty list, writers get the error.
  const fs::path folder = root() / "folder.json";
  // Reading a folder as a file fails for any user, root included, which a file without read
  // permission would not ensure.
  fs::create_directories(folder);
  EXPECT_TRUE(read_json_list(folder, kNumbers).empty());
  auto unreadable = read_json_list_for_update(folder, kNumbers);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("read " + folder.string() + ": "))
      << unreadable.error();

  // Damaged but impossible to set aside: every quarantine name of this second is taken.
  const fs::path file = root() / "projects.json";
  const std::string stamp = core::time::format_utc(clock_->now(), "%Y%m%d-%H%M%S");
  write_file(root() / ("projects.corrupt-" + stamp + ".json"), "old");
  // With the unnumbered name written above, -2 to -100 make 100 taken names, after which the
  // reader gives up.
  for (int n = 2; n <= 100; ++n) {
    write_file(root() / ("projects.corrupt-" + stamp + "-" + std::to_string(n) + ".json"), "old");
  }
  write_file(file, "{damaged");
  // An empty list here would let the caller save it over the damaged bytes. The error stops that,
  // the file stays in place with its content, and no notice is left because nothing was moved.
  auto refused = read_json_list_for_update(file, kNumbers);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("could not set aside corrupt store file"), std::string::npos);
  EXPECT_EQ(read_file(file), "{damaged");
  EXPECT_EQ(take_quarantine_notice(), std::nullopt);
}

}  // namespace
}  // namespace vorrel::store
