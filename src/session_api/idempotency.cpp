#include "session_api/idempotency.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "session_api/private_file.hpp"
#include "store/data_root.hpp"
#include "store/tail_file.hpp"

namespace vorrel::session_api {

namespace {

enum class Read { Missing, Ok, Damaged };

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
    auto key = e.is_object() ? core::json::get_string(e, "key") : std::nullopt;
    auto result = e.is_object() && e.contains("result") ? turn_result_from_json(e.at("result"))
                                                        : std::nullopt;
    if (!key || !result) {
      why = "an entry lacks a readable key or result";
      return Read::Damaged;
    }
    out.push_back({*key, *result, core::json::get_string(e, "promptSha256")});
  }
  return Read::Ok;
}

std::string serialise(const std::vector<IdempotencyEntry>& entries) {
  core::json::OrderedJson list = core::json::OrderedJson::array();
  for (const auto& e : entries) {
    core::json::OrderedJson o;
    o["key"] = e.key;
    o["result"] = to_json(e.result);
    if (e.prompt_sha256) o["promptSha256"] = *e.prompt_sha256;
    list.push_back(std::move(o));
  }
  core::json::OrderedJson store;
  store["entries"] = std::move(list);
  return core::json::pretty(store);
}

// The entries kept in memory in step with the file, and the saves waiting for it. Saves are
// committed in groups: the first save that finds no write under way writes every entry waiting
// by then in one durable replacement; saves that arrive meanwhile wait for the next group. Each
// save returns once the group holding its entry is on disk.
struct Book {
  std::mutex mutex;
  std::condition_variable written;
  std::filesystem::path path;
  store::FileIdentity file;  // the file as the entries last read or wrote it
  bool loaded = false;
  Read read = Read::Missing;
  std::string why;  // of a damaged file
  std::vector<IdempotencyEntry> entries;
  std::vector<IdempotencyEntry> waiting;  // accepted, in no group yet
  std::uint64_t next_group = 1, durable_group = 0;
  bool writing = false;

  void keep_in_step() {
    const auto current = idempotency_file_path();
    if (loaded && current == path && store::identity_of(path) == file) return;
    path = current;
    file = store::identity_of(path);
    entries.clear();
    why.clear();
    read = read_entries(entries, why);
    if (read == Read::Damaged) entries.clear();
    loaded = true;
  }

  static void put(std::vector<IdempotencyEntry>& list, IdempotencyEntry entry) {
    std::erase_if(list, [&](const IdempotencyEntry& e) { return e.key == entry.key; });
    list.push_back(std::move(entry));
    if (list.size() > kMaxIdempotencyEntries)
      list.erase(list.begin(),
                 list.begin() + static_cast<long>(list.size() - kMaxIdempotencyEntries));
  }

  // Writes the waiting entries as one group; called with the lock held, drops it while writing.
  void write_group(std::unique_lock<std::mutex>& lock) {
    writing = true;
    const std::uint64_t group = next_group++;
    keep_in_step();
    const bool damaged = read == Read::Damaged;
    const std::string damage = why;
    const auto target = path;
    for (auto& e : waiting) put(entries, std::move(e));
    waiting.clear();
    const std::string text = serialise(entries);
    lock.unlock();
    bool ok = !damaged || set_aside_damaged(target, damage);
    if (ok) ok = write_private_file(target, text);
    lock.lock();
    // After a failed write the file is read again before the next answer or save.
    if (ok) {
      file = store::identity_of(target);
      read = Read::Ok;
    } else {
      loaded = false;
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

std::optional<IdempotencyEntry> idempotency_lookup(std::string_view key) {
  auto& b = book();
  std::lock_guard lock(b.mutex);
  if (!b.writing) b.keep_in_step();
  for (const auto* list : {&b.waiting, &b.entries})
    for (auto it = list->rbegin(); it != list->rend(); ++it)
      if (it->key == key) return *it;
  return std::nullopt;
}

bool matches_request(const IdempotencyEntry& entry, std::string_view session_id,
                     std::string_view trimmed_prompt) {
  if (entry.result.session_id != session_id) return false;
  return !entry.prompt_sha256 || *entry.prompt_sha256 == sha256_hex(trimmed_prompt);
}

void idempotency_save(std::string_view key, const TurnResult& result,
                      std::string_view trimmed_prompt) {
  TurnResult stored = result;
  stored.idempotency_key = std::string(key);
  IdempotencyEntry entry{std::string(key), std::move(stored), sha256_hex(trimmed_prompt)};
  auto& b = book();
  std::unique_lock lock(b.mutex);
  Book::put(b.waiting, std::move(entry));
  const std::uint64_t mine = b.next_group;
  while (b.durable_group < mine) {
    if (b.writing)
      b.written.wait(lock);
    else
      b.write_group(lock);
  }
}

}  // namespace vorrel::session_api
