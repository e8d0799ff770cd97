/*
 * Holds the process-wide backend and scheme handler behind one mutex. Both getters return copies,
 * so a caller goes on using what it got after the lock is released, even if another thread
 * installs a replacement meanwhile.
 */
#include "platform/child_views.hpp"

#include <mutex>

namespace vorrel::platform::child_views {

namespace {
std::mutex& mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Backend>& installed() {
  static std::shared_ptr<Backend> b;
  return b;
}
SchemeHandler& handler() {
  static SchemeHandler h;
  return h;
}
}  // namespace

void set_scheme_handler(SchemeHandler h) {
  std::lock_guard lock(mutex());
  handler() = std::move(h);
}

SchemeHandler scheme_handler() {
  std::lock_guard lock(mutex());
  return handler();
}

void install(std::shared_ptr<Backend> backend) {
  std::lock_guard lock(mutex());
  installed() = std::move(backend);
}

std::shared_ptr<Backend> backend() {
  std::lock_guard lock(mutex());
  return installed();
}

}  // namespace vorrel::platform::child_views
