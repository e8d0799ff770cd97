// What one streamed turn costs the store: a 60 s reply of 1,000 chunks (every tenth holding a
// paragraph break; about 20 KB and about 200 KB of text) written through the turn's snapshot path
// into a journal of 10, 1,000 and 10,000 messages, with a sessions index of as many sessions.
// Prints the host CPU seconds and the bytes written per turn with their ratio to the reply's own
// bytes, the cost of one coalesced append at 10 and 10,000 messages, and that of one checkpoint
// of a reply streamed at the pace of the lane's quiet checkpoint (about 3 KB added each half
// second, through `try_append_journal_and_meta`, the lane's own road) at 10 and 10,000 messages.
// The clock is a manual one: the 60 s pass without sleeping; the coalesced writer runs on each
// simulated 250 ms tick. Each size runs three sets of turns, each from a journal seeded anew (whole
// on disk) through the first turn whose end folds the tail into the journal's file, and at least a
// few: the table shows the first set, whose mean is that of a whole cycle with the fold's rewrite
// in it, and the fold's turn apart; the sets' spread follows it.
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "session_manager/registry/scratch.hpp"
#include "session_manager/stream/reply.hpp"
#include "store/journal_book.hpp"
#include "store/sessions_index.hpp"
#include "store/sessions_index_book.hpp"

#include "bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorrel;
using namespace std::chrono_literals;

using bench::cpu_seconds;

// Sets of turns a size runs, each through a fold of the tail.
constexpr int kSets = 3;

store::ChatMessageStored filler(std::size_t n) {
  store::ChatMessageStored m;
  m.id = "m" + std::to_string(n);
  m.role = n % 2 == 0 ? "user" : "assistant";
  m.content = std::string(400, 'x');
  m.created_at = core::clock().now();
  return m;
}

// A journal of `messages` messages and an index of `sessions` rows; returns the session's id.
std::string seed(std::size_t messages, std::size_t sessions) {
  std::vector<store::SessionMeta> rows;
  for (std::size_t i = 0; i < sessions; ++i) {
    store::SessionMeta row;
    row.id = "s" + std::to_string(i);
    row.title = "chat " + std::to_string(i);
    row.created_at = row.updated_at = core::clock().now();
    rows.push_back(std::move(row));
  }
  (void)store::update_sessions_index([&](std::vector<store::SessionMeta>& all) {
    all = rows;
    return std::expected<void, std::string>{};
  });
  const std::string sid = "s0";
  (void)store::journal_book::rewrite(sid, [&](std::vector<store::ChatMessageStored>& list) {
    for (std::size_t i = 0; i < messages; ++i) list.push_back(filler(i));
  });
  return sid;
}

struct TurnFigures {
  double cpu = 0;
  std::uint64_t bytes = 0;
  std::uint64_t tail = 0, file = 0, index = 0;  // where the bytes went
  std::size_t reply = 0;                        // the reply's own bytes
};

TurnFigures one_turn(core::ManualClock& clock, const std::string& sid, bool& timer_due,
                     std::size_t repeat) {
  store::journal_book::reset_stats();
  store::index_book::reset_stats();
  const double start = cpu_seconds();

  session_manager::SessionRecord record;
  record.session_id = sid;
  record.meta.id = sid;
  record.streaming_message_id = "reply-" + std::to_string(clock.now().time_since_epoch().count());
  session_manager::TurnScratch scratch;
  store::ChatMessageStored user = filler(0);
  user.id = "user-" + *record.streaming_message_id;
  (void)store::journal_book::upsert(sid, user, store::Durability::Soon);

  std::string words, paragraph_end;
  for (std::size_t r = 0; r < repeat; ++r) words += "some streamed words ";
  for (std::size_t r = 1; r < repeat; ++r) paragraph_end += "some streamed words ";
  paragraph_end += "end of a paragraph.\n\n";
  auto next_tick = clock.steady_now() + 250ms;
  for (int i = 0; i < 1000; ++i) {
    clock.advance(60ms);
    const std::string& chunk = i % 10 == 9 ? paragraph_end : words;
    scratch.pending_text += chunk;
    const bool paragraph = chunk.find("\n\n") != std::string::npos;
    if (auto snap = session_manager::stream::assistant_snapshot(record, scratch, false, paragraph))
      session_manager::stream::append_journal_and_meta(*snap);
    if (clock.steady_now() >= next_tick) {
      next_tick += 250ms;
      if (timer_due) {
        timer_due = false;
        store::journal_book::write_tails();
      }
    }
  }
  if (auto snap = session_manager::stream::assistant_snapshot(record, scratch, true, false))
    session_manager::stream::append_journal_and_meta(*snap);
  // The turn's end.
  (void)store::journal_book::commit(sid);
  (void)store::index_book::commit();

  const auto j = store::journal_book::stats();
  const auto x = store::index_book::stats();
  return {cpu_seconds() - start,
          j.tail_bytes + j.full_bytes + x.bytes,
          j.tail_bytes,
          j.full_bytes,
          x.bytes,
          scratch.pending_text.size()};
}

