// The record of `secrets.json`: its JSON form, its reading and writing under the store lock, and
// the merge of one writer's changes into what another wrote.
#include "settings/secrets.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <tuple>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"
#include "store/store_lock.hpp"

namespace vorrel::secrets {
namespace {

namespace fs = std::filesystem;
using core::json::Json;
using core::json::OrderedJson;

// The names for which `fill_stt_key_presence` sets a flag. Keys under other names are still read,
// merged and written; only their presence flags are left alone.
constexpr std::array<std::string_view, 5> kSttProviders{"local", "groq", "openai", "mistral",
                                                        "custom"};

// Takes a record in two shapes: an object read by field name, or an array read by position. Fields
// left out keep their defaults and unknown names are ignored, but one value of the wrong type
// rejects the whole record, so no half-read record is ever returned.
std::expected<SecretsFile, std::string> read_value(const Json& v) {
  SecretsFile out;
  // Null counts as valid and leaves the slot empty, because `to_pretty_json` writes an absent text
  // as null.
  auto text = [](const Json& j, std::optional<std::string>& slot) -> bool {
    if (j.is_null()) return true;
    if (!j.is_string()) return false;
    slot = j.get<std::string>();
    return true;
  };
  // Unlike a text, a flag may not be null: leaving the field out gives false, while an explicit
  // null makes the record invalid.
  auto flag = [](const Json& j, bool& slot) -> bool {
    if (!j.is_boolean()) return false;
    slot = j.get<bool>();
    return true;
  };
  auto keys = [](const Json& j, std::map<std::string, std::string>& slot) -> bool {
    if (!j.is_object()) return false;
    for (const auto& [k, e] : j.items()) {
      if (!e.is_string()) return false;
      slot[k] = e.get<std::string>();
    }
    return true;
  };
  auto presence = [](const Json& j, std::map<std::string, bool>& slot) -> bool {
    if (!j.is_object()) return false;
    for (const auto& [k, e] : j.items()) {
      if (!e.is_boolean()) return false;
      slot[k] = e.get<bool>();
    }
    return true;
  };
  using Reader = std::function<bool(const Json&)>;
  // The order here is also the array form's layout: position 0 is `officialApiKey`, 3 is
  // `defaultModel`, 9 is `keychainHasSttCustom`. Moving or inserting an entry would make array
  // records load into the wrong fields. The readers write straight into `out`.
  const std::array<std::pair<std::string_view, Reader>, 10> fields{{
      {"officialApiKey", [&](const Json& j) { return text(j, out.official_api_key); }},
      {"relayBaseUrl", [&](const Json& j) { return text(j, out.relay_base_url); }},
      {"relayApiKey", [&](const Json& j) { return text(j, out.relay_api_key); }},
      {"defaultModel", [&](const Json& j) { return text(j, out.default_model); }},
      {"sttCustomApiKey", [&](const Json& j) { return text(j, out.stt_custom_api_key); }},
      {"sttCustomApiKeys", [&](const Json& j) { return keys(j, out.stt_custom_api_keys); }},
      {"sttCustomKeyPresence",
       [&](const Json& j) { return presence(j, out.stt_custom_key_presence); }},
      {"keychainHasOfficial", [&](const Json& j) { return flag(j, out.keychain_has_official); }},
      {"keychainHasRelay", [&](const Json& j) { return flag(j, out.keychain_has_relay); }},
      {"keychainHasSttCustom", [&](const Json& j) { return flag(j, out.keychain_has_stt_custom); }},
  }};
  if (v.is_object()) {
    for (const auto& [key, reader] : fields) {
      auto it = v.find(std::string(key));
      if (it != v.end() && !reader(*it)) return std::unexpected("invalid value");
    }
    return out;
  }
  if (v.is_array()) {
    // Four values fill the fields up to `defaultModel` and leave the rest at their defaults. The
    // upper bound keeps the index below from running past the table.
    if (v.size() < 4 || v.size() > fields.size()) return std::unexpected("invalid length");
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!fields[i].second(v[i])) return std::unexpected("invalid value");
    }
    return out;
  }
  return std::unexpected("invalid type");
}

}  // namespace

// Writes all ten fields, whatever they hold, under the names `read_value` looks up; a name changed
// in one place only would be ignored on reading and its value lost. An empty text stays "" and so
// remains distinct from an absent one, which is null.
std::string to_pretty_json(const SecretsFile& r) {
  auto opt = [](const std::optional<std::string>& s) {
    return s ? OrderedJson(*s) : OrderedJson();
  };
  OrderedJson o = OrderedJson::object();
  o["officialApiKey"] = opt(r.official_api_key);
  o["relayBaseUrl"] = opt(r.relay_base_url);
  o["relayApiKey"] = opt(r.relay_api_key);
  o["defaultModel"] = opt(r.default_model);
  o["sttCustomApiKey"] = opt(r.stt_custom_api_key);
  o["sttCustomApiKeys"] = OrderedJson::object();
  for (const auto& [k, v] : r.stt_custom_api_keys) o["sttCustomApiKeys"][k] = v;
  o["sttCustomKeyPresence"] = OrderedJson::object();
  for (const auto& [k, v] : r.stt_custom_key_presence) o["sttCustomKeyPresence"][k] = v;
  o["keychainHasOfficial"] = r.keychain_has_official;
  o["keychainHasRelay"] = r.keychain_has_relay;
  o["keychainHasSttCustom"] = r.keychain_has_stt_custom;
  return core::json::pretty(o);
}

