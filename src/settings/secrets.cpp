#include "settings/secrets.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "settings/file.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"
#include "store/store_lock.hpp"

namespace vorrel::secrets {
namespace {

namespace fs = std::filesystem;
using core::json::Json;
using core::json::OrderedJson;

constexpr std::array<std::string_view, 5> kSttProviders{"local", "groq", "openai", "mistral",
                                                        "custom"};

bool empty(const std::optional<std::string>& s) {
  return !s || s->empty();
}

bool any_key(const std::map<std::string, std::string>& keys) {
  for (const auto& [_, v] : keys) {
    if (!v.empty()) return true;
  }
  return false;
}

// No keychain: every entry fails to build.
class UnavailableKeychain : public KeychainBackend {
 public:
  std::expected<void, std::string> entry(std::string_view) override {
    return std::unexpected("no platform keychain in use");
  }
  std::expected<std::optional<std::string>, std::string> get(std::string_view a) override {
    if (auto e = entry(a); !e) return std::unexpected(e.error());
    return std::nullopt;
  }
  std::expected<void, std::string> set(std::string_view a, std::string_view) override {
    return entry(a);
  }
  std::expected<void, std::string> remove(std::string_view a) override { return entry(a); }
};

struct State {
  // Held by every write of the keys (an edit, a save, a switch of their storage, a clear) and by a
  // load that reads them, so that none of these sees or writes a record another one is changing.
  std::mutex writing;
  std::mutex mutex;  // guards everything below
  std::shared_ptr<KeychainBackend> backend = std::make_shared<UnavailableKeychain>();
  std::optional<bool> available;
  std::optional<SecretsFile> cache;
};

State& state() {
  static State s;
  return s;
}

std::shared_ptr<KeychainBackend> backend() {
  std::lock_guard lock(state().mutex);
  return state().backend;
}

void set_cache(std::optional<SecretsFile> value) {
  std::lock_guard lock(state().mutex);
  state().cache = std::move(value);
}

fs::path secrets_path() {
  return store::app_data_root() / "secrets.json";
}

bool probe_keychain() {
  auto kc = backend();
  if (auto e = kc->entry(kProbeAccount); !e) {
    logging::info(kLogTarget, "OS keychain unavailable; using secrets.json fallback",
                  {logging::field("error", e.error())});
    return false;
  }
  auto got = kc->get(kProbeAccount);
  if (!got) {
    logging::info(kLogTarget, "OS keychain probe failed; using secrets.json fallback",
                  {logging::field("error", got.error())});
    return false;
  }
  if (*got) {
    (void)kc->remove(kProbeAccount);
    logging::info(kLogTarget, "OS keychain available for app secrets");
  } else {
    logging::info(kLogTarget, "OS keychain available for app secrets (soft probe)");
  }
  return true;
}

std::optional<std::map<std::string, std::string>> parse_key_map(std::string_view text) {
  auto parsed = core::json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : parsed->items()) {
    if (!v.is_string()) return std::nullopt;
    out[k] = v.get<std::string>();
  }
  return out;
}

std::string compact_map(const std::map<std::string, std::string>& keys) {
  return core::json::compact(Json(keys));
}

bool use_keychain() {
  return store::load_settings().store_api_keys_in_keychain && keychain_available();
}

// The on-disk copy of the keychain path: keys cleared, other fields and flags kept.
SecretsFile without_keys(const SecretsFile& r) {
  SecretsFile disk = r;
  disk.official_api_key.reset();
  disk.relay_api_key.reset();
  disk.stt_custom_api_key.reset();
  disk.stt_custom_api_keys.clear();
  return disk;
}

SecretsFile with_keys(const SecretsFile& keys, const SecretsFile& disk) {
  SecretsFile out = disk;
  out.official_api_key = keys.official_api_key;
  out.relay_api_key = keys.relay_api_key;
  out.stt_custom_api_keys = keys.stt_custom_api_keys;
  out.stt_custom_api_key.reset();
  return out;
}

// Brings back keys that the flags place in the keychain but the record lacks.
void bring_back(SecretsFile& r) {
  if (r.keychain_has_official && empty(r.official_api_key)) {
    if (auto v = keychain_get(kOfficialAccount)) r.official_api_key = *v;
  }
  if (r.keychain_has_relay && empty(r.relay_api_key)) {
    if (auto v = keychain_get(kRelayAccount)) r.relay_api_key = *v;
  }
  if (r.keychain_has_stt_custom && r.stt_custom_api_keys.empty()) {
    if (auto v = keychain_get(kSttAccount)) {
      if (auto map = parse_key_map(*v)) r.stt_custom_api_keys = std::move(*map);
    }
  }
}

std::expected<SecretsFile, std::string> read_value(const Json& v) {
  SecretsFile out;
  auto text = [](const Json& j, std::optional<std::string>& slot) -> bool {
    if (j.is_null()) return true;
    if (!j.is_string()) return false;
    slot = j.get<std::string>();
    return true;
  };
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
    if (v.size() < 4 || v.size() > fields.size()) return std::unexpected("invalid length");
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (!fields[i].second(v[i])) return std::unexpected("invalid value");
    }
    return out;
  }
  return std::unexpected("invalid type");
}

}  // namespace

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
    if (read_error && bytes.error() != ENOENT) *read_error = bytes.error();
    return std::nullopt;
  }
  auto parsed = core::json::parse(*bytes, {.reject_duplicate_keys = true});
  if (!parsed) return std::unexpected(parsed.error());
  return read_value(*parsed);
}

}  // namespace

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
  auto written = [&]() -> std::expected<void, std::string> {
    SecretsFile record;
    // A damaged file may still hold keys: it is set aside before it is replaced.
    std::error_code size_ec;
    int read_error = 0;
    auto old = try_parse(path, &read_error);
    // Keys that are there but cannot be read now are never replaced by a record without them.
    if (read_error)
      return std::unexpected(
          fmt::format("read {}: {}", path.string(), core::fs::error_text(read_error)));
    if (old && *old) {
      record = std::move(**old);
    } else if (old && fs::file_size(path, size_ec) > 0 && !size_ec) {
      if (auto moved = store::detail::quarantine(path, old->error()); !moved) return moved;
    }
    if (auto changed = change(record); !changed) return changed;
    // Created 0600, so no key is ever readable by others, not even while it is being written.
    return store::atomic_write(path, to_pretty_json(record), 0600);
  }();
  store_lock::release(std::move(*guard));
  if (!written) return written;
  (void)::chmod(path.c_str(), 0600);
  return {};
}