double append_micros(const std::string& sid, bool& timer_due) {
  constexpr int kRounds = 200;
  const double start = cpu_seconds();
  for (int i = 0; i < kRounds; ++i) {
    store::ChatMessageStored m = filler(1'000'000 + static_cast<std::size_t>(i));
    (void)store::journal_book::upsert(sid, m, store::Durability::Coalesced);
    timer_due = false;
    store::journal_book::write_tails();
  }
  return (cpu_seconds() - start) / kRounds * 1e6;
}

// The CPU microseconds of one checkpoint as the lane takes it while a reply streams: 20 of them
// a turn, each about 3 KB longer than the last (100 chunks of 60 bytes a second, a checkpoint each
// half second), the turn's end committed outside the figure.
double checkpoint_micros(core::ManualClock& clock, const std::string& sid) {
  constexpr int kTurns = 50, kCheckpoints = 20;
  const std::string added(3'000, 'w');
  double spent = 0;
  for (int turn = 0; turn < kTurns; ++turn) {
    session_manager::stream::AssistantSnapshot snap;
    snap.session_id = sid;
    snap.message.id = "streamed-" + std::to_string(turn);
    snap.message.role = "assistant";
    std::string text;
    for (int i = 0; i < kCheckpoints; ++i) {
      clock.advance(500ms);
      text += added;
      snap.message.content = text;
      snap.message.created_at = clock.now();
      const double start = cpu_seconds();
      const auto left = session_manager::stream::try_append_journal_and_meta(snap);
      spent += cpu_seconds() - start;
      if (left) session_manager::stream::append_journal_and_meta(snap, left);
    }
    (void)store::journal_book::commit(sid);
    (void)store::index_book::commit();
  }
  return spent / (kTurns * kCheckpoints) * 1e6;
}

// A set of turns at one size: from the seed through the first fold of the journal's tail (at
// least `least` of them, at most `most`), their mean, and the turn that folded.
struct Cycle {
  TurnFigures mean, fold;
  int turns = 0;
  bool folded = false;
};

Cycle turns_through_a_fold(core::ManualClock& clock, const std::string& sid, bool& timer_due,
                           std::size_t repeat, int least, int most) {
  std::vector<TurnFigures> all;
  Cycle c;
  while (static_cast<int>(all.size()) < most &&
         (static_cast<int>(all.size()) < least || !c.folded)) {
    all.push_back(one_turn(clock, sid, timer_due, repeat));
    if (all.back().file > 0 && !c.folded) {
      c.folded = true;
      c.fold = all.back();
    }
  }
  c.turns = static_cast<int>(all.size());
  for (const auto& one : all) {
    c.mean.cpu += one.cpu;
    c.mean.bytes += one.bytes;
    c.mean.tail += one.tail;
    c.mean.file += one.file;
    c.mean.index += one.index;
    c.mean.reply = one.reply;
  }
  const auto n = static_cast<std::uint64_t>(c.turns);
  c.mean.cpu /= c.turns;
  c.mean.bytes /= n;
  c.mean.tail /= n;
  c.mean.file /= n;
  c.mean.index /= n;
  return c;
}

// The sets' figures at one size: the CPU seconds per turn over a set, those of the fold's turn,
// and the turns a set took.
std::string fold_line(std::size_t messages, std::size_t reply, const std::vector<Cycle>& sets) {
  std::vector<double> per_turn, fold, turns;
  for (const auto& c : sets) {
    per_turn.push_back(c.mean.cpu);
    if (c.folded) fold.push_back(c.fold.cpu);
    turns.push_back(c.turns);
  }
  const auto p = bench::spread(per_turn), f = bench::spread(fold), t = bench::spread(turns);
  char line[320];
  std::snprintf(line, sizeof line,
                "  %zu messages, %zu reply bytes: %.4f / %.4f / %.4f cpu s per turn; the fold's "
                "turn %.4f / %.4f / %.4f cpu s (%zu of %zu sets folded); %.0f / %.0f / %.0f turns "
                "a set",
                messages, reply, p.min, p.median, p.max, f.min, f.median, f.max, fold.size(),
                sets.size(), t.min, t.median, t.max);
  return line;
}

}  // namespace

