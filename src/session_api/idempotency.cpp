#include "session_api/idempotency.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "core/text.hpp"
#include "session_api/private_file.hpp"
#include "session_api/send_queue.hpp"
#include "store/data_root.hpp"
#include "store/tail_file.hpp"

namespace vorrel::session_api {

namespace {

enum class Read { Missing, Ok, Damaged };

std::optional<IdempotencyEntry> entry_from_json(const core::json::Json& e) {
  auto key = e.is_object() ? core::json::get_string(e, "key") : std::nullopt;
  auto result =
      e.is_object() && e.contains("result") ? turn_result_from_json(e.at("result")) : std::nullopt;
  if (!key || !result) return std::nullopt;
  return IdempotencyEntry{*key, *result, core::json::get_string(e, "promptSha256")};
}

Read read_entries(std::vector<IdempotencyEntry>& out, std::string& why) {
  auto text = read_private_file(idempotency_file_path());
  if (!text) return Read::Missing;
  auto parsed = core::json::parse(*text, {.reject_duplicate_keys = true});
  if (!parsed) {
    why = parsed.error();
    return Read::Damaged;
  }
  if (!parsed->is_object()) {
    why = "not an object";
    return Read::Damaged;
  }
  auto entries = parsed->find("entries");
  if (entries == parsed->end()) return Read::Ok;
  if (!entries->is_array()) {
    why = "entries is not a list";
    return Read::Damaged;
  }
  for (const auto& e : *entries) {
    auto entry = entry_from_json(e);
    if (!entry) {
      why = "an entry lacks a readable key or result";
      return Read::Damaged;
    }
    out.push_back(std::move(*entry));
  }
  return Read::Ok;
}

core::json::OrderedJson entry_json(const IdempotencyEntry& e) {
  core::json::OrderedJson o;
  o["key"] = e.key;
  o["result"] = to_json(e.result);
  if (e.prompt_sha256) o["promptSha256"] = *e.prompt_sha256;
  return o;
}

std::string serialise(const std::vector<IdempotencyEntry>& entries) {
  core::json::OrderedJson list = core::json::OrderedJson::array();
  for (const auto& e : entries) list.push_back(entry_json(e));
  core::json::OrderedJson store;
  store["entries"] = std::move(list);
  return core::json::pretty(store);
}

void put_bounded(std::vector<IdempotencyEntry>& list, IdempotencyEntry entry) {
  std::erase_if(list, [&](const IdempotencyEntry& e) { return e.key == entry.key; });
  list.push_back(std::move(entry));
  if (list.size() > kMaxIdempotencyEntries)
    list.erase(list.begin(),
               list.begin() + static_cast<long>(list.size() - kMaxIdempotencyEntries));
}

// The tail's entries over those of the file it continues, in order. `whole` is false when the
// tail names another file or ends in a line that cannot be read (a crash in the middle of an
// append): what came before stays, and the next save replaces the file instead of appending
// after the broken line.
struct TailRead {
  std::size_t entries = 0;
  bool whole = true;
};

TailRead replay_tail(const store::FileIdentity& base, std::vector<IdempotencyEntry>& entries) {
  TailRead out;
  auto text = read_private_file(idempotency_tail_path());
  if (!text) return out;
  const auto lines = core::text::split_lines(*text);
  if (lines.empty()) return out;
  if (!base.exists || !store::tail_continues(lines.front(), base)) {
    out.whole = false;
    return out;
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    auto value = core::json::parse(lines[i], {.reject_duplicate_keys = true});
    auto entry = value ? entry_from_json(*value) : std::nullopt;
    if (!entry) {
      out.whole = false;
      break;
    }
    put_bounded(entries, std::move(*entry));
    ++out.entries;
  }
  if (!text->empty() && text->back() != '\n') out.whole = false;
  return out;
}

// The entries kept in memory in step with the files, and the saves waiting for them. Saves are
// committed in groups: the first save that finds no write under way writes every entry waiting
// by then, and saves that arrive meanwhile wait for the next group. A group is appended to the
// tail beside the file as one line per entry and synced; once the tail would hold more than the
// 200 entries the file keeps, the file is replaced whole (with every entry) and the tail goes.
// Each save returns once the group holding its entry is on disk.
struct Book {
  std::mutex mutex;
  std::condition_variable written;
  std::filesystem::path path;
  store::FileIdentity file;  // the file as the entries last read or wrote it
  store::FileIdentity tail;  // the tail likewise
  bool loaded = false;
  Read read = Read::Missing;
  std::string why;               // of a damaged file
  std::size_t tail_entries = 0;  // lines in the tail after its header
  bool tail_appendable = false;  // the tail on disk continues `file` and ends whole
  std::vector<IdempotencyEntry> entries;
  std::vector<IdempotencyEntry> waiting;  // accepted, in no group yet
  std::uint64_t next_group = 1, durable_group = 0;
  bool writing = false;
  // The tail `tail` names, kept open between appends; used only by the group being written.
  SyncedLog tail_log;
  std::set<std::uint64_t> failed_groups;  // groups whose write failed (rare: kept for waiters)

