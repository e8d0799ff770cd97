#pragma once
// Time limits measured on the process clock (core/clock), so that tests can move time instead
// of waiting it out. Include only in .cpp files: it pulls in Asio's operators.
#include <chrono>
#include <optional>
#include <type_traits>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/clock.hpp"

namespace vorrel::session_manager {

// Returns once the process clock's monotonic time reaches `deadline`; looks every 20 ms at most.
inline boost::asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline) {
  namespace asio = boost::asio;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const auto now = core::clock().steady_now();
    if (now >= deadline) co_return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    timer.expires_after(std::min(left, std::chrono::milliseconds(20)));
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
  }
}

inline boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  co_await sleep_until(core::clock().steady_now() + d);
}

// `op`'s result, or nothing when `deadline` passes first (then `op` is cancelled).
template <class T>
boost::asio::awaitable<std::optional<T>> until_deadline(
    boost::asio::awaitable<T> op, std::chrono::steady_clock::time_point deadline) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto outcome = co_await (std::move(op) || sleep_until(deadline));
  if (outcome.index() == 0) co_return std::optional<T>(std::move(std::get<0>(outcome)));
  co_return std::nullopt;
}

template <class T>
boost::asio::awaitable<std::optional<T>> within(boost::asio::awaitable<T> op,
                                                std::chrono::steady_clock::duration limit) {
  co_return co_await until_deadline(std::move(op), core::clock().steady_now() + limit);
}

// For operations without a result: true when it finished before the deadline.
inline boost::asio::awaitable<bool> finished_within(boost::asio::awaitable<void> op,
                                                    std::chrono::steady_clock::duration limit) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto outcome = co_await (std::move(op) || sleep_until(core::clock().steady_now() + limit));
  co_return outcome.index() == 0;
}

}  // namespace vorrel::session_manager
