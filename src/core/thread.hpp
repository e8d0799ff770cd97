#pragma once
// Named operating-system threads. Linux keeps only 15 bytes of a thread's name, so the full name
// is kept here for log and panic records.
//
// Background work starts in one of three ways, all in core: a coroutine on the runtime
// (`Runtime::spawn`), a job on its blocking pool (`Runtime::run_blocking`, `post_blocking`), or,
// for work that blocks for long or needs its own stack, a named thread started here.
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace vorrel::core {

// Records the calling thread's full name and gives the kernel its first 15 bytes.
void set_current_thread_name(std::string_view name);
// The calling thread's full name; "main" on the main thread and "<unnamed>" on any other
// thread that was never named.
std::string current_thread_name();
// Called once at the very start of `main` so that the main thread is told apart.
void mark_main_thread();

// A thread started with a name and a stack size; joinable unless detached.
class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&& other) noexcept;
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  ~NamedThread();  // joins a thread that is still joinable

  // Starts `job` on a new thread. The error is the system's text when creation fails.
  static std::expected<NamedThread, std::string> start(std::string name, std::size_t stack_bytes,
                                                       std::function<void()> job);
  void join();
  void detach();
  bool joinable() const { return joinable_; }

 private:
  unsigned long handle_ = 0;
  bool joinable_ = false;
};

inline constexpr std::size_t kDefaultStackBytes = 2 * 1024 * 1024;

// Starts `job` on a new detached named thread. What escapes it is logged ("background task
// panicked (caught)", with a panic record for a panic) and the process goes on. False, and an
// error logged, when the thread cannot be created (the job is dropped).
bool start_detached_thread(std::string name, std::size_t stack_bytes, std::function<void()> job);
inline bool start_detached_thread(std::string name, std::function<void()> job) {
  return start_detached_thread(std::move(name), kDefaultStackBytes, std::move(job));
}

// Logs an exception that ended a task or thread (the message of a caught panic).
void report_task_exception(const std::string& task, std::exception_ptr error);

}  // namespace vorrel::core
