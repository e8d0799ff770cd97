#include "store/store_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::store_lock {
namespace {

namespace fs = std::filesystem;

class StoreLockTest : public store::testing::DataRootTest {};

TEST_F(StoreLockTest, FirstAcquireCreatesTheFolderAndAnEmptyLockFileThatOutlivesTheGuard) {
  const fs::path file = root() / "projects.json";
  const mode_t mask = ::umask(022);
  {
    auto guard = acquire(file);
    ASSERT_TRUE(guard) << guard.error();
    EXPECT_EQ(guard->path(), file);
  }
  ::umask(mask);
  const fs::path lock = root() / "projects.json.lock";
  struct stat st {};
  ASSERT_EQ(::stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(fs::exists(file));

  auto again = acquire(file);
  ASSERT_TRUE(again) << again.error();
  release(std::move(*again));
  EXPECT_TRUE(fs::exists(lock));
}

TEST_F(StoreLockTest, LockHeldByAnotherProcessGivesLockBusyAfterTheWaitLimit) {
  const fs::path file = root() / "settings.json";
  const fs::path lock = lock_path_for(file);
  fs::create_directories(root());
  int ready[2], done[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const core::fs::UniqueFd ready_read(ready[0]), ready_write(ready[1]);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  const core::fs::UniqueFd done_read(done[0]), done_write(done[1]);
  const pid_t child = start_child([&] {
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0666);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return false;
    char c = 1;
    if (::write(ready[1], &c, 1) != 1) return false;
    return ::read(done[0], &c, 1) >= 0;  // holds the lock until told to go
  });
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);

  auto busy = acquire(file);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "LOCK_BUSY: could not lock " + lock.string() +
                              " within 3000ms (Resource temporarily unavailable (os error 11))");

  ASSERT_EQ(::write(done[1], &c, 1), 1);
  EXPECT_EQ(wait_child(child), 0);
  auto free = acquire(file);
  EXPECT_TRUE(free) << free.error();
}

TEST_F(StoreLockTest, HoldersOfDifferentFilesRunOneAfterAnother) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        auto guard = acquire(root() / ("file" + std::to_string(t) + ".json"));
        ASSERT_TRUE(guard) << guard.error();
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::yield();
        --inside;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
}

TEST_F(StoreLockTest, SecondLockOnTheSameThreadIsRefusedInsteadOfHanging) {
  auto first = acquire(root() / "sessions_index.json");
  ASSERT_TRUE(first) << first.error();
  StoreLockGuard moved = std::move(*first);  // the moved guard still holds the lock

  auto second = acquire(root() / "sessions" / "s1" / "messages.json");
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("store lock already held by this thread"), std::string::npos)
      << second.error();

  release(std::move(moved));
  auto after = acquire(root() / "sessions" / "s1" / "messages.json");
  EXPECT_TRUE(after) << after.error();
}

TEST_F(StoreLockTest, AFolderNotThereYetIsMadeAndOneWhosePlaceAFileTakesIsRefused) {
  const fs::path deep = root() / "sessions" / "new-one" / "messages.json";
  {
    auto guard = acquire(deep);
    ASSERT_TRUE(guard) << guard.error();
  }
  EXPECT_TRUE(fs::exists(lock_path_for(deep)));

  fs::create_directories(root());
  { std::ofstream(root() / "plain") << "kept"; }
  auto refused = acquire(root() / "plain" / "messages.json");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("lock dir: ")) << refused.error();
  EXPECT_EQ(fs::file_size(root() / "plain"), 4u);
  // The mutex was given back.
  EXPECT_TRUE(acquire(root() / "other.json"));
}

TEST_F(StoreLockTest, OpenFailureIsReportedWithTheLockPath) {
  // The lock file's place is taken by a folder.
  const fs::path file = root() / "busy.json";
  fs::create_directories(lock_path_for(file));
  auto guard = acquire(file);
  ASSERT_FALSE(guard);
  EXPECT_TRUE(guard.error().starts_with("open lock " + lock_path_for(file).string() + ": "))
      << guard.error();
  // The mutex was given back.
  EXPECT_TRUE(acquire(root() / "other.json"));
}

// Whether another open file of the path could take its advisory lock now.
bool lockable_by_another(const fs::path& file) {
  const int fd = ::open(lock_path_for(file).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// A lock taken through a kept lock file is the path's lock, also when the file was removed and
// made again, or replaced, since the last one; released, it is free for every other locker.
TEST_F(StoreLockTest, AKeptLockFileLocksTheFileThePathNamesNow) {
  struct Case {
    const char* name;
    void (*meanwhile)(const fs::path& lock);
  };
  const Case cases[] = {
      {"left alone", [](const fs::path&) {}},
      {"removed and made again",
       [](const fs::path& lock) {
         fs::remove(lock);
         std::ofstream(lock).flush();
       }},
      {"replaced by a rename",
       [](const fs::path& lock) {
         std::ofstream(lock.string() + ".new").flush();
         fs::rename(lock.string() + ".new", lock);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = root() / ("journal" + std::to_string(n++) + ".json");
    ASSERT_TRUE(acquire(file));  // makes the lock file
    KeptLockFile kept;
    {
      auto guard = try_acquire(file, kept);
      ASSERT_TRUE(guard);
      EXPECT_FALSE(lockable_by_another(file));
    }
    EXPECT_TRUE(lockable_by_another(file));
    c.meanwhile(lock_path_for(file));
    {
      auto guard = try_acquire(file, kept);
      ASSERT_TRUE(guard);
      EXPECT_FALSE(lockable_by_another(file));
      // The process-wide mutex is held with it.
      EXPECT_FALSE(try_acquire(root() / "other.json"));
    }
    EXPECT_TRUE(lockable_by_another(file));
  }
}

// A kept lock file asked for another store file takes that file's lock, and its guard names the
// file it locks (in what it answers and in the refusal of a second lock on the thread).
TEST_F(StoreLockTest, AKeptLockFileAskedForAnotherFileLocksThatOne) {
  const fs::path first = root() / "first.json", second = root() / "second.json";
  ASSERT_TRUE(acquire(first));
  ASSERT_TRUE(acquire(second));
  KeptLockFile kept;
  ASSERT_TRUE(try_acquire(first, kept));
  for (const auto& [file, other] : {std::pair{second, first}, std::pair{first, second}}) {
    SCOPED_TRACE(file.filename().string());
    auto guard = try_acquire(file, kept);
    ASSERT_TRUE(guard);
    EXPECT_EQ(guard->path(), file);
    EXPECT_FALSE(lockable_by_another(file));
    EXPECT_TRUE(lockable_by_another(other));
    const auto refused = acquire(other);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("(" + file.string() + ")"), std::string::npos)
        << refused.error();
  }
}

// A kept lock file is not a way around a lock another process holds, nor does it make one.
TEST_F(StoreLockTest, AKeptLockFileWaitsForNoOneAndMakesNoFile) {
  const fs::path file = root() / "held.json";
  KeptLockFile kept;
  EXPECT_FALSE(try_acquire(file, kept));
  EXPECT_FALSE(fs::exists(lock_path_for(file)));
  ASSERT_TRUE(acquire(file));
  const int other = ::open(lock_path_for(file).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(try_acquire(file, kept));
  ::close(other);
  EXPECT_TRUE(try_acquire(file, kept));
}

}  // namespace
}  // namespace vorrel::store_lock
