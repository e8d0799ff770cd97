// One instance per data root, however the root is spelled and whatever runtime folder a launch
// has: a trailing slash, a link to the root or another XDG_RUNTIME_DIR meet the same lock and
// relay to the first instance.
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/single_instance.hpp"
#include "store/store_fixture.hpp"
#include "support/env_edit.hpp"
#include "support/eventually.hpp"

namespace vorrel::platform {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    if (const char* old = ::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    fs::create_directories(root());
    // Short folders of the test's own, so that the sockets fit whatever the tests' TMPDIR.
    char made[] = "/tmp/vt-si-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    short_ = made;
    for (auto* dir : {&runtime_a_, &runtime_b_}) {
      *dir = short_ / (dir == &runtime_a_ ? "a" : "b");
      fs::create_directories(*dir);
      ::chmod(dir->c_str(), 0700);
    }
    vorrel::testing::set_env("XDG_RUNTIME_DIR", runtime_a_.c_str());
  }
  void TearDown() override {
    if (saved_)
      vorrel::testing::set_env("XDG_RUNTIME_DIR", saved_->c_str());
    else
      vorrel::testing::unset_env("XDG_RUNTIME_DIR");
    std::error_code ec;
    if (!short_.empty()) fs::remove_all(short_, ec);
    DataRootTest::TearDown();
  }
  fs::path short_, runtime_a_, runtime_b_;
  std::optional<std::string> saved_;
};

TEST_F(SingleInstanceTest, EverySpellingOfTheDataRootRelaysToTheFirstInstance) {
  auto first = SingleInstance::acquire(root().string(), {"vorrel-app"}, "/");
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->index(), 0u) << "the first launch is the instance";
  auto& instance = std::get<0>(*first);

  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::mutex mutex;
  std::vector<std::vector<std::string>> relayed;
  instance->serve(io, [&](std::vector<std::string> args, std::string) {
    std::lock_guard lock(mutex);
    relayed.push_back(std::move(args));
  });
  std::thread runner([&] { io.run(); });

  const fs::path link = root().parent_path() / "root-link";
  fs::create_directory_symlink(root(), link);
  struct Case {
    std::string name;
    fs::path spelling;
    fs::path runtime;
  } cases[] = {
      {"trailing slash", root().string() + "/", runtime_a_},
      {"dot segment", root() / ".", runtime_a_},
      {"link", link, runtime_a_},
      {"other runtime folder", root(), runtime_b_},
      {"link and other runtime folder", link.string() + "/", runtime_b_},
  };
  for (const auto& k : cases) {
    vorrel::testing::set_env("XDG_RUNTIME_DIR", k.runtime.c_str());
    auto second = SingleInstance::acquire(k.spelling.string(), {"vorrel-app", k.name}, "/tmp");
    ASSERT_TRUE(second) << k.name << ": " << second.error();
    EXPECT_EQ(second->index(), 1u) << k.name << " must not start a second instance";
  }
  (void)vorrel::testing::eventually([&] {
    std::lock_guard lock(mutex);
    return relayed.size() == std::size(cases);
  });
  guard.reset();
  io.stop();
  runner.join();
  instance.reset();  // its acceptor belongs to `io`, which goes first
  ASSERT_EQ(relayed.size(), std::size(cases));
  for (std::size_t i = 0; i < relayed.size(); ++i)
    EXPECT_EQ(relayed[i], (std::vector<std::string>{"vorrel-app", cases[i].name}));
  EXPECT_TRUE(fs::exists(root() / ".instance.lock")) << "the lock lives in the data root";
}

// A connection on the instance's socket that never ends its line, or one whose request holds a
// value of another type, leaves the next launch's relay to be taken as before.
TEST_F(SingleInstanceTest, AStalledOrMalformedRelayKeepsNoLaterLaunchWaiting) {
  auto first = SingleInstance::acquire(root().string(), {"vorrel-app"}, "/");
  ASSERT_TRUE(first && first->index() == 0u);
  auto& instance = std::get<0>(*first);
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::mutex mutex;
  std::vector<std::pair<std::vector<std::string>, std::string>> relayed;
  instance->serve(io, [&](std::vector<std::string> args, std::string cwd) {
    std::lock_guard lock(mutex);
    relayed.emplace_back(std::move(args), std::move(cwd));
  });
  std::thread runner([&] { io.run(); });

  auto connect = [&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, instance->socket_path().c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  };
  const int stalled = connect();
  ASSERT_EQ(::send(stalled, "{\"args\": [", 10, MSG_NOSIGNAL), 10);
  const int malformed = connect();
  const std::string bad = R"({"args": ["vorrel-app", "bad"], "cwd": 5})"
                          "\n";
  ASSERT_EQ(::send(malformed, bad.data(), bad.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bad.size()));

  auto second = SingleInstance::acquire(root().string(), {"vorrel-app", "next"}, "/work");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->index(), 1u);
  auto third = SingleInstance::acquire(root().string(), {"vorrel-app", "after"}, "/work");
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->index(), 1u) << "the relay server is still taking launches";
  ::close(stalled);
  ::close(malformed);
  guard.reset();
  io.stop();
  runner.join();
  instance.reset();
  std::lock_guard lock(mutex);
  // The malformed request keeps its arguments and loses only the value that is not a text.
  std::vector<std::string> order;
  for (const auto& [args, cwd] : relayed) {
    order.push_back(args.back());
    EXPECT_EQ(cwd, args.back() == "bad" ? "" : "/work") << args.back();
  }
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<std::string>{"after", "bad", "next"}));
}

