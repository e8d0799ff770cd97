#pragma once
// A blocking job of an extensions command run on the runtime's blocking pool, its exception
// answered as "<what> task failed: <reason>" instead of escaping the command.
#include <expected>
#include <string>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "core/app.hpp"
#include "core/runtime.hpp"

namespace vorrel::extensions {

// `T` names the answer when it is not the job's own result type (which it must convert to).
template <class T = void, class F,
          class R = std::conditional_t<std::is_void_v<T>, std::invoke_result_t<F&>, T>>
boost::asio::awaitable<std::expected<R, std::string>> pool_task(App& app, F& job,
                                                                const char* what) {
  std::string failure;
  try {
    co_return co_await app.runtime().run_blocking([&job] { return job(); });
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  co_return std::unexpected(std::string(what) + " task failed: " + failure);
}

}  // namespace vorrel::extensions
