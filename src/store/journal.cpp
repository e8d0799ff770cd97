/*
 * Reads a chat's messages from JSON and changes the stored list by rewriting the whole file. An
 * update flushes the open journal first, then `rewrite_journal` locks, reads, edits in memory and
 * writes the compact form back; `upsert_message` and `merge_session_messages` differ in the edit
 * they pass to it. Loading by session id goes through `journal_book` instead. Both updates settle
 * a clash of ids by `created_at`: the later or equally old message wins. Cutting at a prompt and
 * turning messages into JSON work on values alone and touch no file.
 */
#include "store/journal.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/time.hpp"
#include "store/atomic.hpp"
#include "store/journal_book.hpp"
#include "store/session_id.hpp"
#include "store/store_lock.hpp"

namespace vorrel::store {

namespace fs = std::filesystem;
using core::json::Json;
using core::json::OrderedJson;

namespace {

// The order of `fields()` is part of the positional form: value i belongs to key i, so moving a
// field, or inserting one before the end, would read existing arrays into the wrong keys.
constexpr auto kMessageKeys = std::apply(
    [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
    ChatMessageStored::fields());
constexpr std::size_t kRequiredPositional = 5;

// The positional form names its values by the key order.
std::expected<Json, std::string> positional_to_object(const Json& value) {
  if (value.size() < kRequiredPositional || value.size() > kMessageKeys.size()) {
    return std::unexpected(fmt::format("invalid length {}, expected {} to {} message values",
                                       value.size(), kRequiredPositional, kMessageKeys.size()));
  }
  // Six values fill the first six keys; the remaining keys stay absent from the object, and
  // `read_json` deals with them as with any absent key.
  Json object = Json::object();
  for (std::size_t i = 0; i < value.size(); ++i) object[std::string(kMessageKeys[i])] = value[i];
  return object;
}

OrderedJson messages_to_json(const std::vector<ChatMessageStored>& messages) {
  OrderedJson out = OrderedJson::array();
  for (const auto& m : messages) out.push_back(message_to_json(m));
  return out;
}

// Takes the journal's lock, reads it, lets `change` edit the list and writes it back. The open
// journal (journal_book.hpp) sees the new file by its identity and reads it again.
template <class Change>
std::expected<void, std::string> rewrite_journal(std::string_view session_id, Change&& change) {
  auto path = journal_path(session_id);
  if (!path) return std::unexpected(path.error());
  // Held until the write has returned: with the read outside the lock, another writer's change
  // made in between would be overwritten by the older list.
  auto guard = store_lock::acquire(*path);
  if (!guard) return std::unexpected(guard.error());
  // A read that fails ends the update before anything is written, so a journal that can't be read
  // is not replaced by a shorter list.
  auto messages = read_json_list_for_update<ChatMessageStored>(*path, message_from_json);
  if (!messages) return std::unexpected(messages.error());
  change(*messages);
  return write_messages(*path, *messages);
}

}  // namespace

OrderedJson message_to_json(const ChatMessageStored& m) {
  return core::records::to_json(m);
}

std::expected<ChatMessageStored, std::string> message_from_json(const Json& value) {
  if (value.is_array()) {
    auto object = positional_to_object(value);
    if (!object) return std::unexpected(object.error());
    // Recurses once at most, since the converted value is an object.
    return message_from_json(*object);
  }
  return core::records::read_json<ChatMessageStored>(value, "message");
}

std::expected<fs::path, std::string> journal_path(std::string_view session_id) {
  auto dir = checked_session_dir(session_id);
  if (!dir) return std::unexpected(dir.error());
  return *dir / "messages.json";
}

std::vector<ChatMessageStored> load_messages(std::string_view session_id) {
  return journal_book::messages(session_id);
}

// Reads `path` without asking `journal_book`, so messages the open journal has not written yet are
// missing from the result.
std::vector<ChatMessageStored> read_messages_file(const fs::path& path) {
  return read_json_list<ChatMessageStored>(path, message_from_json);
}

std::expected<void, std::string> write_messages(const fs::path& path,
                                                const std::vector<ChatMessageStored>& messages) {
  return atomic_write(path, messages_to_compact_json(messages));
}

std::expected<void, std::string> upsert_message(std::string_view session_id,
                                                const ChatMessageStored& message) {
  // Unwritten messages of the open journal go first, so that the rewrite keeps them.
  if (auto flushed = journal_book::flush(session_id); !flushed) return flushed;
  return rewrite_journal(session_id, [&](std::vector<ChatMessageStored>& messages) {
    auto it = std::find_if(messages.begin(), messages.end(),
                           [&](const ChatMessageStored& m) { return m.id == message.id; });
    // A known id keeps its place in the list. A message older than the stored one is dropped
    // without an error, and the file is still rewritten.
    if (it == messages.end()) {
      messages.push_back(message);
    } else if (message.created_at >= it->created_at) {
      *it = message;
    }
  });
}

namespace {

// Updates known messages in place, then inserts new ones next to their batch neighbours. Journal
// [a, d] with batch [a, b, c, d]: b goes after a at 1, which moves d to 2; c goes after b at 2,
// giving [a, b, c, d].
void merge_into(std::vector<ChatMessageStored>& journal,
                const std::vector<ChatMessageStored>& batch) {
  std::unordered_map<std::string, std::size_t> index;
  index.reserve(journal.size() + batch.size());
  for (std::size_t i = 0; i < journal.size(); ++i) index[journal[i].id] = i;

  std::unordered_set<std::string_view> seen;
  bool batch_repeats_an_id = false;
  for (const auto& m : batch) {
    if (!seen.insert(m.id).second) batch_repeats_an_id = true;
  }

  for (const auto& m : batch) {
    auto it = index.find(m.id);
    if (it == index.end()) continue;
    auto& stored = journal[it->second];
    if (m.created_at >= stored.created_at) stored = m;
  }

  // Positions of journal messages are shifted by each insertion; `index` is kept current.
  for (std::size_t b = 0; b < batch.size(); ++b) {
    // Also skips the second copy of a new id, because the first copy entered the index when it was
    // inserted.
    if (index.contains(batch[b].id)) continue;
    std::size_t position = journal.size();
    bool placed = false;
    // The nearest earlier neighbour decides; for b = 0 the body never runs.
    for (std::size_t k = b; k-- > 0;) {
      if (auto it = index.find(batch[k].id); it != index.end()) {
        position = it->second + 1;
        placed = true;
        break;
      }
    }
    // Without an earlier neighbour, the message goes right before the nearest later one; with
    // neither, it stays at the end.
    for (std::size_t k = b + 1; !placed && k < batch.size(); ++k) {
      if (auto it = index.find(batch[k].id); it != index.end()) {
        position = it->second;
        placed = true;
      }
    }
    journal.insert(journal.begin() + static_cast<std::ptrdiff_t>(position), batch[b]);
    for (auto& [id, pos] : index) {
      if (pos >= position) ++pos;
    }
    // Set after the shift, which would otherwise move the new entry one too far.
    index[batch[b].id] = position;
  }

  if (batch_repeats_an_id) {
    // Owns its strings: `erase_if` moves messages down while it runs, so views into them could
    // change.
    std::unordered_set<std::string> kept;
    std::erase_if(journal, [&](const ChatMessageStored& m) { return !kept.insert(m.id).second; });
  }
}

}  // namespace

std::expected<void, std::string> merge_session_messages(
    std::string_view session_id, const std::vector<ChatMessageStored>& batch) {
  if (auto flushed = journal_book::flush(session_id); !flushed) return flushed;
  return rewrite_journal(
      session_id, [&](std::vector<ChatMessageStored>& journal) { merge_into(journal, batch); });
}

// Counts prompts from 0 and keeps everything before the next prompt, interjections included. For
// user, assistant, user, assistant, index 0 gives the first two messages, index 1 all four, and
// index 2 the error.
std::expected<std::vector<ChatMessageStored>, std::string> messages_through_prompt(
    const std::vector<ChatMessageStored>& messages, std::uint32_t prompt_index) {
  auto is_prompt = [](const ChatMessageStored& m) {
    return m.role == kRoleUser && !(m.marker && *m.marker == kMarkerInterjection);
  };
  std::uint64_t prompts = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (!is_prompt(messages[i])) continue;
    if (prompts++ != prompt_index) continue;
    auto end = std::find_if(messages.begin() + static_cast<std::ptrdiff_t>(i) + 1, messages.end(),
                            is_prompt);
    return std::vector<ChatMessageStored>(messages.begin(), end);
  }
  return std::unexpected(fmt::format("user prompt index out of range: {}", prompt_index));
}

std::string messages_to_pretty_json(const std::vector<ChatMessageStored>& messages) {
  return core::json::pretty(messages_to_json(messages));
}

std::string messages_to_compact_json(const std::vector<ChatMessageStored>& messages) {
  return core::json::compact(messages_to_json(messages));
}

}  // namespace vorrel::store
