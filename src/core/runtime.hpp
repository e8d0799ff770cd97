#pragma once
// The asynchronous runtime: an Asio io_context served by a few worker threads, plus a blocking
// pool for file and process work. Command bodies and background tasks are coroutines.
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/thread.hpp"

namespace vorrel::core {

namespace asio = boost::asio;

class Runtime {
 public:
  struct Options {
    unsigned workers = 4;
    unsigned blocking_threads = 8;
  };
  Runtime();
  explicit Runtime(Options options);
  ~Runtime();  // stops the workers and joins every thread
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Starts a coroutine on the workers, detached. An exception that escapes it is logged with
  // the task's name ("background task panicked (caught)") and the process goes on.
  void spawn(std::string name, std::function<asio::awaitable<void>()> task);

  // Runs `job` on the blocking pool and resumes the awaiting coroutine with its result (or
  // rethrows its exception).
  template <class F>
  asio::awaitable<std::invoke_result_t<F>> run_blocking(F job) {
    // The job stays in this frame and the pool's coroutine gets a pointer to it: g++ 12
    // destroys an argument passed by value to a call inside a co_await expression twice, which
    // freed a capturing lambda's strings twice.
    auto on_pool = call_job(&job);
    co_return co_await asio::co_spawn(blocking_.get_executor(), std::move(on_pool),
                                      asio::use_awaitable);
  }

  // Fire-and-forget blocking work.
  void post_blocking(std::function<void()> job);

  void stop();

 private:
  static asio::awaitable<void> guarded(std::string name,
                                       std::function<asio::awaitable<void>()> task);
  // Runs the job that lives in the awaiting `run_blocking` frame (which outlives this one).
  template <class F>
  static asio::awaitable<std::invoke_result_t<F>> call_job(F* job) {
    co_return (*job)();
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

}  // namespace vorrel::core
