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

#include "core/logging.hpp"
#include "platform/single_instance.hpp"
#include "store/store_fixture.hpp"
#include "support/env_edit.hpp"
#include "support/eventually.hpp"

namespace vorrel::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test a data root, two private runtime folders and XDG_RUNTIME_DIR set to the first of
// them. The environment belongs to the whole test program, so the former value is put back
// afterwards.
class SingleInstanceTest : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // Copied into a string at once, since the pointer from getenv may no longer hold once the
    // variable is changed below.
    if (const char* old = ::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    fs::create_directories(root());
    // The runtime folders lie in a short folder of the test's own, so that what each case
    // expects follows from the rule whatever TMPDIR is.
    std::string pattern = "/tmp/vorrel-si-XXXXXX";
    // mkdtemp replaces the six X in place, so it needs a buffer it can write to, and the pattern
    // holds the real name afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    short_ = pattern;
    for (auto* dir : {&runtime_a_, &runtime_b_}) {
      *dir = short_ / (dir == &runtime_a_ ? "run-a" : "run-b");
      fs::create_directories(*dir);
      ::chmod(dir->c_str(), 0700);
    }
    vorrel::testing::set_env("XDG_RUNTIME_DIR", runtime_a_.c_str());
  }
  void TearDown() override {
    // No saved value means that the variable was not set. It is then removed, as an empty value
    // would not be the same thing.
    if (saved_)
      vorrel::testing::set_env("XDG_RUNTIME_DIR", saved_->c_str());
    else
      vorrel::testing::unset_env("XDG_RUNTIME_DIR");
    // TearDown also runs when SetUp failed, and short_ is still empty if no folder was made.
    if (!short_.empty()) fs::remove_all(short_);
    DataRootTest::TearDown();
  }
  fs::path short_, runtime_a_, runtime_b_;
  std::optional<std::string> saved_;
};

TEST_F(SingleInstanceTest, EverySpellingOfTheDataRootRelaysToTheFirstInstance) {
  // The result holds one of two things: index 0 is the instance itself, index 1 means that the
  // launch was relayed to a running one.
  auto first = SingleInstance::acquire(root().string(), {"vorrel-app"}, "/");
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->index(), 0u) << "the first launch is the instance";
  auto& instance = std::get<0>(*first);

  boost::asio::io_context io;
  // Without the guard, run() would return as soon as there is nothing left to do, and later relays
  // would not be handled.
  auto guard = boost::asio::make_work_guard(io);
  std::mutex mutex;
  std::vector<std::vector<std::string>> relayed;
  // The handler runs on the runner thread while the test reads the list on its own, hence the
  // mutex.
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
  // Each launch passes the name of its case as an argument, so the list received shows which
  // spelling got through and in what order.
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
  // The loop is stopped and its thread joined before the instance is dropped, so no handler runs
  // during that. After the join the list is read without the lock.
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

  // Opens a bare connection to the instance's socket, so that the test can send what a regular
  // launch would not.
  auto connect = [&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, instance->socket_path().c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  };
  const int stalled = connect();
  // These 10 bytes begin a request without ending its line, and the connection stays open until
  // both later launches are through.
  ASSERT_EQ(::send(stalled, "{\"args\": [", 10, MSG_NOSIGNAL), 10);
  const int malformed = connect();
  const std::string bad = R"({"args": ["vorrel-app", "bad"], "cwd": 5})"
                          "\n";
  ASSERT_EQ(::send(malformed, bad.data(), bad.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bad.size()));

  // Made while both odd connections are still open. A server that reads one connection to its end
  // before taking the next would be held up by the stalled one.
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
    // The last argument names the launch. The names are sorted before the comparison because the
    // order in which separate connections are handled is not part of the rule.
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
  // Another runtime folder and another spelling of the root are used on purpose: a lock still held
  // would be met all the same and give index 1.
  vorrel::testing::set_env("XDG_RUNTIME_DIR", runtime_b_.c_str());
  auto next = SingleInstance::acquire(root().string() + "/", {}, "/");
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->index(), 0u) << "a later launch becomes the instance";
}

TEST_F(SingleInstanceTest, WithoutARuntimeFolderTheSocketLivesInTheTemporaryFolder) {
  std::optional<std::string> saved_tmp;
  // The fixture restores only XDG_RUNTIME_DIR, so TMPDIR is saved here.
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
  // The environment is restored before the first ASSERT. A failing one returns at once and would
  // leave TMPDIR pointing to a removed folder for the tests after it.
  if (saved_tmp)
    vorrel::testing::set_env("TMPDIR", saved_tmp->c_str());
  else
    vorrel::testing::unset_env("TMPDIR");

  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, expected);
  struct stat st {};
  ASSERT_EQ(::stat(expected.c_str(), &st), 0);
  // The temporary folder can be shared with other users, so the folder's name carries the user id
  // and its mode admits only the owner.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(first && first->index() == 0u);
  EXPECT_EQ(std::get<0>(*first)->socket_path().parent_path(), expected);
  ASSERT_TRUE(with_runtime) << with_runtime.error();
  EXPECT_EQ(*with_runtime, runtime_a_ / "vorrel-app") << "a runtime folder comes first";
}

// The socket goes to the first of the runtime folder and the temporary folder in which it fits a
// socket address; a folder passed over for its length is logged.
TEST_F(SingleInstanceTest, TheSocketGoesToTheFirstFolderItFitsIn) {
  vorrel::testing::ScopedEnv env;
  const fs::path tmp = short_ / "tmp";
  // short_ has 21 characters, so this folder has 21 + 1 + 80 = 102. With "/vorrel-app" that makes
  // 113, already more than the 108 bytes Linux has for a socket path.
  const fs::path deep = short_ / std::string(80, 'd');
  for (const auto& dir : {tmp, deep}) {
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
  }
  env.set("TMPDIR", tmp.string());
  const auto own = "vorrel-app-" + std::to_string(::getuid());
  struct Case {
    fs::path runtime, expected;
    bool passed_over;
  } cases[] = {{runtime_a_, runtime_a_ / "vorrel-app", false}, {deep, tmp / own, true}};
  for (const auto& c : cases) {
    env.set("XDG_RUNTIME_DIR", c.runtime.string());
    // A new capture for each case keeps the count from including the case before. It has to exist
    // before acquire(), which writes the message.
    logging::Capture log;
    // The instance is released at the end of each pass. Otherwise the second case would meet the
    // first one's lock and be relayed, with index 1.
    auto first = SingleInstance::acquire(root().string(), {}, "/");
    ASSERT_TRUE(first) << c.runtime << ": " << first.error();
    ASSERT_EQ(first->index(), 0u);
    EXPECT_EQ(std::get<0>(*first)->socket_path().parent_path(), c.expected);
    EXPECT_EQ(log.count("runtime folder too long for the instance socket, using the next choice"),
              c.passed_over ? 1u : 0u)
        << c.runtime;
  }
}

}  // namespace
}  // namespace vorrel::platform
