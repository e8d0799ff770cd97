#pragma once
// Open journals kept in memory in step with their files, so that a write costs the same at ten
// and at ten thousand messages.
//
// Each open journal knows every message's id and where the files hold it, and keeps at hand only
// the last messages (and earlier ones up to a few hundred KB of text) and those the files lack as
// they are: the others are read back from the files when asked for, so that a long chat is held
// on disk and not again in memory. A coalesced write changes the model and, at most a short
// interval later, appends the changed messages as lines to `messages.tail.jsonl` beside the
// journal: unchanged messages are never written again, and a message that only grew since the
// files last held it (a streamed reply between two checkpoints) gets a delta line carrying its
// id, the byte offset and the text added there, which the reader folds into the copy before it.
// A reply's bytes on disk thus grow with its length, not with its square.
// A forced write replaces `messages.json` atomically with the whole model and drops the tail.
// The tail's first line names the journal file it continues (device and inode: every atomic
// replacement makes a new inode), so a tail left behind by a crash is replayed only onto the
// journal it was written for. `messages.json` itself is always a whole, parseable file.
//
// A turn's end commits its journal (`commit`: the tail synced, the file rewritten only once the
// tail has outgrown it). Forced writes happen at shutdown and before any reader outside the
// process looks at the journals (`flush_all`). A file changed by another process is read again and
// the model's unwritten messages are put back over it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/journal.hpp"
#include "store/journal_slice.hpp"

namespace vorrel::core {
class Runtime;
}

namespace vorrel::store {

enum class Durability {
  Coalesced,  // on the file within the coalescing interval
  Soon,       // on the file as soon as the writer runs, off the caller's thread
  Forced,     // `messages.json` replaced before the call returns
};

inline constexpr std::chrono::milliseconds kCoalesceInterval{250};

// Figures of the writes since start (or the last reset), for benchmarks and diagnostics.
struct JournalWriteStats {
  std::uint64_t tail_appends = 0, tail_bytes = 0;
  std::uint64_t full_writes = 0, full_bytes = 0;
  bool operator==(const JournalWriteStats&) const = default;
};

namespace journal_book {

// The journal's messages (the model, opened from the file when needed).
std::vector<ChatMessageStored> messages(std::string_view session_id);
// The message with this id, without copying the others.
std::optional<ChatMessageStored> find(std::string_view session_id, std::string_view message_id);
// Whether the journal holds a message with this id, without copying it.
bool contains(std::string_view session_id, std::string_view message_id);
// Number of messages, without copying them.
std::size_t size(std::string_view session_id);
// A page of an open journal (see `page_span`, and `page_start` for `holding`), copying only its
// rows; the total and the rows are taken under one lock. Nothing when the journal is not open (or
// the id is refused).
std::optional<MessagePage> page(std::string_view session_id, std::optional<std::int64_t> start,
                                std::uint64_t count,
                                std::optional<std::string_view> holding = std::nullopt);
// The messages of `range`, copying only those. With `open_if_closed` unset, nothing when the
// journal is not open (or the id is refused).
std::optional<std::vector<ChatMessageStored>> range(std::string_view session_id,
                                                    const MessageRange& range, bool open_if_closed);

// The upsert rule of `upsert_message`: replaces the message with the same id unless the stored
// copy is newer, or appends it. Errors: a refused id, or (Forced) the write's error text.
std::expected<void, std::string> upsert(std::string_view session_id,
                                        const ChatMessageStored& message, Durability durability);
// A coalesced `upsert` done only when it can be done at once: the journal open, its lock and the
// book's free, its file as the model last read or wrote it (one look at the file's identity, no
// read), and a scheduler set to write it later. It never waits for a lock and never reads a
// file: false when it would have to (nothing changed then; `upsert` does it, off a thread that
// must not block). When the tail on disk continues the file and the store lock is free, the
// change is appended to the tail there and then (one append, no read); otherwise the scheduler
// writes it later. Errors: a refused id.
std::expected<bool, std::string> try_upsert(std::string_view session_id,
                                            const ChatMessageStored& message);
// The same, `message` moved into the journal when it is put there: left as it is when the
// answer is false.
std::expected<bool, std::string> try_upsert(std::string_view session_id,
                                            ChatMessageStored&& message);
// Any change of the whole list (merges, rewinds); always forced.
std::expected<void, std::string> rewrite(
    std::string_view session_id,
    const std::function<void(std::vector<ChatMessageStored>&)>& change);

// Forced write of one journal when the model holds anything the file lacks.
std::expected<void, std::string> flush(std::string_view session_id);
// What a turn's end needs: every change of the journal on disk before the call returns (its tail
// appended and synced); `messages.json` itself is rewritten only when the tail holds four times
// its bytes (or 32 MB).
std::expected<void, std::string> commit(std::string_view session_id);
// A turn's end: the journal's commit and the sessions index's (`index_book::commit`), both written
// and recorded in the commit log before the call returns (a kill of the process loses neither)
// and on the disk in one sync of it within `commit_log::kSyncWithin`, or sooner with the sync of
// the next change someone waits for. The first error of the two.
std::expected<void, std::string> commit_turn(std::string_view session_id);
// Forced write of every journal with unwritten changes; the first error is returned after all
// were tried.
std::expected<void, std::string> flush_all();
// The coalesced writer's body: appends the changed messages of every journal to its tail.
void write_tails();

// Where the writer runs. Unset, every coalesced or soon write happens on the caller's thread.
// `after` asks for one call of `write_tails` after the delay.
using Scheduler = std::function<void(std::chrono::milliseconds delay)>;
void set_scheduler(Scheduler scheduler);
// The scheduler that runs the writer after an Asio timer on the runtime's writer thread, where
// the timer's wake-up is the write's own.
void use_runtime(core::Runtime& runtime);

JournalWriteStats stats();
void reset_stats();
// The text bytes (content and thought) of the messages the open journal keeps at hand; none when
// it is not open.
std::size_t held_bytes(std::string_view session_id);
// Forgets every open journal after writing what they hold (tests, data root changes).
void close_all();
// Forgets every open journal without writing anything: what a crash leaves (tests).
void discard_all();

// Called by `upsert` and `try_upsert` with the session's id after they took its journal out of the
// book and before they lock it, so that a test can make other calls in that moment. Unset (the
// default) nothing is called; set only from tests, while no writer runs.
using HoldHook = void (*)(std::string_view session_id);
void set_hold_hook_for_tests(HoldHook hook);

}  // namespace journal_book

// `messages.tail.jsonl` beside the journal.
std::filesystem::path journal_tail_path(const std::filesystem::path& journal);

}  // namespace vorrel::store
