#pragma once
// The store's commit log (`store-commit.log` in the data root): the bytes appended to the tails of
// the journals and of the sessions index, in the order they were written, each with the tail, the
// offset it went to and the main file the tail continues. A tail is written without a sync of its
// own and its bytes recorded here: a change is on the disk once the log is synced up to its
// record, so that the changes of many files and many callers reach the disk in one sync (a group:
// whoever waits while a sync runs is served by the next one, which covers everything recorded by
// then).
//
// At the next start, before any tail is read, the log is replayed: each record whose main file is
// still the one its tail continues (same device and inode: a whole rewrite of the main file makes
// a new one and drops its tail) writes its bytes back at its offset, a tail ends where its last
// record ends, the tails are synced and the log is emptied. Writing a record's bytes again where
// they already are changes nothing, so a replay cut short is simply done again. The log is emptied
// too once it has grown past a few megabytes, after a sync of every tail it covers.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/tail_file.hpp"

namespace vorrel::store::commit_log {

using Ticket = std::uint64_t;

std::filesystem::path log_path(const std::filesystem::path& root);

// Records that `bytes` were just written at `offset` of `tail`, a tail of `main` whose header
// names `base`. Every write of a tail covered by the log is recorded, synced or not, in the order
// of the tail's writes (its writer's lock held). The ticket to wait for.
std::expected<Ticket, std::string> record(const std::filesystem::path& tail, std::uint64_t offset,
                                          std::string_view bytes, const std::filesystem::path& main,
                                          const FileIdentity& base);

// Returns once every record up to `ticket` is on the disk (one sync of the log for every caller
// waiting by then). The sync's error when it failed.
std::expected<void, std::string> make_durable(Ticket ticket);

// At most this long after `make_durable_soon`, the records it names are on the disk.
inline constexpr std::chrono::milliseconds kSyncWithin{20};

// Asks for every record up to `ticket` on the disk without waiting for it: the next sync anyone
// waits for covers it, or the log's own sync `kSyncWithin` later when none came by then. For
// changes no one is answered on (a turn's end: the next prompt's take, which waits, syncs it with
// its own record). A kill of the process loses nothing recorded; a crash of the machine within
// that bound may. False when no thread could be started for it (then wait with `make_durable`).
bool make_durable_soon(Ticket ticket);

// The number of syncs of the log since the start (figures for tests and benchmarks).
std::uint64_t syncs();

// Replays the log an earlier run left in `root` and empties it; done once per root in a process
// (the data root's first use), before any tail of it is read. The number of records written back.
std::size_t recover(const std::filesystem::path& root);
// The same whatever was done before: what a start after a crash does (tests).
std::size_t replay_for_tests(const std::filesystem::path& root);
// Lets go of the open log without writing anything more (tests of a crash, data root changes).
void close();

}  // namespace vorrel::store::commit_log
