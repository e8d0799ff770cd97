#pragma once
// The send queue: prompts that reached the session API while their session was busy, head first,
// at most 200, sent later by the drain. A full queue refuses a new prompt instead of dropping one
// it has acknowledged; an item put back keeps its id and its place.
//
// The queue is kept in memory in step with its files (queue_log.hpp): each change is appended to
// the log and synced before it is answered, and changes made at the same time share one sync;
// only the take of an item a drain held ahead (whose hold was synced) is written and not waited
// for. The file is written whole only now and then: when the log has grown past what it replaces,
// when the queue is empty again, or when the log cannot be appended to.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "session_api/context.hpp"
#include "session_api/idempotency.hpp"
#include "session_api/turn_result.hpp"

namespace vorrel::session_api {

inline constexpr std::size_t kMaxQueueItems = 200;
inline constexpr std::string_view kQueueFullMessage = "send queue is full, retry later";

struct PersistedQueueItem {
  std::string session_id;
  std::string item_id;  // "q-ext-" + UUID v4
  std::string prompt;   // trimmed
  std::int64_t created_at = 0;
  // The key of the submission that queued it: while the item waits, it is the key's record.
  std::optional<std::string> idempotency_key;

  bool operator==(const PersistedQueueItem&) const = default;
};

std::filesystem::path queue_file_path();

// The items once every change under way is on disk: what a restart would find, head first.
// Nothing when the queue file is damaged.
std::optional<std::vector<PersistedQueueItem>> read_queue();
// The same read afresh from the files, as a restart reads them (no memory of this process).
std::optional<std::vector<PersistedQueueItem>> queue_items_on_disk();

// Queues the prompt as a new item at the tail, answers once it is on disk, and announces it when
// the main window is visible. A full or unwritable queue answers retry_later and queues nothing.
// With a key the item carries it: the queued answer is then on disk with the item, and stays on
// disk with the take of the item (see take_first_of_session).
TurnResult enqueue_external(const ApiContext& ctx, const std::string& session_id,
                            const std::string& prompt,
                            const std::optional<std::string>& idempotency_key = std::nullopt);

// The answer a queued item gives for its key (its queued result): the item carrying `key` that
// still waits, else one of the newest 200 that lines of the log took, if any.
std::optional<TurnResult> queued_result_for_key(std::string_view key);
// The key records of the items that lines of the log on disk took, oldest first, read afresh.
std::vector<IdempotencyEntry> key_records_in_queue_log();

// The first item of this session, taken out of the queue (on disk before it returns), with the
// place it had. A drain's take (`fold_when_empty` false) holds the next items of the session in
// the same sync; the take of a held item is then written and not waited for. The take of an item
// that carries a key is the key's record while its line is in the log (one sync serves both); the
// records go to the idempotency store before the queue file is written whole and the log let go. A
// take that empties the queue writes the file whole, unless `fold_when_empty` is false: the take is
// then one line of the log, and the file is folded by `fold_empty_queue`.
std::optional<std::pair<PersistedQueueItem, std::size_t>> take_first_of_session(
    const std::string& session_id, bool fold_when_empty = true);
// A drain's take of the item with this id, as `take_first_of_session` with `fold_when_empty`
// false: the drain takes an item only once its prompt is in the chat's journal, so that a kill of
// the host between the two leaves it queued. Nothing when the queue no longer holds it.
std::optional<std::pair<PersistedQueueItem, std::size_t>> take_sent_item(
    const std::string& session_id, const std::string& item_id);
// Writes the queue file whole when the queue is empty and the log still holds changes, so that the
// file alone says so; nothing otherwise.
void fold_empty_queue();
// For the application's end: the items a drain's take held ahead (queue_log.hpp) are written
// back as plain items (the file whole), so that a restart of the machine before the next start
// finds them queued. Nothing when none is held.
void release_holds();
// Puts a taken item back where it was (never behind a later item of its own session). An error
// when the change could not be written (or a damaged file set aside): the item is then not
// stored.
std::expected<void, std::string> requeue_at(const PersistedQueueItem& item, std::size_t index);

// "session://send_queue" for this item (source "external", now).
void announce_item(const ApiContext& ctx, const PersistedQueueItem& item);
void announce_take(const ApiContext& ctx, const PersistedQueueItem& item);
// Every stored item, head first, when the main window is visible.
void announce_stored_items(const ApiContext& ctx);

}  // namespace vorrel::session_api