std::expected<void, std::string> SecretsFile::write_file(const fs::path& path,
                                                         const SecretsFile& record) {
  return update_file(path, [&](SecretsFile& r) -> std::expected<void, std::string> {
    r = record;
    return {};
  });
}

namespace {

template <class T>
void take_change(const T& base, const T& mine, T& disk) {
  if (mine != base) disk = mine;
}

template <class V>
void take_entry_changes(const std::map<std::string, V>& base, const std::map<std::string, V>& mine,
                        std::map<std::string, V>& disk) {
  for (const auto& [key, value] : mine) {
    auto was = base.find(key);
    if (was == base.end() || was->second != value) disk[key] = value;
  }
  for (const auto& [key, _] : base) {
    if (!mine.contains(key)) disk.erase(key);
  }
}

}  // namespace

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
  if (empty(r.stt_custom_api_key)) return;
  if (!r.stt_custom_api_keys.contains("custom")) {
    r.stt_custom_api_keys["custom"] = *r.stt_custom_api_key;
  }
  r.stt_custom_api_key.reset();
}

void fill_stt_key_presence(SecretsFile& r) {
  for (std::string_view name : kSttProviders) {
    auto it = r.stt_custom_api_keys.find(std::string(name));
    r.stt_custom_key_presence[std::string(name)] =
        it != r.stt_custom_api_keys.end() && !it->second.empty();
  }
}

void set_keychain_backend(std::shared_ptr<KeychainBackend> kc) {
  std::lock_guard lock(state().mutex);
  state().backend = kc ? std::move(kc) : std::make_shared<UnavailableKeychain>();
  state().available.reset();
  state().cache.reset();
}

bool keychain_available() {
  {
    std::lock_guard lock(state().mutex);
    if (state().available) return *state().available;
  }
  const bool result = probe_keychain();
  std::lock_guard lock(state().mutex);
  if (!state().available) state().available = result;
  return *state().available;
}

std::optional<std::string> keychain_get(std::string_view account) {
  auto kc = backend();
  if (!kc->entry(account)) return std::nullopt;
  auto got = kc->get(account);
  if (!got) {
    logging::warn(kLogTarget, "failed to read secret from OS keychain",
                  {logging::field("account", account), logging::field("error", got.error())});
    return std::nullopt;
  }
  if (!*got || (*got)->empty()) return std::nullopt;
  return **got;
}

std::expected<void, std::string> keychain_set(std::string_view account, std::string_view value) {
  if (value.empty()) return keychain_delete(account);
  auto kc = backend();
  if (auto e = kc->entry(account); !e) return e;
  return kc->set(account, value);
}

