// What the allocator keeps after large requests. Threads that each read a large message into a
// growing text, copy it and free both, as a request is read and handed on, leave their arenas'
// free memory resident under the allocator's own thresholds, and a trim does not cut it; with the
// bounds the host sets at its start the memory leaves the process.
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/net/memory.hpp"

namespace vorrel::core::net {
namespace {

long resident_kib() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Three rounds of three threads, each reading a message of 4, 7 or 10 MiB in 4 KiB pieces,
// handing on a copy of it and building a few thousand small texts beside: about 60 MiB at once.
void read_large_messages_on_threads() {
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
      readers.emplace_back([t] {
        const std::size_t bytes = static_cast<std::size_t>(4 + 3 * t) << 20;
        std::string message;
        while (message.size() < bytes) message.append(4096, 'x');
        const std::string handed_on = message;
        const std::vector<std::string> pieces(2000, std::string(3000, 'y'));
        EXPECT_EQ(handed_on.size() + pieces.size(), bytes + 2000);
      });
    for (auto& reader : readers) reader.join();
  }
}

TEST(GiveBackMemory, LargeMessagesReadOnThreadsLeaveNoResidentMemoryBehind) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator keeps memory its own way";
#endif
  bound_allocator();
  const long before = resident_kib();
  read_large_messages_on_threads();
  give_back_memory();
  EXPECT_LT(resident_kib() - before, 16 * 1024) << "KiB resident before: " << before;
}

}  // namespace
}  // namespace vorrel::core::net
