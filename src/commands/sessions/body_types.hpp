#pragma once
// What the session and project command bodies are declared with: the result and argument
// vocabulary, the awaitable of an asynchronous body, the application handle and the managed
// session manager (declared only), and the slot through which the shell or another area
// installs a service that a body calls.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/command_types.hpp"

namespace vorrel {
class App;
}
namespace vorrel::session_manager {
class SessionManager;
}

namespace vorrel::commands::session_p1 {

using ManagerPtr = std::shared_ptr<session_manager::SessionManager>;

// What a native picker answers: the chosen path, nothing when the user cancelled, or why no
// dialog could be shown (the command then fails with that text).
using PickAnswer = std::expected<std::optional<std::string>, std::string>;

// A process-wide, replaceable function; empty until something installs it.
template <class F>
class InstalledHook {
 public:
  void install(std::function<F> f) {
    std::lock_guard lock(mutex_);
    f_ = std::move(f);
  }
  // A copy, so that the call runs without the lock.
  std::function<F> get() const {
    std::lock_guard lock(mutex_);
    return f_;
  }

 private:
  mutable std::mutex mutex_;
  std::function<F> f_;
};

}  // namespace vorrel::commands::session_p1
