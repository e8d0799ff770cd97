#pragma once
// Giving memory back to the system. A burst of large requests leaves the allocator holding freed
// pages in its arenas (one per thread that ever contended), so the resident size stays at its
// peak long after the requests are gone: the arenas are bounded at start-up and trimmed after a
// large request.
#include <cstddef>

namespace vorrel::core::net {

// Bodies and messages from this size on are large: their end trims the heap.
inline constexpr std::size_t kTrimAfterBytes = 512 * 1024;
// The most allocator arenas the process keeps.
inline constexpr int kMaxArenas = 4;

// Bounds the allocator's arenas (M_ARENA_MAX); the first call does it, later calls nothing.
// Best called before threads start; later it still bounds the arenas made from then on.
void bound_allocator_arenas();

// Returns the free pages at the top and inside every arena to the system (malloc_trim).
void give_back_memory();

// Calls `give_back_memory` when `bytes` is large.
void give_back_after(std::size_t bytes);

}  // namespace vorrel::core::net
