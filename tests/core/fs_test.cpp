/*
 * Runs opening, removing and atomic replacing of files against real temporary folders, checking
 * both the results and what is left on disk. The beneath-root tests run twice, once per way of
 * resolving a path, through a switch that SetUp sets and TearDown puts back. The write tests share
 * a scratch-folder fixture; a fixture derived from it swaps the sync call for a recorder, so the
 * order of file sync, rename and folder sync can be checked. The switch and the hook outlive a
 * single test, so TearDown has to restore them.
 */
#include "core/fs.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace vorrel::core::fs {
namespace {

namespace stdfs = std::filesystem;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Truncates an existing file in place, so its inode and its other hard links stay the same.
void spit(const stdfs::path& path, const std::string& bytes) {
  stdfs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A root with a file, a link that stays inside and links that leave it; the parameter says
// whether openat2 is used or the component walk.
class OpenBeneathTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    use_openat2_for_tests(GetParam());
    std::string pattern = (stdfs::temp_directory_path() / "vorrel-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // mkdtemp has filled in the X's within the string itself. The path is made canonical because a
    // root reached through a link is refused, and the temp folder may itself lie behind one.
    base_ = stdfs::canonical(pattern);
    root_ = base_ / "root";
    spit(root_ / "dir" / "file.txt", "inside");
    spit(base_ / "outside" / "file.txt", "outside");
    stdfs::create_directory_symlink("dir", root_ / "near");
    // A relative target is resolved from the link's own folder, so this one lands in
    // base_/outside.
    stdfs::create_directory_symlink("../outside", root_ / "away");
    // Points inside the root, yet is expected to be refused because its target is an absolute
    // path.
    stdfs::create_directory_symlink(base_ / "root" / "dir", root_ / "absolute");
    stdfs::create_symlink("/proc/self/fd/0", root_ / "magic");
  }
  void TearDown() override {
    use_openat2_for_tests(true);
    stdfs::remove_all(base_);
  }

  // Errors come back as errno values; the cap of 100 bytes is far above the few that the fixture's
  // files hold.
  Result<std::string> read(const stdfs::path& relative) {
    auto fd = open_beneath(root_, relative, O_RDONLY);
    if (!fd) return std::unexpected(fd.error());
    return read_up_to(fd->get(), 100);
  }

  stdfs::path base_, root_;
};

TEST_P(OpenBeneathTest, LinksThatLeaveTheRootAreRefused) {
  EXPECT_EQ(read("dir/file.txt"), "inside");
  EXPECT_EQ(read("./dir//file.txt"), "inside");
  for (const char* relative : {"away/file.txt", "../outside/file.txt", "dir/../../outside/file.txt",
                               "/etc/hostname", "absolute/file.txt", "magic"}) {
    auto got = read(relative);
    EXPECT_FALSE(got) << relative;
    if (!got) {
      // The two ways may refuse the same path with different codes, so either is accepted.
      EXPECT_TRUE(got.error() == EXDEV || got.error() == ELOOP) << relative;
    }
  }
  // A link that stays inside is followed by openat2; the walk refuses every link.
  auto near = read("near/file.txt");
  if (GetParam()) {
    EXPECT_EQ(near, "inside");
  } else {
    EXPECT_EQ(near, std::unexpected(ELOOP));
  }
}

TEST_P(OpenBeneathTest, TheRootItselfIsOpenedWithoutFollowingLinks) {
  EXPECT_TRUE(open_no_links(root_ / "dir", O_PATH | O_DIRECTORY));
  EXPECT_FALSE(open_no_links(root_ / "near", O_PATH | O_DIRECTORY));
  // The link leads to a folder that does hold file.txt, so only refusing the root itself makes
  // this fail.
  EXPECT_FALSE(open_beneath(root_ / "near", "file.txt", O_RDONLY));
  EXPECT_FALSE(open_no_links("relative/path", O_PATH));
}

TEST_P(OpenBeneathTest, RemovalStaysBeneathTheRootAndNeverFollowsTheFinalLink) {
  spit(root_ / "dir" / "gone.md", "x");
  stdfs::create_symlink(base_ / "outside" / "file.txt", root_ / "dir" / "to-outside.md");
  struct Case {
    const char* relative;
    std::optional<int> error;  // nothing: removed
  };
  // The order matters: the first case removes gone.md, so the second finds the same name absent
  // and gets ENOENT.
  const Case cases[] = {
      {"dir/gone.md", std::nullopt},
      {"dir/gone.md", ENOENT},
      {"away/file.txt", GetParam() ? EXDEV : ENOTDIR},  // the walk opens no link as a folder
      {"../outside/file.txt", EXDEV},
      {"dir/../../outside/file.txt", EXDEV},
      {"dir/to-outside.md", EINVAL},
      {"dir", EINVAL},
      {"", EINVAL},
  };
  for (const auto& c : cases) {
    auto removed = remove_file_beneath(root_, c.relative);
    if (!c.error) {
      EXPECT_TRUE(removed) << c.relative << ": " << error_text(removed.error());
    } else {
      ASSERT_FALSE(removed) << c.relative;
      EXPECT_EQ(removed.error(), *c.error) << c.relative;
    }
  }
  EXPECT_EQ(slurp(base_ / "outside" / "file.txt"), "outside");
  // is_symlink looks at the link itself, so this shows that the refused removal left it in place.
  EXPECT_TRUE(stdfs::is_symlink(root_ / "dir" / "to-outside.md"));
  EXPECT_FALSE(stdfs::exists(root_ / "dir" / "gone.md"));
}

INSTANTIATE_TEST_SUITE_P(Openat2AndComponentWalk, OpenBeneathTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "openat2" : "walk"; });

class AtomicWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (stdfs::temp_directory_path() / "vorrel-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  // Counts direct children only: a folder with files in it counts as one, and a leftover temporary
  // file would add one.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(stdfs::directory_iterator(dir_), {}));
  }

  stdfs::path dir_;
};

TEST_F(AtomicWriteTest, ReplacesWithExactModeAndLeavesNoTemporaryFile) {
  spit(dir_ / "a.txt", "old contents");
  // The new text is shorter than the old, so bytes left over from the old contents would show up
  // in the comparison.
  ASSERT_TRUE(atomic_write(dir_ / "a.txt", "new", {.mode = 0640, .exact_mode = true}));
  EXPECT_EQ(slurp(dir_ / "a.txt"), "new");
  EXPECT_EQ(stdfs::status(dir_ / "a.txt").permissions() & stdfs::perms::all, stdfs::perms(0640));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicWriteTest, AFailedRenameLeavesTheTargetAndNoTemporaryFile) {
  spit(dir_ / "taken" / "inside", "x");
  // The target is a folder, which a file cannot be renamed onto, so the write gets as far as its
  // last step and fails there.
  auto written = atomic_write(dir_ / "taken", "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().stage, WriteStage::Rename);
  EXPECT_EQ(slurp(dir_ / "taken" / "inside"), "x");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicWriteTest, AStaleFixedTemporaryFileIsReplacedNotReused) {
  // Reusing this file could show in two ways: 14 old bytes under a 2-byte text, or mode 0666 where
  // 0600 is asked for.
  spit(dir_ / "s.json.tmp", "stale and long");
  stdfs::permissions(dir_ / "s.json.tmp", stdfs::perms(0666));
  ASSERT_TRUE(atomic_write(dir_ / "s.json", "{}",
                           {.mode = 0600, .exact_mode = true, .temp_name = "s.json.tmp"}));
  EXPECT_EQ(slurp(dir_ / "s.json"), "{}");
  EXPECT_EQ(stdfs::status(dir_ / "s.json").permissions() & stdfs::perms::all, stdfs::perms(0600));
  EXPECT_FALSE(stdfs::exists(dir_ / "s.json.tmp"));
}

TEST_F(AtomicWriteTest, ScrubbingEmptiesTheReplacedFileForItsOtherLinks) {
  spit(dir_ / "k.json", "old key");
  // The second name keeps the old inode reachable after the rename, which is how the test can see
  // whether it was emptied.
  stdfs::create_hard_link(dir_ / "k.json", dir_ / "copy");
  ASSERT_TRUE(atomic_write(dir_ / "k.json", "new key", {.scrub_replaced = true}));
  EXPECT_EQ(slurp(dir_ / "k.json"), "new key");
  EXPECT_EQ(slurp(dir_ / "copy"), "");

  spit(dir_ / "plain", "kept");
  stdfs::create_hard_link(dir_ / "plain", dir_ / "plain-copy");
  // Without scrub_replaced the old inode keeps its bytes.
  ASSERT_TRUE(atomic_write(dir_ / "plain", "new"));
  EXPECT_EQ(slurp(dir_ / "plain-copy"), "kept");
}

}  // namespace
}  // namespace vorrel::core::fs

