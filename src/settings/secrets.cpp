#include "settings/secrets.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/logging.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"

namespace vorrel::secrets {
namespace {

namespace fs = std::filesystem;
using core::json::Json;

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
  // The last probe's answer, only so that a change is logged once; never used as the answer.
  std::optional<bool> last_probe;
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

// A keychain item: its value, nothing when it is missing or empty, or the read's error (logged).
// A keychain that cannot be reached is such an error: the item may well be there.
std::expected<std::optional<std::string>, std::string> keychain_read(std::string_view account) {
  auto kc = backend();
  auto got = [&]() -> std::expected<std::optional<std::string>, std::string> {
    if (auto e = kc->entry(account); !e) return std::unexpected(e.error());
    return kc->get(account);
  }();
  if (!got) {
    logging::warn(kLogTarget, "failed to read secret from OS keychain",
                  {logging::field("account", account), logging::field("error", got.error())});
    return std::unexpected(got.error());
  }
  if (!*got || (*got)->empty()) return std::nullopt;
  return std::move(*got);
}

// The keychain items a read could not take (a locked or silent keychain): a record resolved
// without them lacks keys that are still there, so it is never cached, and a write made from it
// neither deletes those items nor drops the flags that point at them.
struct Unread {
  bool official = false;
  bool relay = false;
  bool stt = false;
  std::string error;  // the first failure's text, with its item
  bool any() const { return official || relay || stt; }
  // The item when it is `wanted` (nothing when it is missing); a read that fails sets `slot`.
  std::optional<std::string> read(bool wanted, bool& slot, std::string_view account) {
    if (!wanted) return std::nullopt;
    auto got = keychain_read(account);
    if (got) return std::move(*got);
    if (!any())
      error = fmt::format("could not read {} from the OS keychain: {}", account, got.error());
    slot = true;
    return std::nullopt;
  }
};

void set_cache(std::optional<SecretsFile> value) {
  {
    std::lock_guard lock(state().mutex);
    state().cache = std::move(value);
  }
  logging::secrets_changed();  // every write and forgetting of the keys passes here
}

fs::path secrets_path() {
  return store::app_data_root() / "secrets.json";
}

// Whether this probe's answer differs from the last one's: only a change is logged.
bool probe_changed(bool now) {
  std::lock_guard lock(state().mutex);
  const bool changed = state().last_probe != now;
  state().last_probe = now;
  return changed;
}

bool probe_keychain() {
  auto kc = backend();
  if (auto e = kc->entry(kProbeAccount); !e) {
    if (probe_changed(false))
      logging::info(kLogTarget, "OS keychain unavailable; using secrets.json fallback",
                    {logging::field("error", e.error())});
    return false;
  }
  auto got = kc->get(kProbeAccount);
  if (!got) {
    if (probe_changed(false))
      logging::info(kLogTarget, "OS keychain probe failed; using secrets.json fallback",
                    {logging::field("error", got.error())});
    return false;
  }
  if (*got) (void)kc->remove(kProbeAccount);
  if (probe_changed(true))
    logging::info(kLogTarget, *got ? "OS keychain available for app secrets"
                                   : "OS keychain available for app secrets (soft probe)");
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

// The speech-to-text keys of the keychain's item: a JSON object of texts, or an older single
// key taken as the custom provider's.
std::map<std::string, std::string> stt_keys_of(const std::string& value) {
  if (auto map = parse_key_map(value)) return std::move(*map);
  return {{"custom", value}};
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

// A key this edit put in the keychain (or took out of it) is newer than a copy the file may hold
// (from another writer while the keychain was away for it, or a move that failed): that copy goes
// and the key's flag is this edit's, so that the older copy neither shadows the keychain's nor is
// moved over it later. Keys the edit left as they were keep what the file has.
void take_edited_keys(SecretsFile& merged, const std::optional<SecretsFile>& base,
                      const SecretsFile& edit, const SecretsFile& written) {
  auto changed = [&](auto field) { return !base || (*base).*field != edit.*field; };
  if (changed(&SecretsFile::official_api_key)) {
    merged.official_api_key.reset();
    merged.keychain_has_official = written.keychain_has_official;
  }
  if (changed(&SecretsFile::relay_api_key)) {
    merged.relay_api_key.reset();
    merged.keychain_has_relay = written.keychain_has_relay;
  }
  if (changed(&SecretsFile::stt_custom_api_keys) || changed(&SecretsFile::stt_custom_api_key)) {
    merged.stt_custom_api_keys.clear();
    merged.stt_custom_api_key.reset();
    merged.keychain_has_stt_custom = written.keychain_has_stt_custom;
  }
}

// Brings back keys that the flags place in the keychain but the record lacks; answers the items
// it could not read. A key the record holds is never replaced: the file holds a key only when it
// was saved there after the keychain's copy (while the keychain was off or away), so it is the
// newer one.
Unread bring_back(SecretsFile& r) {
  Unread unread;
  if (auto v = unread.read(r.keychain_has_official && empty(r.official_api_key), unread.official,
                           kOfficialAccount))
    r.official_api_key = std::move(v);
  if (auto v =
          unread.read(r.keychain_has_relay && empty(r.relay_api_key), unread.relay, kRelayAccount))
    r.relay_api_key = std::move(v);
  if (auto v = unread.read(r.keychain_has_stt_custom && r.stt_custom_api_keys.empty(), unread.stt,
                           kSttAccount))
    r.stt_custom_api_keys = stt_keys_of(*v);
  return unread;
}

}  // namespace

void set_keychain_backend(std::shared_ptr<KeychainBackend> kc) {
  std::lock_guard lock(state().mutex);
  state().backend = kc ? std::move(kc) : std::make_shared<UnavailableKeychain>();
  state().last_probe.reset();
  state().cache.reset();
}

bool keychain_available() {
  // Asked each time: a keychain that failed once may be back, one that worked may be gone.
  return probe_keychain();
}

std::expected<void, std::string> keychain_set(std::string_view account, std::string_view value) {
  if (value.empty()) return keychain_delete(account);
  auto kc = backend();
  if (auto e = kc->entry(account); !e) return e;
  return kc->set(account, value);
}

std::expected<void, std::string> keychain_delete(std::string_view account) {
  auto kc = backend();
  if (auto e = kc->entry(account); !e) return e;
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
    // Keys the flags place in the keychain are read from there while it answers; the flags stay
    // until a write has put the keys in the file.
    const Unread unread = bring_back(r);
    if (unread.any()) {
      logging::warn(kLogTarget, kKeychainUnreachable, {logging::field("error", unread.error)});
    } else {
      set_cache(r);
    }
    return r;
  }
  // Migration of plaintext keys into the keychain.
  if ((!empty(r.official_api_key) || !empty(r.relay_api_key) || !empty(r.stt_custom_api_key) ||
       any_key(r.stt_custom_api_keys))) {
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
  // Resolution: a key still in the file is one the migration could not move, newer than any
  // copy the keychain holds; the keychain is asked only for the keys the file lacks.
  SecretsFile::fold_legacy_stt_key(r);
  SecretsFile out = r;
  const Unread unread = bring_back(out);
  out.stt_custom_api_key.reset();
  bool presence = false;
  for (const auto& [_, p] : out.stt_custom_key_presence) presence = presence || p;
  out.keychain_has_stt_custom =
      r.keychain_has_stt_custom || any_key(out.stt_custom_api_keys) || presence;
  // Missing keys that are still in the keychain: the next load asks it again.
  if (!unread.any()) set_cache(out);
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
    // A flagged key that the record was made without (its read failed, or the item is gone)
    // was not removed by this edit: its item and flag stay as they are.
    bool left_alone = false;
    auto put = [&](const std::optional<std::string>& key, bool had, bool& flag,
                   std::string_view account, bool base_lacks) -> std::expected<void, std::string> {
      if (!empty(key)) {
        if (auto ok = keychain_set(account, *key); !ok) return ok;
        flag = true;
        return {};
      }
      if (had && base_lacks) {
        left_alone = true;
        return {};
      }
      if (had) {
        if (auto ok = keychain_delete(account); !ok) return ok;
      }
      flag = false;
      return {};
    };
    if (auto ok = put(work.official_api_key, work.keychain_has_official, disk.keychain_has_official,
                      kOfficialAccount, base && empty(base->official_api_key));
        !ok)
      return std::unexpected(ok.error());
    if (auto ok = put(work.relay_api_key, work.keychain_has_relay, disk.keychain_has_relay,
                      kRelayAccount, base && empty(base->relay_api_key));
        !ok)
      return std::unexpected(ok.error());
    if (any_key(work.stt_custom_api_keys)) {
      if (auto ok = keychain_set(kSttAccount, compact_map(work.stt_custom_api_keys)); !ok)
        return std::unexpected(ok.error());
      disk.keychain_has_stt_custom = true;
    } else if (work.keychain_has_stt_custom && base && !any_key(base->stt_custom_api_keys) &&
               empty(base->stt_custom_api_key)) {
      left_alone = true;
    } else {
      if (work.keychain_has_stt_custom || !empty(work.stt_custom_api_key)) {
        if (auto ok = keychain_delete(kSttAccount); !ok) return std::unexpected(ok.error());
      }
      disk.keychain_has_stt_custom = false;
    }
    std::optional<SecretsFile> disk_base;
    if (base) disk_base = without_keys(*base);
    auto written = write_edit(path, disk_base, disk, [&](SecretsFile& merged) {
      take_edited_keys(merged, base, work, disk);
    });
    if (!written) return std::unexpected(written.error());
    SecretsFile stored = with_keys(work, *written);
    set_cache(left_alone ? std::nullopt : std::optional<SecretsFile>(stored));
    return stored;
  }
  SecretsFile::fold_legacy_stt_key(work);
  const bool flagged =
      work.keychain_has_official || work.keychain_has_relay || work.keychain_has_stt_custom;
  // A key the keychain could not give back stays there, flagged, until a later write can.
  const Unread unread = flagged ? bring_back(work) : Unread{};
  auto keep_unread_flags = [&](SecretsFile& r) {
    r.keychain_has_official = unread.official;
    r.keychain_has_relay = unread.relay;
    r.keychain_has_stt_custom = unread.stt;
  };
  keep_unread_flags(work);
  auto written = write_edit(path, base, work, [&](SecretsFile& merged) {
    keep_unread_flags(merged);
    fill_stt_key_presence(merged);
  });
  if (!written) return std::unexpected(written.error());
  if (unread.any())
    logging::warn(kLogTarget, kKeychainUnreachable, {logging::field("error", unread.error)});
  work = std::move(*written);
  // The keychain copies go only once the file holds the keys.
  if (flagged && keychain_available()) {
    if (!unread.official) (void)keychain_delete(kOfficialAccount);
    if (!unread.relay) (void)keychain_delete(kRelayAccount);
    if (!unread.stt) (void)keychain_delete(kSttAccount);
  }
  set_cache(unread.any() ? std::nullopt : std::optional<SecretsFile>(work));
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
    if (const Unread unread = bring_back(r); unread.any())
      return std::unexpected(unread.error + "; nothing was changed");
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
  const bool flagged = r.keychain_has_official || r.keychain_has_relay || r.keychain_has_stt_custom;
  // A flag goes only once its key is in the file: with the keychain away, nothing changes.
  const bool reachable = keychain_available();
  if (flagged && !reachable) return std::unexpected(std::string(kKeychainUnreachable));
  // Every key the flags place in the keychain is read before any copy goes: one it cannot give
  // back would be deleted below without a copy in the file. A key the file holds was saved after
  // the keychain's copy and stays.
  if (reachable)
    if (const Unread unread = bring_back(r); unread.any())
      return std::unexpected(unread.error + "; nothing was changed");
  fill_stt_key_presence(r);
  SecretsFile::fold_legacy_stt_key(r);
  r.keychain_has_official = r.keychain_has_relay = r.keychain_has_stt_custom = false;
  if (auto ok = write(r); !ok) return ok;
  // The keychain copies go only once the file holds the keys; an older copy left there by a save
  // made while the keychain was away goes too.
  if (reachable && keychain_available()) {
    (void)keychain_delete(kOfficialAccount);
    (void)keychain_delete(kRelayAccount);
    (void)keychain_delete(kSttAccount);
  }
  set_cache(r);
  logging::info(kLogTarget, "API keys storage: secrets.json");
  return {};
}

std::string_view keys_backend(const SecretsFile& stored, bool keys_in_keychain_setting) {
  if (stored.keychain_has_official || stored.keychain_has_relay || stored.keychain_has_stt_custom)
    return "keychain";
  if (!empty(stored.official_api_key) || !empty(stored.relay_api_key) ||
      !empty(stored.stt_custom_api_key) || any_key(stored.stt_custom_api_keys))
    return "file";
  return keys_in_keychain_setting && keychain_available() ? "keychain" : "file";
}

void forget_cached_secrets() {
  set_cache(std::nullopt);
}

std::expected<void, std::string> clear_app_secrets() {
  std::lock_guard writing(state().writing);
  set_cache(std::nullopt);
  const fs::path path = secrets_path();
  const SecretsFile stored = parse_secrets_file(path);
  const bool reachable = keychain_available();
  // An item the keychain keeps (its delete failed, or the keychain is away while a flag points
  // at it) keeps its flag: the file never forgets a key that is still stored.
  bool kept[3] = {false, false, false};
  const std::pair<std::string_view, bool> items[3] = {
      {kOfficialAccount, stored.keychain_has_official},
      {kRelayAccount, stored.keychain_has_relay},
      {kSttAccount, stored.keychain_has_stt_custom}};
  std::string error;
  auto keep = [&](std::size_t i, std::string_view why) {
    logging::warn(kLogTarget, "failed to delete secret from OS keychain",
                  {logging::field("account", items[i].first), logging::field("error", why)});
    if (error.empty())
      error = fmt::format("could not delete {} from the OS keychain: {}", items[i].first, why);
    kept[i] = true;
  };
  for (std::size_t i = 0; i < 3; ++i) {
    if (!reachable) {
      if (items[i].second) keep(i, kKeychainUnreachable);
    } else if (auto ok = keychain_delete(items[i].first); !ok) {
      keep(i, ok.error());
    }
  }
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) {
    (void)SecretsFile::update_file(path, [&](SecretsFile& r) -> std::expected<void, std::string> {
      r.official_api_key.reset();
      r.relay_api_key.reset();
      r.stt_custom_api_key.reset();
      r.stt_custom_api_keys.clear();
      r.keychain_has_official = kept[0];
      r.keychain_has_relay = kept[1];
      r.keychain_has_stt_custom = kept[2];
      return {};
    });
  }
  if (!error.empty()) return std::unexpected(error);
  logging::info(kLogTarget, "cleared app secrets from OS keychain");
  return {};
}

}  // namespace vorrel::secrets
