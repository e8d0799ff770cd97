#include "core/runtime.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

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

TEST(Runtime, AnExecutorOfTheWorkersLeadsToALaneThatRunsOnOneThreadOfItsOwn) {
  Runtime rt({.workers = 2, .blocking_threads = 1, .lanes = 1});
  const auto lane = lane_for(rt.executor());
  EXPECT_TRUE(on_lane(lane));
  EXPECT_FALSE(on_lane(rt.executor()));
  EXPECT_TRUE(on_lane(lane_for(lane)));
  // A context that is no runtime's has no lanes: its own executor is kept.
  asio::io_context bare;
  EXPECT_TRUE(lane_for(bare.get_executor()) == asio::any_io_executor(bare.get_executor()));
  EXPECT_FALSE(on_lane(bare.get_executor()));

  // A task on the lane and what it posts there run on the lane's one thread.
  std::promise<std::vector<std::string>> seen;
  Runtime::spawn_on(lane, "lane-test", [&]() -> asio::awaitable<void> {
    std::vector<std::string> names{current_thread_name()};
    const auto first = std::this_thread::get_id();
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    names.push_back(std::this_thread::get_id() == first ? current_thread_name() : "elsewhere");
    seen.set_value(names);
  });
  EXPECT_EQ(seen.get_future().get(),
            (std::vector<std::string>{"runtime-lane-0", "runtime-lane-0"}));
}

TEST(Runtime, WorkStillWaitingOnLanesAndWorkersAtTheEndIsDropped) {
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  {
    Runtime rt({.workers = 1, .blocking_threads = 1, .lanes = 1});
    const auto lane = rt.lane_executor();
    std::promise<void> waiting_on_lane, waiting_on_workers;
    // Each waits on a timer of the other's context, so neither context can go first.
    Runtime::spawn_on(lane, "lane-waits", [&, held]() -> asio::awaitable<void> {
      asio::steady_timer timer(rt.io(), std::chrono::hours(1));
      waiting_on_lane.set_value();
      co_await timer.async_wait(asio::use_awaitable);
      (void)held;
    });
    rt.spawn("workers-wait", [&, held, lane]() -> asio::awaitable<void> {
      asio::steady_timer timer(lane, std::chrono::hours(1));
      waiting_on_workers.set_value();
      co_await timer.async_wait(asio::use_awaitable);
      (void)held;
    });
    waiting_on_lane.get_future().wait();
    waiting_on_workers.get_future().wait();
    held.reset();
  }
  EXPECT_TRUE(watch.expired());
}

// A body still running on a blocking thread or on a worker holds the stop no longer than its
// grace; the runtime then waits for it only when it is destroyed.
TEST(Runtime, AStopWithAGraceDoesNotWaitForABodyStillRunning) {
  for (const bool on_pool : {true, false}) {
    SCOPED_TRACE(on_pool ? "blocking pool" : "worker");
    std::promise<void> release, started;
    auto released = release.get_future().share();
    auto body = [released, &started] {
      started.set_value();
      // Bounded, so that a failing test still ends.
      (void)released.wait_for(std::chrono::seconds(60));
    };
    Runtime rt({.workers = 2, .blocking_threads = 2});
    if (on_pool) {
      rt.post_blocking(body);
    } else {
      rt.spawn("busy-worker", [body]() -> asio::awaitable<void> {
        body();
        co_return;
      });
    }
    started.get_future().wait();
    EXPECT_FALSE(rt.stop_within(std::chrono::milliseconds(50)));
    EXPECT_EQ(released.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the stop came back only once the body had ended";
    release.set_value();
    // With the body done, a stop ends every thread in time.
    EXPECT_TRUE(rt.stop_within(std::chrono::seconds(30)));
  }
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
