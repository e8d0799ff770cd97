// Cost of the store's hot writes: appending one message to a session journal of a given length,
// and updating one row of a large sessions index. Each run works in its own temporary data root.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/clock.hpp"
#include "store/journal.hpp"
#include "store/sessions_index.hpp"
#include "store/store_lock.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorrel;

// Points the store at a fresh directory through VORREL_APP_HOME, which holds for the whole
// process, so only one may live at a time. Declare it before anything that touches the store: it
// is then destroyed last, taking the files with it.
class TempRoot {
 public:
  TempRoot() {
    std::string pattern = (fs::temp_directory_path() / "vorrel-store-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
    ::setenv("VORREL_APP_HOME", path_.c_str(), 1);
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }

 private:
  fs::path path_;
};

store::ChatMessageStored message(std::size_t n) {
  store::ChatMessageStored m;
  m.id = "m" + std::to_string(n);
  m.role = n % 2 ? "assistant" : "user";
  m.content = std::string(200, 'x');
  m.created_at = core::clock().now();
  return m;
}

// The journal is rewritten before every iteration, so each timed append meets exactly `length`
// messages instead of a journal that grows as the benchmark runs.
void BM_AppendMessage(benchmark::State& state) {
  TempRoot root;
  const auto length = static_cast<std::size_t>(state.range(0));
  std::vector<store::ChatMessageStored> base;
  for (std::size_t i = 0; i < length; ++i) base.push_back(message(i));
  const fs::path path = *store::journal_path("bench");
  // The seed uses ids m0 to m(length - 1), so counting on from length makes each upsert a new
  // message: with 10 seeded, the first is m10.
  std::size_t next = length;
  for (auto _ : state) {
    state.PauseTiming();
    {
      // The lock is held for the seeding only; the inner block lets it go before the timed call.
      auto guard = store_lock::acquire(path);
      if (!guard || !store::write_messages(path, base)) state.SkipWithError("seed failed");
    }
    // Built while the clock is paused, so only the upsert is timed.
    const auto appended = message(next++);
    state.ResumeTiming();
    if (!store::upsert_message("bench", appended)) state.SkipWithError("append failed");
  }
  state.SetLabel(std::to_string(length) + " messages");
}
BENCHMARK(BM_AppendMessage)->Arg(10)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_UpdateSessionsIndex(benchmark::State& state) {
  TempRoot root;
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<store::SessionMeta> rows;
  for (std::size_t i = 0; i < count; ++i) {
    store::SessionMeta r;
    r.id = "session-" + std::to_string(i);
    r.title = "Chat number " + std::to_string(i);
    r.project_id = "project";
    r.created_at = r.updated_at = core::clock().now() - std::chrono::seconds(i);
    rows.push_back(std::move(r));
  }
  // Seeds the index in one update by replacing the whole stored list; the empty expected tells the
  // store that the change succeeded.
  if (!store::update_sessions_index([&](std::vector<store::SessionMeta>& stored) {
        stored = rows;
        return std::expected<void, std::string>{};
      })) {
    state.SkipWithError("seed failed");
  }
  // Walks the rows in turn and wraps round: with 10,000 rows, the 10,001st update is for row 0
  // again. The ids all exist already, so the index keeps its size.
  std::size_t n = 0;
  for (auto _ : state) {
    store::SessionMeta changed = rows[n++ % count];
    changed.updated_at = core::clock().now();
    if (!store::upsert_session_meta(changed)) state.SkipWithError("update failed");
  }
  state.SetLabel(std::to_string(count) + " sessions");
}
BENCHMARK(BM_UpdateSessionsIndex)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