TEST_F(SingleInstanceTest, TheLockIsReleasedWithTheInstance) {
  {
    auto first = SingleInstance::acquire(root().string(), {}, "/");
    ASSERT_TRUE(first && first->index() == 0u);
  }
  vorrel::testing::set_env("XDG_RUNTIME_DIR", runtime_b_.c_str());
  auto next = SingleInstance::acquire(root().string() + "/", {}, "/");
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->index(), 0u) << "a later launch becomes the instance";
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderTheSocketLivesInTheTemporaryFolder) {
  std::optional<std::string> saved_tmp;
  if (const char* old = ::getenv("TMPDIR")) saved_tmp = old;
  const fs::path tmp = short_ / "tmp";
  fs::create_directories(tmp);
  vorrel::testing::unset_env("XDG_RUNTIME_DIR");
  vorrel::testing::set_env("TMPDIR", tmp.c_str());
  const fs::path expected = tmp / ("vorrel-app-" + std::to_string(::getuid()));
  auto dir = SingleInstance::runtime_dir();
  auto first = SingleInstance::acquire(root().string(), {}, "/");
  vorrel::testing::set_env("XDG_RUNTIME_DIR", runtime_a_.c_str());
  auto with_runtime = SingleInstance::runtime_dir();
  if (saved_tmp)
    vorrel::testing::set_env("TMPDIR", saved_tmp->c_str());
  else
    vorrel::testing::unset_env("TMPDIR");

  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, expected);
  struct stat st {};
  ASSERT_EQ(::stat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(first && first->index() == 0u);
  EXPECT_EQ(std::get<0>(*first)->socket_path().parent_path(), expected);
  ASSERT_TRUE(with_runtime) << with_runtime.error();
  EXPECT_EQ(*with_runtime, runtime_a_ / "vorrel-app") << "a runtime folder comes first";
}

TEST_F(SingleInstanceTest, AFolderTooDeepForTheSocketIsPassedOver) {
  const fs::path deep = root() / std::string(60, 'd') / std::string(60, 'e');
  fs::create_directories(deep);
  const std::string own = "vorrel-app-" + std::to_string(::getuid());
  const std::string xdg_a = runtime_a_.string(), deep_s = deep.string(), tmp = short_.string();
  const struct {
    const char *xdg, *tmpdir;
    fs::path chosen;
  } cases[] = {
      {xdg_a.c_str(), deep_s.c_str(), runtime_a_ / "vorrel-app"},
      {deep_s.c_str(), tmp.c_str(), short_ / own},
      {deep_s.c_str(), deep_s.c_str(), fs::path("/tmp") / own},
      {nullptr, nullptr, fs::path("/tmp") / own},
      {"relative", "also-relative", fs::path("/tmp") / own},
  };
  for (const auto& c : cases) {
    const auto chosen = SingleInstance::runtime_dir_for(c.xdg, c.tmpdir);
    EXPECT_EQ(chosen, c.chosen) << (c.xdg ? c.xdg : "(none)");
    EXPECT_LT(chosen.native().size() + 1 + SingleInstance::kSocketNameBytes,
              sizeof(sockaddr_un{}.sun_path));
  }
  // The start itself takes the folder that fits (the runtime folder too deep, TMPDIR short).
  vorrel::testing::set_env("XDG_RUNTIME_DIR", deep_s.c_str());
  std::optional<std::string> saved_tmp;
  if (const char* old = ::getenv("TMPDIR")) saved_tmp = old;
  vorrel::testing::set_env("TMPDIR", tmp.c_str());
  auto first = SingleInstance::acquire(root().string(), {}, "/");
  if (saved_tmp)
    vorrel::testing::set_env("TMPDIR", saved_tmp->c_str());
  else
    vorrel::testing::unset_env("TMPDIR");
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->index(), 0u);
  EXPECT_EQ(std::get<0>(*first)->socket_path().parent_path(), short_ / own);
}

}  // namespace
}  // namespace vorrel::platform
