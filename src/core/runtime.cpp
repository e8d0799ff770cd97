#include "core/runtime.hpp"

#include "core/logging.hpp"
#include "core/panic.hpp"
#include "core/thread.hpp"

namespace vorrel::core {

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : guard_(asio::make_work_guard(io_)), blocking_(options.blocking_threads) {
  for (unsigned i = 0; i < options.workers; ++i) {
    workers_.emplace_back([this, i] {
      set_current_thread_name("runtime-worker-" + std::to_string(i));
      for (;;) {
        try {
          io_.run();
          return;
        } catch (...) {
          report_task_exception("runtime-worker", std::current_exception());
        }
      }
    });
  }
}

Runtime::~Runtime() {
  stop();
}

void Runtime::stop() {
  guard_.reset();
  io_.stop();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
  blocking_.stop();
  blocking_.join();
}

void Runtime::spawn(std::string name, std::function<asio::awaitable<void>()> task) {
  asio::co_spawn(io_, guarded(std::move(name), std::move(task)), asio::detached);
}

// Runs the task and reports what escapes it. The name and the task are coroutine parameters,
// owned by the frame, so nothing depends on a completion handler's captures (g++ 12 can
// destroy those twice).
asio::awaitable<void> Runtime::guarded(std::string name,
                                       std::function<asio::awaitable<void>()> task) {
  try {
    co_await task();
  } catch (...) {
    report_task_exception(name, std::current_exception());
  }
}

void Runtime::post_blocking(std::function<void()> job) {
  asio::post(blocking_, [job = std::move(job)] {
    try {
      job();
    } catch (...) {
      report_task_exception("blocking-job", std::current_exception());
    }
  });
}

}  // namespace vorrel::core
