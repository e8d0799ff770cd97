// Opening a file a request names: a FIFO, a folder or a device is refused by name at once,
// never waited on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "core/fs.hpp"

namespace vorrel::core::fs {
namespace {

namespace stdfs = std::filesystem;

class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = stdfs::temp_directory_path() / ("regular-file-" + std::to_string(::getpid()));
    stdfs::create_directories(dir_);
    std::ofstream(dir_ / "plain.txt") << "hello";
    ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
    stdfs::create_symlink(dir_ / "pipe", dir_ / "link-to-pipe");
    stdfs::create_directories(dir_ / "folder");
  }
  void TearDown() override { stdfs::remove_all(dir_); }
  stdfs::path dir_;
};

TEST_F(RegularFileTest, OnlyARegularFileOpensAndNothingWaits) {
  const stdfs::path cases[] = {dir_ / "pipe", dir_ / "link-to-pipe", dir_ / "folder", "/dev/zero"};
  for (const auto& path : cases) {
    // Run apart, so that an open that waits shows as a failure and is released by a writer.
    auto opened = std::async(std::launch::async, [&] { return open_regular_file(path); });
    if (opened.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "open waited on " << path;
      const int w = ::open((dir_ / "pipe").c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    }
    auto r = opened.get();
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(r.error().not_regular()) << path;
    EXPECT_EQ(r.error().text, "not a regular file: " + path.string());
  }
  auto plain = open_regular_file(dir_ / "plain.txt");
  ASSERT_TRUE(plain) << plain.error().text;
  EXPECT_EQ(::fcntl(plain->get(), F_GETFL) & O_NONBLOCK, 0) << "reads block as usual";
  EXPECT_EQ(read_up_to(plain->get(), 64).value_or(""), "hello");
  auto missing = open_regular_file(dir_ / "absent");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
}

}  // namespace
}  // namespace vorrel::core::fs
