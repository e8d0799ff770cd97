#include "core/runtime.hpp"

#include <future>

#include <gtest/gtest.h>

#include "core/logging.hpp"
#include "core/thread.hpp"

namespace vorrel::core {
namespace {

TEST(Runtime, BlockingWorkRunsOffTheWorkersAndResumesWithItsResult) {
  Runtime rt({.workers = 2, .blocking_threads = 2});
  std::promise<std::pair<int, bool>> done;
  rt.spawn("blocking-test", [&]() -> asio::awaitable<void> {
    auto worker = std::this_thread::get_id();
    auto [value, other_thread] = co_await rt.run_blocking([worker] {
      return std::pair{42, std::this_thread::get_id() != worker};
    });
    done.set_value({value, other_thread});
  });
  auto [value, other_thread] = done.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(other_thread);
}

TEST(Runtime, AnEscapingExceptionIsLoggedWithTheTaskNameAndTheRuntimeGoesOn) {
  logging::Capture capture;
  Runtime rt({.workers = 1, .blocking_threads = 1});
  rt.spawn("exploding-task", []() -> asio::awaitable<void> {
    throw std::runtime_error("boom");
    co_return;
  });
  std::promise<void> later;
  rt.spawn("next-task", [&]() -> asio::awaitable<void> {
    later.set_value();
    co_return;
  });
  later.get_future().wait();
  rt.stop();
  auto record = capture.find("background task panicked (caught)");
  ASSERT_TRUE(record);
  ASSERT_EQ(record->fields.size(), 2u);
  EXPECT_EQ(record->fields[0].value, "exploding-task");
  EXPECT_EQ(record->fields[1].value, "boom");
}

TEST(Thread, KeepsTheFullNameBeyondTheKernelLimit) {
  std::string seen;
  auto t = NamedThread::start("session-title-refine", kDefaultStackBytes,
                              [&] { seen = current_thread_name(); });
  ASSERT_TRUE(t);
  t->join();
  EXPECT_EQ(seen, "session-title-refine");
  std::string unnamed;
  std::thread([&] { unnamed = current_thread_name(); }).join();
  EXPECT_EQ(unnamed, "<unnamed>");
}

}  // namespace
}  // namespace vorrel::core