std::expected<void, std::string> keychain_delete(std::string_view account) {
  auto kc = backend();
  if (!kc->entry(account)) return {};
  return kc->remove(account);
}

namespace {

std::optional<SecretsFile> take_cache() {
  std::lock_guard lock(state().mutex);
  std::optional<SecretsFile> out = std::move(state().cache);
  state().cache.reset();
  return out;
}

// Writes `mine` as the caller's edit of `base` (the record it was loaded from) onto the file as
// it is now; without a base the whole record is the edit. `finish` fixes up the merged record.
std::expected<SecretsFile, std::string> write_edit(
    const fs::path& path, const std::optional<SecretsFile>& base, const SecretsFile& mine,
    const std::function<void(SecretsFile&)>& finish) {
  SecretsFile written;
  auto ok =
      SecretsFile::update_file(path, [&](SecretsFile& disk) -> std::expected<void, std::string> {
        if (base) {
          SecretsFile::fold_legacy_stt_key(disk);
          disk = merge_changes(*base, mine, std::move(disk));
        } else {
          disk = mine;
        }
        finish(disk);
        written = disk;
        return {};
      });
  if (!ok) return std::unexpected(ok.error());
  return written;
}

// The keys as they are now, the cache left aside: the file (its plaintext keys moved into the
// keychain when that is in use) with the keychain's keys filled in; cached. Under `writing`.
SecretsFile read_secrets() {
  (void)store::ensure_data_dirs();
  const fs::path path = secrets_path();
  SecretsFile r = parse_secrets_file(path);
  const SecretsFile as_read = r;
  if (!use_keychain()) {
    SecretsFile::fold_legacy_stt_key(r);
    set_cache(r);
    return r;
  }
  // Migration of plaintext keys into the keychain.
  if (use_keychain() && (!empty(r.official_api_key) || !empty(r.relay_api_key) ||
                         !empty(r.stt_custom_api_key) || any_key(r.stt_custom_api_keys))) {
    int moved = 0;
    bool partial = false;
    auto move = [&](std::optional<std::string>& key, bool& flag, std::string_view account) {
      if (empty(key)) return;
      if (auto ok = keychain_set(account, *key); ok) {
        key.reset();
        flag = true;
        ++moved;
      } else {
        logging::warn(kLogTarget, "failed to migrate secret field to OS keychain; leaving on disk",
                      {logging::field("field", account), logging::field("error", ok.error())});
        partial = true;
      }
    };
    move(r.official_api_key, r.keychain_has_official, kOfficialAccount);
    move(r.relay_api_key, r.keychain_has_relay, kRelayAccount);
    SecretsFile::fold_legacy_stt_key(r);
    if (!r.stt_custom_api_keys.empty()) {
      if (auto ok = keychain_set(kSttAccount, compact_map(r.stt_custom_api_keys)); ok) {
        r.stt_custom_api_keys.clear();
        r.keychain_has_stt_custom = true;
        ++moved;
      } else {
        logging::warn(kLogTarget, "failed to migrate secret field to OS keychain; leaving on disk",
                      {logging::field("field", kSttAccount), logging::field("error", ok.error())});
        partial = true;
      }
    }
    if (moved > 0) {
      if (auto ok = write_edit(path, as_read, r, [](SecretsFile&) {}); ok) {
        logging::info(
            kLogTarget, "migrated plaintext secrets from secrets.json to OS keychain",
            {logging::field("migrated_fields", moved), logging::field("partial_failure", partial)});
      } else {
        logging::warn(kLogTarget, "migrated secrets to keychain but failed to rewrite secrets.json",
                      {logging::field("error", ok.error())});
      }
    }
  }
  // Resolution.
  SecretsFile::fold_legacy_stt_key(r);
  std::optional<std::string> official, relay;
  if (r.keychain_has_official || !empty(r.official_api_key))
    official = keychain_get(kOfficialAccount);
  if (r.keychain_has_relay || !empty(r.relay_api_key)) relay = keychain_get(kRelayAccount);
  std::map<std::string, std::string> stt;
  if (r.keychain_has_stt_custom || !r.stt_custom_api_keys.empty()) {
    if (auto v = keychain_get(kSttAccount)) {
      if (auto map = parse_key_map(*v)) {
        stt = std::move(*map);
      } else {
        stt = {{"custom", *v}};
      }
    }
  }
  SecretsFile out = r;
  out.official_api_key = !empty(official)
                             ? official
                             : (!empty(r.official_api_key) ? r.official_api_key : std::nullopt);
  out.relay_api_key =
      !empty(relay) ? relay : (!empty(r.relay_api_key) ? r.relay_api_key : std::nullopt);
  for (const auto& [k, v] : stt) {
    if (!v.empty()) out.stt_custom_api_keys[k] = v;
  }
  out.stt_custom_api_key.reset();
  out.keychain_has_official = r.keychain_has_official || !empty(official);
  out.keychain_has_relay = r.keychain_has_relay || !empty(relay);
  bool presence = false;
  for (const auto& [_, p] : out.stt_custom_key_presence) presence = presence || p;
  out.keychain_has_stt_custom =
      r.keychain_has_stt_custom || any_key(out.stt_custom_api_keys) || presence;
  set_cache(out);
  return out;
}

// Writes `record` as the caller's edit of `base` (the keys it was made from; none: the whole
// record is the edit) to the keychain and the file; caches and answers the keys now stored.
// Under `writing`.
std::expected<SecretsFile, std::string> store_record(const std::optional<SecretsFile>& base,
                                                     const SecretsFile& record) {
  (void)store::ensure_data_dirs();
  SecretsFile work = record;
  fill_stt_key_presence(work);
  const fs::path path = secrets_path();
  if (use_keychain()) {
    SecretsFile disk = without_keys(work);
    auto put = [&](const std::optional<std::string>& key, bool had, bool& flag,
                   std::string_view account) -> std::expected<void, std::string> {
      if (!empty(key)) {
        if (auto ok = keychain_set(account, *key); !ok) return ok;
        flag = true;
        return {};
      }
      if (had) {
        if (auto ok = keychain_delete(account); !ok) return ok;
      }
      flag = false;
      return {};
    };
    if (auto ok = put(work.official_api_key, work.keychain_has_official, disk.keychain_has_official,
                      kOfficialAccount);
        !ok)
      return std::unexpected(ok.error());
    if (auto ok = put(work.relay_api_key, work.keychain_has_relay, disk.keychain_has_relay,
                      kRelayAccount);
        !ok)
      return std::unexpected(ok.error());
    if (any_key(work.stt_custom_api_keys)) {
      if (auto ok = keychain_set(kSttAccount, compact_map(work.stt_custom_api_keys)); !ok)
        return std::unexpected(ok.error());
      disk.keychain_has_stt_custom = true;
    } else {
      if (work.keychain_has_stt_custom || !empty(work.stt_custom_api_key)) {
        if (auto ok = keychain_delete(kSttAccount); !ok) return std::unexpected(ok.error());
      }
      disk.keychain_has_stt_custom = false;
    }
    std::optional<SecretsFile> disk_base;
    if (base) disk_base = without_keys(*base);
    auto written = write_edit(path, disk_base, disk, [](SecretsFile&) {});
    if (!written) return std::unexpected(written.error());
    SecretsFile stored = with_keys(work, *written);
    set_cache(stored);
    return stored;
  }
  SecretsFile::fold_legacy_stt_key(work);
  const bool flagged =
      work.keychain_has_official || work.keychain_has_relay || work.keychain_has_stt_custom;
  if (flagged) bring_back(work);
  work.keychain_has_official = work.keychain_has_relay = work.keychain_has_stt_custom = false;
  auto written = write_edit(path, base, work, [](SecretsFile& merged) {
    merged.keychain_has_official = merged.keychain_has_relay = merged.keychain_has_stt_custom =
        false;
    fill_stt_key_presence(merged);
  });
  if (!written) return std::unexpected(written.error());
  work = std::move(*written);
  // The keychain copies go only once the file holds the keys.
  if (flagged && keychain_available()) {
    (void)keychain_delete(kOfficialAccount);
    (void)keychain_delete(kRelayAccount);
    (void)keychain_delete(kSttAccount);
  }
  set_cache(work);
  return work;
}

}  // namespace

