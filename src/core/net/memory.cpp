/*
 * Sets the process-wide malloc limits once, then trims the heap after large requests: at once and,
 * when given an io_context, a second time from a timer.
 */
#include "core/net/memory.hpp"

#include <malloc.h>

#include <memory>
#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace vorrel::core::net {

void bound_allocator() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)::mallopt(M_ARENA_MAX, kMaxArenas);
    (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMapBlocksFrom));
    (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kCutFreeTopPast));
  });
}

void give_back_memory() {
  (void)::malloc_trim(0);
}

void give_back_after(std::size_t bytes) {
  if (bytes >= kTrimAfterBytes) give_back_memory();
}

void give_back_after(std::size_t bytes, boost::asio::io_context& io) {
  if (bytes < kTrimAfterBytes) return;
  give_back_memory();
  // The handler holds its own timer: without that copy the timer would be destroyed on return,
  // which cancels the wait and skips the second trim.
  auto again = std::make_shared<boost::asio::steady_timer>(io, kGiveBackAgainAfter);
  again->async_wait([again](const boost::system::error_code& ec) {
    if (!ec) give_back_memory();
  });
}

}  // namespace vorrel::core::net
