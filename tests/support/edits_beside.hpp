#pragma once
// Runs a writer under test beside threads that keep making edits of their own, for the checks
// that a writer keeps what was changed while it ran.
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace vorrel::testing {

// Runs `writer` `writes` times on this thread while `editors` threads keep calling `edit` until
// the writer is done; answers how many of their edits succeeded. Each editor makes at most
// `kEditsPerWrite` edits while one write runs and then waits for the next: editors that never
// paused could take the lock they share with the writer over and over (a mutex is not fair) and
// keep the writer waiting for minutes on a busy machine.
inline long edits_made_beside(const std::function<void()>& writer, int writes, int editors,
                              const std::function<bool()>& edit) {
  constexpr int kEditsPerWrite = 4;
  std::atomic<bool> done{false};
  std::atomic<int> round{0};
  std::atomic<long> made{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < editors; ++i)
    threads.emplace_back([&] {
      int seen = round.load();
      int left = kEditsPerWrite;
      while (!done.load()) {
        if (left == 0) {
          round.wait(seen);
          seen = round.load();
          left = kEditsPerWrite;
          continue;
        }
        --left;
        if (edit()) ++made;
      }
    });
  for (int n = 0; n < writes; ++n) {
    writer();
    round.fetch_add(1);
    round.notify_all();
  }
  done = true;
  round.fetch_add(1);
  round.notify_all();
  for (auto& t : threads) t.join();
  return made.load();
}

}  // namespace vorrel::testing
