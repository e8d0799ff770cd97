#include "core/net/memory.hpp"

#include <malloc.h>

#include <mutex>

namespace vorrel::core::net {

void bound_allocator_arenas() {
  static std::once_flag once;
  std::call_once(once, [] { (void)::mallopt(M_ARENA_MAX, kMaxArenas); });
}

void give_back_memory() {
  (void)::malloc_trim(0);
}

void give_back_after(std::size_t bytes) {
  if (bytes >= kTrimAfterBytes) give_back_memory();
}

}  // namespace vorrel::core::net
