#pragma once
// Time limits measured on the process clock (core/clock), so that tests can move time instead
// of waiting it out. Include only in .cpp files: it pulls in Asio's operators.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "acp_client/awaitable.hpp"
#include "core/clock.hpp"

namespace vorrel::session_manager {

// How long a sleep with `left` to go waits before it reads the process clock again: a manual
// clock (a test's) may be moved at any moment and is looked at every 20 ms; the system clock is
// the timer's own monotonic clock, so its sleep waits for its end in one go (a sleep of the
// maintenance loop that looked every second woke an idle host's workers once a second).
inline std::chrono::milliseconds clock_look_interval(std::chrono::milliseconds left) {
  const bool system = dynamic_cast<const core::SystemClock*>(&core::clock()) != nullptr;
  return system ? left : std::min(left, std::chrono::milliseconds(20));
}

// Returns once the process clock's monotonic time reaches `deadline`.
inline boost::asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline) {
  namespace asio = boost::asio;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    const auto now = core::clock().steady_now();
    if (now >= deadline) co_return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    timer.expires_after(clock_look_interval(left));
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
  auto outcome = co_await acp_client::race(std::move(op), sleep_until(deadline));
  if (outcome.index() == 0) co_return std::optional<T>(std::move(std::get<0>(outcome)));
  co_return std::nullopt;
}

// `op`'s result, or nothing once `limit` has passed. `op` runs as a task of its own and is left
// to finish by itself when the limit passes (its own request limits end it, or the caller kills
// the process it waits on), so an operation that does not notice cancellation cannot hold the
// caller past the limit.
template <class T>
boost::asio::awaitable<std::optional<T>> within(boost::asio::awaitable<T> op,
                                                std::chrono::steady_clock::duration limit) {
  namespace asio = boost::asio;
  using namespace boost::asio::experimental::awaitable_operators;
  using Channel =
      asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)>;
  const auto deadline = core::clock().steady_now() + limit;
  auto executor = co_await asio::this_coro::executor;
  auto done = std::make_shared<Channel>(executor, 1);
  auto body = [](asio::awaitable<T> op, std::shared_ptr<Channel> done) -> asio::awaitable<void> {
    std::optional<T> result;
    try {
      result.emplace(co_await std::move(op));
    } catch (...) {
    }
    done->try_send(boost::system::error_code{}, std::move(result));
  };
  asio::co_spawn(executor, body(std::move(op), done), asio::detached);
  auto outcome = co_await acp_client::race(done->async_receive(asio::as_tuple(asio::use_awaitable)),
                                           sleep_until(deadline));
  if (outcome.index() != 0) co_return std::nullopt;
  auto [ec, result] = std::move(std::get<0>(outcome));
  if (ec) co_return std::nullopt;
  co_return std::move(result);
}

}  // namespace vorrel::session_manager