namespace vorrel::core::fs {
namespace {

// What each sync call saw: the kind of descriptor, its inode, and the target's bytes right then.
struct SyncSeen {
  bool folder = false;
  ino_t inode = 0;
  std::string target_then;
};

// The hook is a plain function with no object behind it, so what it records lives in static fields
// that must be reset between tests. It reports success without syncing anything.
struct SyncRecorder {
  static inline stdfs::path target;
  static inline std::vector<SyncSeen> seen;
  static int record(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    // The target is read by path during the call, so the bytes show whether the rename has
    // happened yet.
    seen.push_back({S_ISDIR(st.st_mode), st.st_ino, slurp(target)});
    return 0;
  }
};

class SyncedAtomicWriteTest : public AtomicWriteTest {
 protected:
  void SetUp() override {
    // Must come first, since the target path is built from the dir_ it creates.
    AtomicWriteTest::SetUp();
    SyncRecorder::target = dir_ / "f.json";
    SyncRecorder::seen.clear();
    previous_ = set_sync_call_for_tests(&SyncRecorder::record);
  }
  void TearDown() override {
    set_sync_call_for_tests(previous_);
    AtomicWriteTest::TearDown();
  }
  SyncCall previous_ = nullptr;
};

TEST_F(SyncedAtomicWriteTest, TheTemporaryFileIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
  spit(dir_ / "f.json", "old");
  for (const AtomicWriteOptions& options :
       {AtomicWriteOptions{}, AtomicWriteOptions{.mode = 0600, .exact_mode = true}}) {
    // Cleared each round so that the count of two below covers a single write.
    SyncRecorder::seen.clear();
    ASSERT_TRUE(atomic_write(dir_ / "f.json", "new bytes", options));
    struct stat published {};
    ASSERT_EQ(::stat((dir_ / "f.json").c_str(), &published), 0);
    ASSERT_EQ(SyncRecorder::seen.size(), 2u);
    // First the file that is then published, while the old bytes still stand.
    EXPECT_FALSE(SyncRecorder::seen[0].folder);
    // Equal inodes show that the synced file was itself moved into place, not copied.
    EXPECT_EQ(SyncRecorder::seen[0].inode, published.st_ino);
    EXPECT_NE(SyncRecorder::seen[0].target_then, "new bytes");
    // Then the folder, once the new bytes are in place.
    EXPECT_TRUE(SyncRecorder::seen[1].folder);
    EXPECT_EQ(SyncRecorder::seen[1].target_then, "new bytes");
    // Puts different bytes back for the next round; otherwise the target would already read "new
    // bytes" at the first sync and the check for old contents would fail.
    spit(dir_ / "f.json", "old");
  }
}

TEST_F(SyncedAtomicWriteTest, AFailedSyncPublishesNothing) {
  spit(dir_ / "f.json", "old");
  // Replaces the recorder for this test; TearDown still restores the call saved before either was
  // set.
  set_sync_call_for_tests([](int) {
    errno = EIO;
    return -1;
  });
  auto written = atomic_write(dir_ / "f.json", "new");
  ASSERT_FALSE(written);
  // The failure belongs to the temporary file's stage, before any rename, so the old bytes stand
  // and the errno set by the hook is passed on.
  EXPECT_EQ(written.error().stage, WriteStage::Temp);
  EXPECT_EQ(written.error().code, EIO);
  EXPECT_EQ(slurp(dir_ / "f.json"), "old");
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace vorrel::core::fs
