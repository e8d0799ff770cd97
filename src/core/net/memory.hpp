#pragma once
// Giving memory back to the system. A burst of large requests leaves the allocator holding freed
// pages in its arenas (one per thread that ever contended), so the resident size stays at its
// peak long after the requests are gone: the allocator is bounded at start-up and trimmed after a
// large request.
#include <chrono>
#include <cstddef>

namespace boost::asio {
class io_context;
}

namespace vorrel::core::net {

// Bodies and messages from this size on are large: their end trims the heap.
inline constexpr std::size_t kTrimAfterBytes = 512 * 1024;
// The most allocator arenas the process keeps.
inline constexpr int kMaxArenas = 4;
// Blocks from this size on are mapped on their own, and leave the process when freed.
inline constexpr std::size_t kMapBlocksFrom = 1024 * 1024;
// An arena's free top past this size is cut when a block next to it is freed.
inline constexpr std::size_t kCutFreeTopPast = 1024 * 1024;

// Bounds the allocator: its arenas (M_ARENA_MAX), and the sizes from which it maps a block of its
// own and cuts an arena's free top (M_MMAP_THRESHOLD, M_TRIM_THRESHOLD), which are then fixed.
// Left to itself the allocator raises both after a large block is freed (up to 32 and 64 MiB):
// the blocks of the next large requests then come from the arenas, and what a thread's arena
// holds free at its top stays resident, since a trim cuts only the first arena's top.
// The first call does it, later calls nothing. Best called before threads start; later it still
// bounds the arenas made from then on.
void bound_allocator();

// Returns the free pages at the top and inside every arena to the system (malloc_trim).
void give_back_memory();

// Calls `give_back_memory` when `bytes` is large.
void give_back_after(std::size_t bytes);

// A handler that keeps a large message for later work (a queue, a command on the pool) frees it
// after the trim that followed its arrival: the pages it leaves are given back once more, this
// long after.
inline constexpr std::chrono::seconds kGiveBackAgainAfter{2};

// `give_back_memory` now and again after `kGiveBackAgainAfter` on `io`, when `bytes` is large.
void give_back_after(std::size_t bytes, boost::asio::io_context& io);

}  // namespace vorrel::core::net
