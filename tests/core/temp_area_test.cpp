// The application's one temporary folder: private, its own per process, removed at a clean exit,
// and removed by a later start only when its owner is provably gone.
#include "core/temp_area.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "core/process_identity.hpp"
#include "support/env_edit.hpp"

namespace vorrel {
namespace {

namespace fs = std::filesystem;
using core::temp_area::folder_name;

class TempAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vorrel-temp-area-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    temp_ = pattern;
    // This process's folder so far lies in another temporary folder: it starts afresh in ours.
    core::temp_area::remove_own();
    env_.set("TMPDIR", temp_.string());
  }
  void TearDown() override {
    core::temp_area::remove_own();
    env_.restore();
    std::error_code ec;
    fs::remove_all(temp_, ec);
  }
  // A folder in the test's temporary folder named as `name`, holding one file.
  fs::path plant(const std::string& name) {
    const auto folder = temp_ / name;
    fs::create_directories(folder);
    std::ofstream(folder / "staged.bin") << "bytes";
    return folder;
  }

  fs::path temp_;
  testing::ScopedEnv env_;
};

std::string boot() {
  return core::process::boot_id();
}

// A process of this boot that has ended and been reaped: its id and start time.
core::process::Identity gone_process() {
  auto child = core::process::spawn({.program = "/bin/true"});
  EXPECT_TRUE(child);
  if (!child) return {};
  const auto who = core::process::identify(child->pid());
  child->wait();
  // `true` may have ended before it could be read: its id and a start time no process has now.
  return who.value_or(core::process::Identity{child->pid(), 1, boot()});
}

TEST_F(TempAreaTest, TheFolderIsPrivateToThisProcessAndGoesAtAnExit) {
  auto area = core::temp_area::area();
  ASSERT_TRUE(area) << area.error();
  EXPECT_EQ(area->parent_path(), temp_);
  const auto me = core::process::identify(::getpid());
  ASSERT_TRUE(me);
  EXPECT_EQ(area->filename(), folder_name(::geteuid(), ::getpid(), me->start_ticks, me->boot_id));
  struct stat st {};
  ASSERT_EQ(::lstat(area->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  auto inner = core::temp_area::make_dir("vorrel-export-");
  ASSERT_TRUE(inner) << inner.error();
  EXPECT_EQ(inner->parent_path(), *area);
  EXPECT_TRUE(inner->filename().string().starts_with("vorrel-export-"));
  ASSERT_EQ(::lstat(inner->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  std::ofstream(*inner / "bundle.zip") << "zip";

  // Its own folder is never a sweep's.
  EXPECT_EQ(core::temp_area::sweep_gone(temp_), 0u);
  EXPECT_TRUE(fs::exists(*inner / "bundle.zip"));

  core::temp_area::remove_own();
  EXPECT_FALSE(fs::exists(*area));
  EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(TempAreaTest, AForkedChildHasAFolderOfItsOwn) {
  auto parent = core::temp_area::area();
  ASSERT_TRUE(parent) << parent.error();
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto own = core::temp_area::area();
    const std::string said = own ? own->string() : "error: " + own.error();
    (void)!::write(out[1], said.data(), said.size());
    core::temp_area::remove_own();
    ::_exit(0);
  }
  ::close(out[1]);
  std::string said;
  char buffer[4096];
  for (;;) {
    pollfd wait{out[0], POLLIN, 0};
    if (::poll(&wait, 1, 60'000) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    const auto n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(said.starts_with(temp_.string() + "/vorrel-tmp-")) << said;
  EXPECT_NE(said, parent->string());
  EXPECT_NE(said.find("-" + std::to_string(pid) + "-"), std::string::npos) << said;
  // The child's removal of its own left the parent's folder, and the parent's lock, alone.
  EXPECT_TRUE(fs::is_directory(*parent));
  EXPECT_EQ(core::temp_area::sweep_gone(temp_), 0u);
  EXPECT_TRUE(fs::is_directory(*parent));
}

// What a later start removes: only this user's folders whose owners are provably gone.
TEST_F(TempAreaTest, ASweepRemovesOnlyTheFoldersOfOwnersProvablyGone) {
  const uid_t uid = ::geteuid();
  const auto gone = gone_process();
  auto sleeper = core::process::spawn({.program = "/bin/sleep", .args = {"60"}});
  ASSERT_TRUE(sleeper) << sleeper.error();
  const auto live = core::process::identify(sleeper->pid());
  ASSERT_TRUE(live);
  const std::string other_boot = "00000000-0000-4000-8000-000000000000";
  ASSERT_NE(boot().substr(0, 8), other_boot.substr(0, 8));

  struct Case {
    std::string what;
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {"a reaped process of this boot", folder_name(uid, gone.pid, gone.start_ticks, boot()), true},
      {"a live process's id with another start time (the id was taken again)",
       folder_name(uid, live->pid, live->start_ticks + 1, boot()), true},
      {"a process of another boot, whatever runs under its id now",
       folder_name(uid, live->pid, live->start_ticks, other_boot), true},
      {"a live process", folder_name(uid, live->pid, live->start_ticks, boot()), false},
      {"another user's", folder_name(uid + 1, gone.pid, gone.start_ticks, boot()), false},
      {"a name of another shape", "vorrel-tmp-" + std::to_string(uid) + "-12-34", false},
      {"another program's", "vorrel-store-abcdef", false},
  };
  for (const auto& c : cases) plant(c.name);
  // A folder named as a gone owner's whose lock a process still holds (an owner in another
  // process namespace, where its id means nothing here) stays.
  const auto locked = plant(folder_name(uid, gone.pid, gone.start_ticks + 7, boot()));
  const int lock = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  // A link in a gone owner's name is not a folder of this user's: neither it nor what it names
  // goes.
  const auto elsewhere = plant("elsewhere");
  const auto link = temp_ / folder_name(uid, gone.pid, gone.start_ticks + 9, boot());
  fs::create_directory_symlink(elsewhere, link);

  std::size_t expected = 0;
  for (const auto& c : cases) expected += c.removed;
  EXPECT_EQ(core::temp_area::sweep_gone(temp_), expected);
  for (const auto& c : cases)
    EXPECT_EQ(fs::exists(temp_ / c.name), !c.removed) << c.what << ": " << c.name;
  EXPECT_TRUE(fs::exists(locked / "staged.bin"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(elsewhere / "staged.bin"));

  // Once its lock is let go, nothing keeps it.
  ::close(lock);
  EXPECT_EQ(core::temp_area::sweep_gone(temp_), 1u);
  EXPECT_FALSE(fs::exists(locked));
  ::kill(sleeper->pid(), SIGKILL);
  sleeper->wait();
}

TEST_F(TempAreaTest, AFolderPlantedInItsNameByAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's folder";
  const auto me = core::process::identify(::getpid());
  ASSERT_TRUE(me);
  const auto planted = temp_ / folder_name(0, ::getpid(), me->start_ticks, me->boot_id);
  fs::create_directory(planted);
  ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  ::chmod(planted.c_str(), 0777);
  auto area = core::temp_area::area();
  EXPECT_FALSE(area);
  EXPECT_FALSE(core::temp_area::make_dir("vorrel-export-"));
  EXPECT_TRUE(fs::is_empty(planted));
}

}  // namespace
}  // namespace vorrel
