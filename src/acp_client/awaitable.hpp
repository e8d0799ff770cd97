#pragma once
// The completion token of the client's coroutines that read an error code instead of throwing,
// and the one safe way to race two operations.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorrel::acp_client {

inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

// `a || b` (the first to finish wins, the other is cancelled) run on a strand of its own. On the
// runtime's several threads the two would otherwise complete concurrently, and the group's
// cancellation of the loser races with the loser's own completion (a use after free).
template <class A, class B>
auto race(boost::asio::awaitable<A> a, boost::asio::awaitable<B> b)
    -> decltype(boost::asio::experimental::awaitable_operators::operator||(std::move(a),
                                                                           std::move(b))) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto executor = co_await boost::asio::this_coro::executor;
  co_return co_await boost::asio::co_spawn(
      boost::asio::make_strand(executor), std::move(a) || std::move(b), boost::asio::use_awaitable);
}

}  // namespace vorrel::acp_client
