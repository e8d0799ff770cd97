#pragma once
// `session-api-queue.json`: prompts that reached the session API while their session was busy,
// head first, at most 200, sent later by the drain. A full queue refuses a new prompt instead of
// dropping one it has acknowledged; an item put back keeps its id and its place.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "session_api/context.hpp"
#include "session_api/turn_result.hpp"

namespace vorrel::session_api {

inline constexpr std::size_t kMaxQueueItems = 200;
inline constexpr std::string_view kQueueFullMessage = "send queue is full, retry later";

struct PersistedQueueItem {
  std::string session_id;
  std::string item_id;  // "q-ext-" + UUID v4
  std::string prompt;   // trimmed
  std::int64_t created_at = 0;

  bool operator==(const PersistedQueueItem&) const = default;
};

// The process-wide lock of every read-modify-write of the queue file.
std::mutex& queue_file_lock();

std::filesystem::path queue_file_path();

// The items (caller holds the lock). A missing file is empty; a damaged one reads as nothing,
// so that no write follows it.
std::optional<std::vector<PersistedQueueItem>> read_queue();
bool write_queue(const std::vector<PersistedQueueItem>& items);

// Queues the prompt as a new item at the tail and announces it when the main window is
// visible. A full or unwritable queue answers retry_later and queues nothing.
TurnResult enqueue_external(const ApiContext& ctx, const std::string& session_id,
                            const std::string& prompt);

// The first item of this session, taken out of the file, with the index it had.
std::optional<std::pair<PersistedQueueItem, std::size_t>> take_first_of_session(
    const std::string& session_id);
// Puts a taken item back where it was (never behind a later item of its own session). An error
// when the file could not be written (or a damaged one set aside): the item is then not stored.
std::expected<void, std::string> requeue_at(const PersistedQueueItem& item, std::size_t index);

// "session://send_queue" for this item (source "external", now).
void announce_item(const ApiContext& ctx, const PersistedQueueItem& item);
void announce_take(const ApiContext& ctx, const PersistedQueueItem& item);
// Every stored item, head first, when the main window is visible.
void announce_stored_items(const ApiContext& ctx);

}  // namespace vorrel::session_api
