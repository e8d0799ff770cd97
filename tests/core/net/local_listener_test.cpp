// The local socket listener in process, on a socket inside the test's own folder: the socket is
// owner-only from the moment it appears, nothing of its making is left beside it, a connection
// made before accepting starts waits and is then handed over, a socket left by an ended process
// is replaced while a socket someone listens on and anything else at the path are refused
// untouched, and the end removes it; every path that fits a socket address binds however deep its
// folder, and a longer one is refused by name.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/net/local_listener.hpp"

namespace vorrel::core::net {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A client connection to `path`, -1 when none is made.
int connect_to(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class NetLocalListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Below a TMPDIR too deep for the sockets' paths, the run's short folder.
    fs::path base = fs::temp_directory_path();
    if (const char* short_dir = std::getenv("VORREL_TEST_SHORT_DIR");
        short_dir &&
        (base / "vorrel-local-XXXXXX" / "control.sock").native().size() > kMaxLocalSocketPath)
      base = short_dir;
    std::string pattern = (base / "vorrel-local-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    runner_ = std::thread([this] { io_.run(); });
  }
  // Removes only the folder SetUp made: after a failed SetUp there is none.
  void TearDown() override {
    guard_.reset();
    io_.stop();
    if (runner_.joinable()) runner_.join();
    if (!dir_.empty() && dir_.filename().string().rfind("vorrel-local-", 0) == 0)
      fs::remove_all(dir_);
  }
  fs::path dir_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
  std::thread runner_;
};

TEST_F(NetLocalListenerTest, AnOwnerOnlySocketHandsOverConnectionsMadeBeforeAndAfterTheStart) {
  const auto path = dir_ / "control.sock";
  auto listener = LocalListener::bind(io_, path);
  ASSERT_TRUE(listener) << listener.error();
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
      << "no staging folder left beside the socket";

  const int early = connect_to(path);
  ASSERT_GE(early, 0) << "a connection waits in the listen queue";
  std::promise<int> first, second;
  int handed = 0;
  (*listener)->start([&](int fd) { (handed++ == 0 ? first : second).set_value(fd); });
  auto f1 = first.get_future();
  ASSERT_EQ(f1.wait_for(10s), std::future_status::ready);
  const int accepted = f1.get();
  EXPECT_NE(::fcntl(accepted, F_GETFD) & FD_CLOEXEC, 0) << "children do not inherit it";
  ASSERT_EQ(::write(early, "hi\n", 3), 3);
  char got[4] = {};
  EXPECT_EQ(::read(accepted, got, 3), 3);
  EXPECT_STREQ(got, "hi\n");

  const int late = connect_to(path);
  ASSERT_GE(late, 0);
  auto f2 = second.get_future();
  ASSERT_EQ(f2.wait_for(10s), std::future_status::ready);
  for (int fd : {early, accepted, late, f2.get()}) ::close(fd);

  listener->reset();
  EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "the end removes the socket";
  EXPECT_LT(connect_to(path), 0);
}

TEST_F(NetLocalListenerTest, AStaleSocketIsReplacedAndAnythingElseAtThePathIsLeftAlone) {
  const auto stale = dir_ / "stale.sock";
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", stale.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);  // the socket file stays, as after a process that died
  }
  auto replaced = LocalListener::bind(io_, stale);
  ASSERT_TRUE(replaced) << replaced.error();
  const int fd = connect_to(stale);
  EXPECT_GE(fd, 0);
  ::close(fd);

  const auto sentinel = dir_ / "sentinel";
  std::ofstream(sentinel) << "keep";
  const auto link = dir_ / "link.sock";
  fs::create_symlink(sentinel, link);
  for (const auto& path : {sentinel, link}) {
    auto refused = LocalListener::bind(io_, path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), "path exists and is not a socket: " + path.string());
  }
  std::ifstream in(sentinel);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(NetLocalListenerTest, ASocketSomeoneListensOnIsLeftToIt) {
  const auto path = dir_ / "live.sock";
  auto first = LocalListener::bind(io_, path);
  ASSERT_TRUE(first) << first.error();
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  auto second = LocalListener::bind(io_, path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "another process is listening on " + path.string());

  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // the first owner's socket, not a new one
  const int fd = connect_to(path);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
}

// However deep the folder: a final path of up to 107 bytes (what a socket address holds) binds,
// whatever longer name the staging beside it takes, and one byte more is refused with the limit.
TEST_F(NetLocalListenerTest, EveryPathThatFitsASocketAddressBindsHoweverDeepItsFolder) {
  // The lengths are the test's own, whatever TMPDIR is: a short base outside it.
  std::string pattern = "/tmp/vorrel-local-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path base = pattern;
  struct Removed {
    fs::path dir;
    ~Removed() { fs::remove_all(dir); }
  } removed{base};
  struct Case {
    std::size_t length;
    std::string name;
  } cases[] = {{30, "c"}, {60, "s.sock"}, {90, "control.sock"}, {107, "s"}, {107, "control.sock"}};
  for (const auto& c : cases) {
    const auto folder =
        base / std::string(c.length - base.native().size() - 2 - c.name.size(), 'd');
    fs::create_directories(folder);
    const auto path = folder / c.name;
    ASSERT_EQ(path.native().size(), c.length);
    auto listener = LocalListener::bind(io_, path);
    ASSERT_TRUE(listener) << c.length << " " << c.name << ": " << listener.error();
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISSOCK(st.st_mode)) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << path;
    const int fd = connect_to(path);
    EXPECT_GE(fd, 0) << path;
    if (fd >= 0) ::close(fd);
    listener->reset();
    fs::remove_all(folder);
  }

  const auto folder = base / std::string(108 - base.native().size() - 3, 'd');
  fs::create_directories(folder);
  const auto path = folder / "s";
  auto refused = LocalListener::bind(io_, path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "socket path too long (108 bytes, at most 107): " + path.string());
  EXPECT_TRUE(fs::is_empty(folder)) << "nothing is made for a path that cannot be bound";
}

}  // namespace
}  // namespace vorrel::core::net