SecretsFile load_secrets() {
  auto cached = [] {
    std::lock_guard lock(state().mutex);
    return state().cache;
  };
  if (auto hit = cached()) return std::move(*hit);
  // Not beside a write: a record read before it must not be cached after it.
  std::lock_guard writing(state().writing);
  if (auto hit = cached()) return std::move(*hit);
  return read_secrets();
}

std::expected<SecretsFile, std::string> edit_secrets(
    const std::function<bool(SecretsFile&)>& change) {
  std::lock_guard writing(state().writing);
  const SecretsFile before = read_secrets();
  SecretsFile after = before;
  if (!change(after)) return before;
  // Until the write is done the next load reads the keys again.
  set_cache(std::nullopt);
  return store_record(before, after);
}

std::expected<void, std::string> save_secrets(const SecretsFile& record) {
  std::lock_guard writing(state().writing);
  // What the caller loaded, as far as this process knows: only the fields it changed since are
  // written over the file.
  auto stored = store_record(take_cache(), record);
  if (!stored) return std::unexpected(stored.error());
  return {};
}

std::expected<void, std::string> switch_key_storage(bool to_keychain) {
  std::lock_guard writing(state().writing);
  set_cache(std::nullopt);
  const fs::path path = secrets_path();
  SecretsFile r = parse_secrets_file(path);
  const SecretsFile as_read = r;
  auto write = [&](const SecretsFile& mine) -> std::expected<void, std::string> {
    auto ok = write_edit(path, as_read, mine, [](SecretsFile&) {});
    if (!ok) return std::unexpected(ok.error());
    return {};
  };
  if (to_keychain) {
    if (!keychain_available()) {
      return std::unexpected("OS keychain is not available; keys stay in secrets.json");
    }
    bring_back(r);
    fill_stt_key_presence(r);
    SecretsFile::fold_legacy_stt_key(r);
    SecretsFile disk = without_keys(r);
    if (!empty(r.official_api_key)) {
      if (auto ok = keychain_set(kOfficialAccount, *r.official_api_key); !ok) return ok;
      disk.keychain_has_official = true;
    }
    if (!empty(r.relay_api_key)) {
      if (auto ok = keychain_set(kRelayAccount, *r.relay_api_key); !ok) return ok;
      disk.keychain_has_relay = true;
    }
    if (!r.stt_custom_api_keys.empty()) {
      if (auto ok = keychain_set(kSttAccount, compact_map(r.stt_custom_api_keys)); !ok) return ok;
      disk.keychain_has_stt_custom = true;
    }
    if (auto ok = write(disk); !ok) return ok;
    set_cache(with_keys(r, disk));
    logging::info(kLogTarget, "API keys storage: OS keychain");
    return {};
  }
  if (keychain_available()) {
    if (r.keychain_has_official || !empty(r.official_api_key)) {
      if (auto v = keychain_get(kOfficialAccount)) r.official_api_key = *v;
    }
    if (r.keychain_has_relay || !empty(r.relay_api_key)) {
      if (auto v = keychain_get(kRelayAccount)) r.relay_api_key = *v;
    }
    if (r.keychain_has_stt_custom || !r.stt_custom_api_keys.empty()) {
      if (auto v = keychain_get(kSttAccount)) {
        auto map = parse_key_map(*v);
        r.stt_custom_api_keys =
            map ? std::move(*map) : std::map<std::string, std::string>{{"custom", *v}};
      }
    }
  }
  fill_stt_key_presence(r);
  SecretsFile::fold_legacy_stt_key(r);
  const bool flagged = r.keychain_has_official || r.keychain_has_relay || r.keychain_has_stt_custom;
  r.keychain_has_official = r.keychain_has_relay = r.keychain_has_stt_custom = false;
  if (auto ok = write(r); !ok) return ok;
  // The keychain copies go only once the file holds the keys.
  if (flagged && keychain_available()) {
    (void)keychain_delete(kOfficialAccount);
    (void)keychain_delete(kRelayAccount);
    (void)keychain_delete(kSttAccount);
  }
  set_cache(r);
  logging::info(kLogTarget, "API keys storage: secrets.json");
  return {};
}

