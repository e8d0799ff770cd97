#pragma once
// Runs a writer under test beside threads that keep making edits of their own, for the checks
// that a writer keeps what was changed while it ran.
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace vorrel::testing {

// Runs `writer` `writes` times on this thread while `editors` threads keep calling `edit` until
// the writer is done; answers how many of their edits succeeded.
inline long edits_made_beside(const std::function<void()>& writer, int writes, int editors,
                              const std::function<bool()>& edit) {
  std::atomic<bool> done{false};
  std::atomic<long> made{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < editors; ++i)
    threads.emplace_back([&] {
      while (!done.load())
        if (edit()) ++made;
    });
  for (int n = 0; n < writes; ++n) writer();
  done = true;
  for (auto& t : threads) t.join();
  return made.load();
}

}  // namespace vorrel::testing
