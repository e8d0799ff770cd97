/*
 * Starts POSIX threads with a chosen stack size and keeps each thread's full name for log records.
 * `NamedThread::start` hands name and job to `trampoline`, which names the new thread before it
 * runs the job. `start_detached_thread` builds on that, adding a catch-all that sends exceptions
 * to `report_task_exception`. A `NamedThread` owns its thread while `joinable_` is true, and
 * joining, detaching or moving from it clears the flag.
 */
#include "core/thread.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>
#include <thread>

#include "core/logging.hpp"
#include "core/panic.hpp"

namespace vorrel::core {

namespace {
constexpr std::string_view kLogTarget = "vorrel_app_lib::core::runtime";

thread_local std::string t_name;
// Tells a thread named with an empty string from one never named.
thread_local bool t_named = false;
// Read without a lock, so `mark_main_thread` has to run before other threads exist. Until then it
// equals no running thread's id.
std::thread::id g_main_thread;

struct StartPack {
  std::string name;
  std::function<void()> job;
};

void* trampoline(void* raw) {
  // Takes over the pack that `start` allocated, so it is freed however the job ends.
  std::unique_ptr<StartPack> pack(static_cast<StartPack*>(raw));
  set_current_thread_name(pack->name);
  pack->job();
  return nullptr;
}
}  // namespace

void set_current_thread_name(std::string_view name) {
  t_name.assign(name);
  t_named = true;
  // `pthread_setname_np` refuses a name longer than 15 bytes plus the terminator instead of
  // shortening it.
  std::string kernel(name.substr(0, 15));
  pthread_setname_np(pthread_self(), kernel.c_str());
}

std::string current_thread_name() {
  if (t_named) return t_name;
  if (std::this_thread::get_id() == g_main_thread) return "main";
  return "<unnamed>";
}

void mark_main_thread() {
  g_main_thread = std::this_thread::get_id();
}

NamedThread::NamedThread(NamedThread&& other) noexcept
    : handle_(other.handle_), joinable_(other.joinable_) {
  other.joinable_ = false;
}

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    // Waits for the thread held so far; overwriting its handle would leave it impossible to join.
    if (joinable_) join();
    handle_ = other.handle_;
    joinable_ = other.joinable_;
    other.joinable_ = false;
  }
  return *this;
}

NamedThread::~NamedThread() {
  if (joinable_) join();
}

std::expected<NamedThread, std::string> NamedThread::start(std::string name,
                                                           std::size_t stack_bytes,
                                                           std::function<void()> job) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(std::strerror(rc));
  if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
    pthread_attr_destroy(&attr);
    return std::unexpected(std::strerror(rc));
  }
  auto* pack = new StartPack{std::move(name), std::move(job)};
  pthread_t tid;
  int rc = pthread_create(&tid, &attr, trampoline, pack);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // `trampoline` never ran, so the pack still belongs to this function.
    delete pack;
    return std::unexpected(std::strerror(rc));
  }
  NamedThread t;
  t.handle_ = tid;
  t.joinable_ = true;
  return t;
}

void NamedThread::join() {
  if (!joinable_) return;
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  joinable_ = false;
}

void NamedThread::detach() {
  if (!joinable_) return;
  pthread_detach(static_cast<pthread_t>(handle_));
  joinable_ = false;
}

bool start_detached_thread(std::string name, std::size_t stack_bytes, std::function<void()> job) {
  auto started = NamedThread::start(name, stack_bytes, [name, job = std::move(job)] {
    // An exception that left the thread's start function would end the whole process.
    try {
      job();
    } catch (...) {
      report_task_exception(name, std::current_exception());
    }
  });
  if (!started) {
    logging::error(kLogTarget, "failed to spawn named background task",
                   {logging::field("thread", name), logging::field("error", started.error())});
    return false;
  }
  // Otherwise the destructor of `started` would block here until the job is done.
  started->detach();
  return true;
}

void report_task_exception(const std::string& task, std::exception_ptr error) {
  std::string message = "unknown panic";
  try {
    // Rethrowing is the way to get at the type behind an `exception_ptr`.
    std::rethrow_exception(error);
  } catch (const Panic& p) {
    message = p.what();
    logging::write_panic_record(
        task, fmt::format("{}:{}:{}", p.where().file_name(), p.where().line(), p.where().column()),
        p.what(), p.backtrace());
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  logging::error(kLogTarget, "background task panicked (caught)",
                 {logging::field("thread", task), logging::field("panic", message)});
}

}  // namespace vorrel::core