void forget_cached_secrets() {
  set_cache(std::nullopt);
}

void clear_app_secrets() {
  std::lock_guard writing(state().writing);
  set_cache(std::nullopt);
  if (keychain_available()) {
    for (std::string_view account : {kOfficialAccount, kRelayAccount, kSttAccount}) {
      if (auto ok = keychain_delete(account); !ok) {
        logging::warn(kLogTarget, "failed to delete secret from OS keychain",
                      {logging::field("account", account), logging::field("error", ok.error())});
      }
    }
  }
  const fs::path path = secrets_path();
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    (void)SecretsFile::update_file(path, [](SecretsFile& r) -> std::expected<void, std::string> {
      r.official_api_key.reset();
      r.relay_api_key.reset();
      r.stt_custom_api_key.reset();
      r.stt_custom_api_keys.clear();
      r.keychain_has_official = r.keychain_has_relay = r.keychain_has_stt_custom = false;
      return {};
    });
  }
  logging::info(kLogTarget, "cleared app secrets from OS keychain");
}

}  // namespace vorrel::secrets

namespace vorrel::store {
secrets::SecretsFile read_secrets_file() {
  (void)ensure_data_dirs();
  return secrets::parse_secrets_file(app_data_root() / "secrets.json");
}
}  // namespace vorrel::store