namespace {

// Nothing for a missing or unreadable file (`read_error` then holds the error number of a file
// that is there but could not be read); the parse error for one that holds no valid record.
std::optional<std::expected<SecretsFile, std::string>> try_parse(const fs::path& path,
                                                                 int* read_error = nullptr) {
  auto bytes = core::fs::read_file(path);
  if (!bytes) {
    // A file that does not exist is the normal first start, so it is not reported as a read error;
    // `update_file` may then create it.
    if (read_error && bytes.error() != ENOENT) *read_error = bytes.error();
    return std::nullopt;
  }
  auto parsed = core::json::parse(*bytes, {.reject_duplicate_keys = true});
  if (!parsed) return std::unexpected(parsed.error());
  return read_value(*parsed);
}

// Gives the field's name and sizes but never the text itself, which may be a key.
std::string text_too_long(std::string_view key, std::size_t size, std::size_t limit) {
  return fmt::format("secrets field `{}` is too long ({} bytes, at most {}). Nothing was saved.",
                     key, size, limit);
}

// Refuses, naming the field and its limit, a text of `next` past its field's limit, whoever made
// the record: the writer is the one place every change of the file passes. A text the file held
// already passes, so that a key stored before the limits never blocks a change of another.
std::expected<void, std::string> check_new_texts(const SecretsFile& next,
                                                 const SecretsFile& stored) {
  // Member pointers let one loop compare the same field in both records. The limits are inclusive
  // and count bytes, not characters: a key of 8192 bytes passes, one of 8193 does not.
  const std::tuple<std::string_view, std::optional<std::string> SecretsFile::*, std::size_t>
      texts[] = {{"officialApiKey", &SecretsFile::official_api_key, kMaxSecretKeyBytes},
                 {"relayBaseUrl", &SecretsFile::relay_base_url, kMaxSecretUrlBytes},
                 {"relayApiKey", &SecretsFile::relay_api_key, kMaxSecretKeyBytes},
                 {"defaultModel", &SecretsFile::default_model, kMaxSecretIdBytes},
                 {"sttCustomApiKey", &SecretsFile::stt_custom_api_key, kMaxSecretKeyBytes}};
  for (const auto& [key, member, limit] : texts) {
    const auto& text = next.*member;
    // Only an unchanged text is exempt: a stored key of 9000 bytes may stay, but replacing it with
    // a different one of 8999 is refused.
    if (text && text->size() > limit && text != stored.*member)
      return std::unexpected(text_too_long(key, text->size(), limit));
  }
  for (const auto& [provider, value] : next.stt_custom_api_keys) {
    const auto was = stored.stt_custom_api_keys.find(provider);
    // The exemption goes by provider and value together, so an overlong key copied to another
    // provider's entry counts as new.
    if (was != stored.stt_custom_api_keys.end() && was->second == value) continue;
    if (provider.size() > kMaxSecretIdBytes)
      return std::unexpected(text_too_long("sttCustomApiKeys", provider.size(), kMaxSecretIdBytes));
    if (value.size() > kMaxSecretKeyBytes)
      return std::unexpected(text_too_long("sttCustomApiKeys", value.size(), kMaxSecretKeyBytes));
  }
  return {};
}

}  // namespace

// The outer optional is empty when nothing could be read, the inner result when the content is
// invalid. Both become the empty record here, so a caller cannot tell them apart; `update_file`
// uses `try_parse` directly because it must.
SecretsFile parse_secrets_file(const fs::path& path) {
  auto record = try_parse(path);
  if (!record || !*record) return {};
  return std::move(**record);
}