  void keep_in_step() {
    const auto current = idempotency_file_path();
    if (loaded && current == path && store::identity_of(path) == file &&
        store::identity_of(idempotency_tail_path()) == tail)
      return;
    path = current;
    tail_log.close();
    file = store::identity_of(path);
    tail = store::identity_of(idempotency_tail_path());
    entries.clear();
    why.clear();
    read = read_entries(entries, why);
    tail_entries = 0;
    tail_appendable = false;
    if (read == Read::Damaged) {
      entries.clear();
    } else {
      const auto replayed = replay_tail(file, entries);
      tail_entries = replayed.entries;
      tail_appendable = replayed.whole && file.exists;
    }
    loaded = true;
  }

  // Writes the waiting entries as one group; called with the lock held, drops it while writing.
  void write_group(std::unique_lock<std::mutex>& lock) {
    writing = true;
    const std::uint64_t group = next_group++;
    keep_in_step();
    const bool damaged = read == Read::Damaged;
    const std::string damage = why;
    const auto target = path;
    const auto tail_path = idempotency_tail_path();
    std::string lines;
    for (auto& e : waiting) {
      lines += core::json::compact(entry_json(e)) + "\n";
      put_bounded(entries, std::move(e));
    }
    const std::size_t added = waiting.size();
    waiting.clear();
    const bool whole = damaged || !tail_appendable || tail_entries + added > kMaxIdempotencyEntries;
    const bool fresh_tail = tail_entries == 0 || !tail.exists;
    std::string text;
    if (whole)
      text = serialise(entries);
    else if (fresh_tail)
      text = store::tail_header(file) + lines;
    else
      text = std::move(lines);
    lock.unlock();
    bool ok = true;
    if (whole) {
      ok = !damaged || set_aside_damaged(target, damage);
      if (ok) ok = write_private_file(target, text);
      // The replaced file has a new inode: a tail left behind by a crash here names the old one
      // and is never replayed onto it.
      std::error_code ec;
      if (ok) std::filesystem::remove(tail_path, ec);
    } else {
      ok = tail_log.append(tail_path, text, fresh_tail);
    }
    if (!ok || whole) tail_log.close();
    lock.lock();
    // After a failed write the files are read again before the next answer or save.
    if (ok) {
      // An append leaves the file as it was found before the write.
      if (whole) file = store::identity_of(target);
      tail = store::identity_of(tail_path);
      read = Read::Ok;
      tail_entries = whole ? 0 : (fresh_tail ? 0 : tail_entries) + added;
      tail_appendable = file.exists;
    } else {
      loaded = false;
      failed_groups.insert(group);
    }
    writing = false;
    durable_group = group;
    written.notify_all();
  }
};

Book& book() {
  static Book* b = new Book();  // outlives every server thread
  return *b;
}

}  // namespace

std::filesystem::path idempotency_file_path() {
  return store::app_data_root() / "session-api-idempotency.json";
}

std::filesystem::path idempotency_tail_path() {
  return store::app_data_root() / "session-api-idempotency.tail.jsonl";
}

std::vector<IdempotencyEntry> idempotency_entries_on_disk() {
  std::vector<IdempotencyEntry> entries;
  std::string why;
  if (read_entries(entries, why) == Read::Damaged) return {};
  (void)replay_tail(store::identity_of(idempotency_file_path()), entries);
  for (auto& entry : key_records_in_queue_log()) put_bounded(entries, std::move(entry));
  return entries;
}

std::optional<IdempotencyEntry> idempotency_lookup(std::string_view key) {
  {
    auto& b = book();
    std::lock_guard lock(b.mutex);
    if (!b.writing) b.keep_in_step();
    for (const auto* list : {&b.waiting, &b.entries})
      for (auto it = list->rbegin(); it != list->rend(); ++it)
        if (it->key == key) return *it;
  }
  auto queued = queued_result_for_key(key);
  if (!queued) return std::nullopt;
  return IdempotencyEntry{std::string(key), *queued, sha256_hex(*queued->queued_prompt)};
}

bool matches_request(const IdempotencyEntry& entry, std::string_view session_id,
                     std::string_view trimmed_prompt) {
  if (entry.result.session_id != session_id) return false;
  return !entry.prompt_sha256 || *entry.prompt_sha256 == sha256_hex(trimmed_prompt);
}

IdempotencyEntry idempotency_entry(std::string_view key, const TurnResult& result,
                                   std::string_view trimmed_prompt) {
  TurnResult stored = result;
  stored.idempotency_key = std::string(key);
  return {std::string(key), std::move(stored), sha256_hex(trimmed_prompt)};
}

bool idempotency_save_all(std::vector<IdempotencyEntry> entries) {
  auto& b = book();
  std::unique_lock lock(b.mutex);
  for (auto& entry : entries) put_bounded(b.waiting, std::move(entry));
  const std::uint64_t mine = b.next_group;
  while (b.durable_group < mine) {
    if (b.writing)
      b.written.wait(lock);
    else
      b.write_group(lock);
  }
  return !b.failed_groups.contains(mine);
}

void idempotency_save(std::string_view key, const TurnResult& result,
                      std::string_view trimmed_prompt) {
  (void)idempotency_save_all({idempotency_entry(key, result, trimmed_prompt)});
}

}  // namespace vorrel::session_api
