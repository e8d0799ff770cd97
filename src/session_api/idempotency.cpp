#include "session_api/idempotency.hpp"

#include <mutex>
#include <vector>

#include "session_api/private_file.hpp"
#include "store/data_root.hpp"

namespace vorrel::session_api {

namespace {

std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}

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

}  // namespace

std::filesystem::path idempotency_file_path() {
  return store::app_data_root() / "session-api-idempotency.json";
}

std::optional<IdempotencyEntry> idempotency_lookup(std::string_view key) {
  std::vector<IdempotencyEntry> entries;
  std::string why;
  if (read_entries(entries, why) != Read::Ok) return std::nullopt;
  for (auto& e : entries)
    if (e.key == key) return std::move(e);
  return std::nullopt;
}

bool matches_request(const IdempotencyEntry& entry, std::string_view session_id,
                     std::string_view trimmed_prompt) {
  if (entry.result.session_id != session_id) return false;
  return !entry.prompt_sha256 || *entry.prompt_sha256 == sha256_hex(trimmed_prompt);
}

void idempotency_save(std::string_view key, const TurnResult& result,
                      std::string_view trimmed_prompt) {
  std::lock_guard lock(save_mutex());
  std::vector<IdempotencyEntry> entries;
  std::string why;
  if (read_entries(entries, why) == Read::Damaged) {
    if (!set_aside_damaged(idempotency_file_path(), why)) return;
    entries.clear();
  }
  std::erase_if(entries, [&](const IdempotencyEntry& e) { return e.key == key; });
  TurnResult stored = result;
  stored.idempotency_key = std::string(key);
  entries.push_back({std::string(key), std::move(stored), sha256_hex(trimmed_prompt)});
  if (entries.size() > kMaxIdempotencyEntries)
    entries.erase(entries.begin(),
                  entries.begin() + static_cast<long>(entries.size() - kMaxIdempotencyEntries));
  (void)write_private_file(idempotency_file_path(), serialise(entries));
}

}  // namespace vorrel::session_api
