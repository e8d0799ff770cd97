#pragma once
// Named operating-system threads. Linux keeps only 15 bytes of a thread's name, so the full name
// is kept here for log and panic records.
#include <cstddef>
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

}  // namespace vorrel::core
