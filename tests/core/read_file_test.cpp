// Reading a file whole: every failure is an error number, never an exception, whatever the path
// names (a folder, a file that fails half-way, a path through a file).
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/fs.hpp"
#include "store/atomic.hpp"

namespace vorrel::core::fs {
namespace {

namespace stdfs = std::filesystem;

class ReadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = stdfs::temp_directory_path() / ("read-file-" + std::to_string(::getpid()));
    stdfs::create_directories(dir_ / "folder");
    std::ofstream(dir_ / "empty.txt", std::ios::binary).flush();
    std::ofstream(dir_ / "small.txt", std::ios::binary) << "hello\n";
    // Larger than one read, with a zero byte inside.
    large_.assign(200 * 1024 + 7, 'x');
    large_[70'000] = '\0';
    std::ofstream(dir_ / "large.bin", std::ios::binary) << large_;
  }
  void TearDown() override { stdfs::remove_all(dir_); }
  stdfs::path dir_;
  std::string large_;
};

TEST_F(ReadFileTest, EveryPathGivesBytesOrAnErrorNumber) {
  struct Case {
    stdfs::path path;
    std::string bytes;   // when `error` is 0
    int error;           // of `read_file`
    int error_or_empty;  // of `read_file_or_empty`
  };
  const Case cases[] = {
      {dir_ / "small.txt", "hello\n", 0, 0},
      {dir_ / "empty.txt", "", 0, 0},
      {dir_ / "large.bin", large_, 0, 0},
      {dir_ / "absent.txt", "", ENOENT, 0},
      {dir_ / "folder", "", EISDIR, EISDIR},
      {dir_ / "small.txt" / "child", "", ENOTDIR, ENOTDIR},
      // Opens, then the first read fails (the page at address 0 is never mapped).
      {"/proc/self/mem", "", EIO, EIO},
  };
  for (const auto& c : cases) {
    const auto whole = read_file(c.path);
    if (c.error == 0) {
      ASSERT_TRUE(whole) << c.path << ": " << error_text(whole.error());
      EXPECT_EQ(*whole, c.bytes) << c.path;
    } else {
      ASSERT_FALSE(whole) << c.path;
      EXPECT_EQ(whole.error(), c.error) << c.path;
    }
    for (const auto& either :
         {read_file_or_empty(c.path), store::detail::read_file_bytes(c.path)}) {
      if (c.error_or_empty == 0) {
        ASSERT_TRUE(either) << c.path;
        EXPECT_EQ(*either, c.bytes) << c.path;
      } else {
        ASSERT_FALSE(either) << c.path;
        EXPECT_EQ(either.error(), c.error_or_empty) << c.path;
      }
    }
  }
}

}  // namespace
}  // namespace vorrel::core::fs
