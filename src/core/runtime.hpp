#pragma once
// The asynchronous runtime: an Asio io_context served by a few worker threads, plus a blocking
// pool for file and process work, plus a few lanes (an io_context run by one thread each) for
// the agents' streams. Command bodies and background tasks are coroutines.
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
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

// A lane of the runtime that runs `executor`'s context, the next one in turn; `executor` itself
// when that context has no lanes (a bare io_context, a lane).
asio::any_io_executor lane_for(const asio::any_io_executor& executor);
// `executor` runs on a lane: its handlers and its poll share one thread, so nothing else polls
// between two of its handlers.
bool on_lane(const asio::any_io_executor& executor);

class Runtime {
 public:
  struct Options {
    unsigned workers = 4;
    unsigned blocking_threads = 8;
    // A lane runs what it is given on its one thread, in its own poll: a streamed chunk is read,
    // routed and coalesced there without waking a worker (a pool hands its poll to another
    // worker for every ready descriptor and wakes one for every post). Nothing that blocks runs
    // on a lane: it goes to the blocking pool. One lane by default: the paced streams of a lane
    // are read in one wake-up, where most of a window's cost lies, and a streaming chat takes a
    // small part of one thread, so a second lane would split the wake-ups and add to the cost.
    unsigned lanes = 1;
  };
  Runtime();
  explicit Runtime(Options options);
  ~Runtime();  // stops the workers and joins every thread
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }
  // A context run by one thread of its own, which may block on files like the blocking pool: work
  // that a timer starts (a delayed write) runs there in the timer's own wake-up, where a timer of
  // the workers wakes one of them, which hands their poll to a second, and a post from it to the
  // blocking pool wakes a third. Nothing that must answer soon goes there.
  asio::io_context& writer_io() { return writer_; }
  // The next lane in turn (the workers when there are none).
  asio::any_io_executor lane_executor();

  // Starts a coroutine on the workers, detached. An exception that escapes it is logged with
  // the task's name ("background task panicked (caught)") and the process goes on.
  void spawn(std::string name, std::function<asio::awaitable<void>()> task);
  // The same on `executor` (a lane, a strand).
  static void spawn_on(asio::any_io_executor executor, std::string name,
                       std::function<asio::awaitable<void>()> task);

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
  // `stop` given at most `grace`: true when every thread ended within it. Else a body still runs
  // on a thread (a command the exit cannot wait for) and the runtime must never be destroyed:
  // the caller ends the process as it is, whose store writes are atomic renames, so that what
  // the body had not finished is simply not there.
  bool stop_within(std::chrono::milliseconds grace);

 private:
  static asio::awaitable<void> guarded(std::string name,
                                       std::function<asio::awaitable<void>()> task);
  // Runs the job that lives in the awaiting `run_blocking` frame (which outlives this one).
  template <class F>
  static asio::awaitable<std::invoke_result_t<F>> call_job(F* job) {
    co_return (*job)();
  }

  // An io_context whose pending work can be dropped before any context is destroyed: work of
  // one context can hold objects of another, so every context is shut down first.
  class Context : public asio::io_context {
   public:
    using asio::io_context::io_context;
    void drop_pending_work() { shutdown(); }
  };
  struct Lane;

  Context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  asio::thread_pool blocking_;
  Context writer_{1};
  asio::executor_work_guard<asio::io_context::executor_type> writer_guard_;
  std::thread writer_thread_;
  std::vector<std::thread> workers_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  std::atomic<std::size_t> next_lane_{0};
  // One stop at a time: the destructor's waits for one `stop_within` left running.
  std::mutex stop_mutex_;
};

}  // namespace vorrel::core
