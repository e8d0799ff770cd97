#include "core/runtime.hpp"

#include <future>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

#include "core/logging.hpp"
#include "core/panic.hpp"
#include "core/thread.hpp"

namespace vorrel::core {

namespace {

// Runs `io` on the calling thread until it is stopped; an exception that escapes a handler is
// reported and the loop goes on.
void serve(asio::io_context& io, const std::string& name) {
  set_current_thread_name(name);
  for (;;) {
    try {
      io.run();
      return;
    } catch (...) {
      report_task_exception(name, std::current_exception());
    }
  }
}

// Found through the workers' context, so that code holding only an executor of it reaches the
// runtime's lanes.
class LaneDirectory : public asio::execution_context::service {
 public:
  using key_type = LaneDirectory;
  static inline asio::execution_context::id id;
  explicit LaneDirectory(asio::execution_context& owner, Runtime* runtime = nullptr)
      : asio::execution_context::service(owner), runtime_(runtime) {}
  Runtime* runtime() const { return runtime_; }

 private:
  void shutdown() override {}
  Runtime* runtime_;
};

}  // namespace

namespace {
// Marks a lane's context.
class LaneMark : public asio::execution_context::service {
 public:
  using key_type = LaneMark;
  static inline asio::execution_context::id id;
  explicit LaneMark(asio::execution_context& owner) : asio::execution_context::service(owner) {}

 private:
  void shutdown() override {}
};
}  // namespace

struct Runtime::Lane {
  // One thread runs it: posts made there stay on it, and its poll wakes nobody else.
  Context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard{asio::make_work_guard(io)};
  std::thread thread;
};

asio::any_io_executor lane_for(const asio::any_io_executor& executor) {
  auto& context = asio::query(executor, asio::execution::context);
  if (!asio::has_service<LaneDirectory>(context)) return executor;
  auto* runtime = asio::use_service<LaneDirectory>(context).runtime();
  return runtime ? runtime->lane_executor() : executor;
}

bool on_lane(const asio::any_io_executor& executor) {
  return asio::has_service<LaneMark>(asio::query(executor, asio::execution::context));
}

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : guard_(asio::make_work_guard(io_)),
      blocking_(options.blocking_threads),
      writer_guard_(asio::make_work_guard(writer_)) {
  writer_thread_ = std::thread([this] { serve(writer_, "runtime-writer"); });
  for (unsigned i = 0; i < options.workers; ++i)
    workers_.emplace_back([this, i] { serve(io_, "runtime-worker-" + std::to_string(i)); });
  for (unsigned i = 0; i < options.lanes; ++i) {
    auto lane = std::make_unique<Lane>();
    asio::make_service<LaneMark>(lane->io);
    lane->thread =
        std::thread([io = &lane->io, i] { serve(*io, "runtime-lane-" + std::to_string(i)); });
    lanes_.push_back(std::move(lane));
  }
  asio::make_service<LaneDirectory>(io_, this);
}

Runtime::~Runtime() {
  stop();
  // The work still queued anywhere is dropped while every context is still there (a lane's task
  // can hold a timer of the workers' context and the other way round); only then do the contexts
  // go.
  for (auto& lane : lanes_) lane->io.drop_pending_work();
  writer_.drop_pending_work();
  io_.drop_pending_work();
}

asio::any_io_executor Runtime::lane_executor() {
  if (lanes_.empty()) return executor();
  const auto i = next_lane_.fetch_add(1, std::memory_order_relaxed) % lanes_.size();
  return lanes_[i]->io.get_executor();
}

void Runtime::stop() {
  std::lock_guard lock(stop_mutex_);
  guard_.reset();
  io_.stop();
  for (auto& lane : lanes_) {
    lane->guard.reset();
    lane->io.stop();
  }
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
  for (auto& lane : lanes_)
    if (lane->thread.joinable()) lane->thread.join();
  writer_guard_.reset();
  writer_.stop();
  if (writer_thread_.joinable()) writer_thread_.join();
  blocking_.stop();
  blocking_.join();
}

bool Runtime::stop_within(std::chrono::milliseconds grace) {
  auto ended = std::make_shared<std::promise<void>>();
  auto done = ended->get_future();
  const bool started = start_detached_thread("runtime-stop", [this, ended] {
    stop();
    ended->set_value();
  });
  if (!started) stop();
  return !started || done.wait_for(grace) == std::future_status::ready;
}

void Runtime::spawn(std::string name, std::function<asio::awaitable<void>()> task) {
  asio::co_spawn(io_, guarded(std::move(name), std::move(task)), asio::detached);
}

void Runtime::spawn_on(asio::any_io_executor executor, std::string name,
                       std::function<asio::awaitable<void>()> task) {
  asio::co_spawn(executor, guarded(std::move(name), std::move(task)), asio::detached);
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
