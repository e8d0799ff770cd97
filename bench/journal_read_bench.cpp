// What one read of a long chat's journal costs the host: `session_messages` on a journal of
// 10,000 messages (about 2 MB, the page bench's mix) asked for its last 120 rows, for the rows
// from an id near the end, and whole. Each is timed cold (the journal not open in memory, as on a
// host's first read of the chat) and warm (open, as on every later read), three runs each; prints
// min / median / max in milliseconds.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "session_manager/records/session_journal.hpp"
#include "store/journal.hpp"
#include "store/journal_book.hpp"

#include "bench_support.hpp"

namespace {

using namespace vorrel;
namespace records = session_manager::records;

constexpr std::size_t kMessages = 10'000;
constexpr int kRuns = 3;
const std::string kSession = "s-bench";

store::ChatMessageStored message(std::size_t n) {
  store::ChatMessageStored m;
  m.id = "m" + std::to_string(n);
  m.created_at = core::clock().now();
  if (n % 2 == 0) {
    m.role = "user";
    m.content = "Question " + std::to_string(n / 2) + ": how does part " + std::to_string(n % 97) +
                " of the parser handle `" + std::to_string(n) + "`?";
    return m;
  }
  m.role = "assistant";
  m.content = "Answer " + std::to_string(n) +
              ": the **parser** reads the input once and keeps *one* buffer.";
  if (n % 7 == 1) m.content += "\n\n- the lexer splits tokens\n- the reader builds nodes";
  if (n % 10 == 3) m.content += "\n\n```ts\nexport function sum(values: number[]): number {}\n```";
  if (n % 13 == 5) {
    for (int i = 0; i < 4; ++i)
      m.content += " A longer paragraph follows so that rows differ in height:";
  }
  return m;
}

double run_once(const records::SessionMessagesArgs& args, bool cold, std::size_t& rows) {
  if (cold) store::journal_book::discard_all();
  const auto start = std::chrono::steady_clock::now();
  auto out = records::session_messages_command(args);
  const auto end = std::chrono::steady_clock::now();
  if (!out) std::abort();
  rows = out->size();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

void report(const char* what, const records::SessionMessagesArgs& args, bool cold) {
  std::array<double, kRuns> ms{};
  std::size_t rows = 0;
  if (!cold) (void)run_once(args, false, rows);  // opens the journal
  for (auto& m : ms) m = run_once(args, cold, rows);
  std::sort(ms.begin(), ms.end());
  std::printf("  %-22s %-4s %5zu rows  min %7.2f  median %7.2f  max %7.2f ms\n", what,
              cold ? "cold" : "warm", rows, ms.front(), ms[kRuns / 2], ms.back());
}

}  // namespace

int main() {
  bench::make_root("vorrel-journal-read-bench");
  std::vector<store::ChatMessageStored> list;
  for (std::size_t i = 0; i < kMessages; ++i) list.push_back(message(i));
  auto path = store::journal_path(kSession);
  if (!path) return 1;
  std::filesystem::create_directories(path->parent_path());
  if (!store::write_messages(*path, list)) return 1;
  std::printf("journal read bench: %zu messages, %ju bytes\n", kMessages,
              static_cast<std::uintmax_t>(std::filesystem::file_size(*path)));

  records::SessionMessagesArgs last{.id = kSession, .last = 120};
  records::SessionMessagesArgs from{.id = kSession, .from_id = "m" + std::to_string(kMessages - 3)};
  records::SessionMessagesArgs whole{.id = kSession};
  for (const bool cold : {true, false}) {
    report("last 120", last, cold);
    report("fromId (3 from end)", from, cold);
    report("whole", whole, cold);
  }
  return 0;
}