std::expected<void, std::string> SecretsFile::update_file(
    const fs::path& path,
    const std::function<std::expected<void, std::string>(SecretsFile&)>& change) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  auto guard = store_lock::acquire(path);
  if (!guard) return std::unexpected(guard.error());
  // Run as a lambda so that each early return inside it still reaches the release of the lock
  // below.
  auto written = [&]() -> std::expected<void, std::string> {
    SecretsFile record;
    // A damaged file may still hold keys: it is set aside before it is replaced.
    std::error_code size_ec;
    // `try_parse` answers nothing both for a missing file and for an unreadable one; this number
    // is what separates them.
    int read_error = 0;
    auto old = try_parse(path, &read_error);
    // Keys that are there but cannot be read now are never replaced by a record without them.
    if (read_error)
      return std::unexpected(
          fmt::format("read {}: {}", path.string(), core::fs::error_text(read_error)));
    if (old && *old) {
      record = std::move(**old);
    } else if (old && fs::file_size(path, size_ec) > 0 && !size_ec) {
      // If the damaged file cannot be set aside, the update stops before anything is written. An
      // empty file has nothing to preserve and is simply replaced.
      if (auto moved = store::detail::quarantine(path, old->error()); !moved) return moved;
    }
    // Copied before `change` edits `record` in place, as the baseline for the length check. After
    // a missing or damaged file it is empty, so every text then counts as new.
    const SecretsFile stored = record;
    if (auto changed = change(record); !changed) return changed;
    if (auto within = check_new_texts(record, stored); !within) return within;
    // Created 0600, so no key is ever readable by others, not even while it is being written.
    return store::atomic_write(path, to_pretty_json(record), 0600);
  }();
  store_lock::release(std::move(*guard));
  if (!written) return written;
  (void)::chmod(path.c_str(), 0600);
  return {};
}

// Ignores the record just read and replaces all of it, so fields another writer put there are not
// kept. Going through `update_file` still applies the lock, the length limits and the refusal to
// overwrite an unreadable file.
std::expected<void, std::string> SecretsFile::write_file(const fs::path& path,
                                                         const SecretsFile& record) {
  return update_file(path, [&](SecretsFile& r) -> std::expected<void, std::string> {
    r = record;
    return {};
  });
}

namespace {

// With base "a" and mine "a", a disk value "b" stays; with mine "c" it becomes "c". An optional
// that `mine` has cleared is cleared on disk too.
template <class T>
void take_change(const T& base, const T& mine, T& disk) {
  if (mine != base) disk = mine;
}

// For base {groq: a, openai: b}, mine {groq: c} and disk {groq: a, openai: b, mistral: d}, the
// result is {groq: c, mistral: d}.
template <class V>
void take_entry_changes(const std::map<std::string, V>& base, const std::map<std::string, V>& mine,
                        std::map<std::string, V>& disk) {
  for (const auto& [key, value] : mine) {
    auto was = base.find(key);
    if (was == base.end() || was->second != value) disk[key] = value;
  }
  // A removal shows only as a key in `base` that `mine` lacks. An entry found on disk alone is
  // another writer's addition and stays.
  for (const auto& [key, _] : base) {
    if (!mine.contains(key)) disk.erase(key);
  }
}

}  // namespace

// Each field of `SecretsFile` needs its line here: for one left out, the caller's edit would be
// dropped silently and the disk value kept.
SecretsFile merge_changes(const SecretsFile& base, const SecretsFile& mine, SecretsFile disk) {
  take_change(base.official_api_key, mine.official_api_key, disk.official_api_key);
  take_change(base.relay_base_url, mine.relay_base_url, disk.relay_base_url);
  take_change(base.relay_api_key, mine.relay_api_key, disk.relay_api_key);
  take_change(base.default_model, mine.default_model, disk.default_model);
  take_change(base.stt_custom_api_key, mine.stt_custom_api_key, disk.stt_custom_api_key);
  take_entry_changes(base.stt_custom_api_keys, mine.stt_custom_api_keys, disk.stt_custom_api_keys);
  take_entry_changes(base.stt_custom_key_presence, mine.stt_custom_key_presence,
                     disk.stt_custom_key_presence);
  take_change(base.keychain_has_official, mine.keychain_has_official, disk.keychain_has_official);
  take_change(base.keychain_has_relay, mine.keychain_has_relay, disk.keychain_has_relay);
  take_change(base.keychain_has_stt_custom, mine.keychain_has_stt_custom,
              disk.keychain_has_stt_custom);
  return disk;
}

void SecretsFile::fold_legacy_stt_key(SecretsFile& r) {
  if (!r.stt_custom_api_key || r.stt_custom_api_key->empty()) return;
  if (!r.stt_custom_api_keys.contains("custom")) {
    r.stt_custom_api_keys["custom"] = *r.stt_custom_api_key;
  }
  // The legacy field is cleared even when "custom" already existed: with legacy "k1" and custom
  // "k2", "k2" stays and "k1" is dropped. A second call therefore changes nothing.
  r.stt_custom_api_key.reset();
}

// Sets false as well as true, so a flag left from a removed key is corrected. An entry holding an
// empty text counts as no key.
void fill_stt_key_presence(SecretsFile& r) {
  for (std::string_view name : kSttProviders) {
    auto it = r.stt_custom_api_keys.find(std::string(name));
    r.stt_custom_key_presence[std::string(name)] =
        it != r.stt_custom_api_keys.end() && !it->second.empty();
  }
}

}  // namespace vorrel::secrets
namespace vorrel::store {
// A failure to create the folders is not reported; the read goes ahead and gives the empty record
// if there is no file to read.
secrets::SecretsFile read_secrets_file() {
  (void)ensure_data_dirs();
  return secrets::parse_secrets_file(app_data_root() / "secrets.json");
}
}  // namespace vorrel::store