int main() {
  auto clock = std::make_shared<core::ManualClock>();
  core::set_clock(clock);
  bool timer_due = false;
  store::journal_book::set_scheduler([&](std::chrono::milliseconds) { timer_due = true; });

  std::printf("%-10s %10s %12s %16s %16s %8s %10s %10s %10s %6s %12s %12s\n", "messages",
              "sessions", "reply bytes", "cpu s per turn", "bytes per turn", "ratio", "tail",
              "journal", "index", "turns", "fold cpu s", "fold bytes");
  std::vector<std::string> folds;
  double append_small = 0, append_large = 0, checkpoint_small = 0, checkpoint_large = 0;
  // About 20 KB and about 200 KB of reply text over the same 1,000 chunks.
  for (std::size_t repeat : {1u, 10u}) {
    for (std::size_t n : {10u, 1'000u, 10'000u}) {
      // The journal's tail is folded into its file once it holds four times the file's bytes: a
      // turn's share of that rewrite belongs to its cost, so each set runs until a turn folds.
      // Each set starts from a journal seeded anew, so that the sets measure the same cycle.
      const int least = repeat == 1 ? 16 : 8, most = repeat == 1 ? 5000 : 1000;
      std::vector<Cycle> sets;
      for (int set = 0; set < kSets; ++set) {
        const fs::path root = bench::make_root("vorrel-turn-bench");
        const std::string sid = seed(n, n);
        sets.push_back(turns_through_a_fold(*clock, sid, timer_due, repeat, least, most));
        if (set == 0 && repeat == 1 && n == 10) {
          append_small = append_micros(sid, timer_due);
          checkpoint_small = checkpoint_micros(*clock, sid);
        }
        if (set == 0 && repeat == 1 && n == 10'000) {
          append_large = append_micros(sid, timer_due);
          checkpoint_large = checkpoint_micros(*clock, sid);
        }
        store::journal_book::close_all();
        std::error_code ec;
        fs::remove_all(root, ec);
      }
      const Cycle& c = sets.front();
      const TurnFigures& f = c.mean;
      std::printf("%-10zu %10zu %12zu %16.4f %16llu %8.2f %10llu %10llu %10llu %6d ", n, n, f.reply,
                  f.cpu, static_cast<unsigned long long>(f.bytes),
                  static_cast<double>(f.bytes) / static_cast<double>(f.reply),
                  static_cast<unsigned long long>(f.tail), static_cast<unsigned long long>(f.file),
                  static_cast<unsigned long long>(f.index), c.turns);
      if (c.folded)
        std::printf("%12.4f %12llu\n", c.fold.cpu, static_cast<unsigned long long>(c.fold.bytes));
      else
        std::printf("%12s %12s\n", "no fold", "-");
      folds.push_back(fold_line(n, f.reply, sets));
      std::fflush(stdout);
    }
  }
  std::printf("coalesced append cost: %.1f us at 10 messages, %.1f us at 10,000 messages\n",
              append_small, append_large);
  std::printf("streamed checkpoint cost: %.1f us at 10 messages, %.1f us at 10,000 messages\n",
              checkpoint_small, checkpoint_large);
  std::printf(
      "the fold's cost, over %d sets of turns from the seed through the first fold (min / "
      "median / max):\n",
      kSets);
  for (const auto& line : folds) std::printf("%s\n", line.c_str());
  std::printf("load: %s\n", bench::load_average().c_str());
  store::journal_book::set_scheduler({});
  return 0;
}
