#pragma once
// The application's own credentials: `secrets.json` in the data root (always mode 0600), or the
// platform keychain when `storeApiKeysInKeychain` is on and a keychain is available. Values of
// keys never appear in log records.
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/product.hpp"

namespace vorrel::secrets {

inline constexpr std::string_view kLogTarget = "vorrel_app::secrets";
inline constexpr std::string_view kKeychainService = product::kIdentifier;
inline constexpr std::string_view kOfficialAccount = "official_api_key";
inline constexpr std::string_view kRelayAccount = "relay_api_key";
inline constexpr std::string_view kSttAccount = "stt_custom_api_key";
inline constexpr std::string_view kProbeAccount = "__vorrel_app_keychain_probe__";
// Why keys that the file places in the keychain were left there (a save or a switch of their
// storage while the keychain does not answer).
inline constexpr std::string_view kKeychainUnreachable =
    "the keychain is not reachable; your keys stay there until it is";

// The longest texts the keys' record takes: an API key, an address, a model id or provider name.
inline constexpr std::size_t kMaxSecretKeyBytes = 8192;
inline constexpr std::size_t kMaxSecretUrlBytes = 8192;
inline constexpr std::size_t kMaxSecretIdBytes = 4096;

struct SecretsFile {
  std::optional<std::string> official_api_key;
  std::optional<std::string> relay_base_url;
  std::optional<std::string> relay_api_key;
  std::optional<std::string> default_model;
  std::optional<std::string> stt_custom_api_key;
  std::map<std::string, std::string> stt_custom_api_keys;
  std::map<std::string, bool> stt_custom_key_presence;
  bool keychain_has_official = false;
  bool keychain_has_relay = false;
  bool keychain_has_stt_custom = false;

  bool operator==(const SecretsFile&) const = default;

  // Creates the parent folders, writes under the store lock as a file created 0600.
  static std::expected<void, std::string> write_file(const std::filesystem::path& path,
                                                     const SecretsFile& record);
  // Under the store lock: reads the file as it is now (a damaged one is set aside first and
  // reads as empty), lets `change` turn that record into the one to write, and writes it (0600).
  // A write thus never puts back a record older than the file.
  static std::expected<void, std::string> update_file(
      const std::filesystem::path& path,
      const std::function<std::expected<void, std::string>(SecretsFile&)>& change);
  // A non-empty legacy key moves into the map under "custom" unless that entry exists.
  static void fold_legacy_stt_key(SecretsFile& record);
};

std::string to_pretty_json(const SecretsFile& record);

// `disk` with the fields in which `mine` differs from `base` taken from `mine` (map entries one by
// one): the edit a caller made to the record it loaded, applied to what another writer has put in
// the file since.
SecretsFile merge_changes(const SecretsFile& base, const SecretsFile& mine, SecretsFile disk);

// Never fails: a missing, unreadable or invalid file gives the empty record.
SecretsFile parse_secrets_file(const std::filesystem::path& path);

// Presence of a non-empty key for "local", "groq", "openai", "mistral" and "custom".
void fill_stt_key_presence(SecretsFile& record);

// The platform keychain. `get` answers nothing for a missing item and an error for any other
// failure; `remove` of a missing item succeeds.
class KeychainBackend {
 public:
  virtual ~KeychainBackend() = default;
  virtual std::expected<void, std::string> entry(std::string_view account) = 0;
  virtual std::expected<std::optional<std::string>, std::string> get(std::string_view account) = 0;
  virtual std::expected<void, std::string> set(std::string_view account,
                                               std::string_view value) = 0;
  virtual std::expected<void, std::string> remove(std::string_view account) = 0;
};

// Replaces the keychain (nothing: the platform's, which on this system is unavailable), empties
// the cache and forgets the availability probe. For the platform layer and tests.
void set_keychain_backend(std::shared_ptr<KeychainBackend> backend);

// Asks the keychain each time: nothing of an earlier answer is kept.
bool keychain_available();
std::expected<void, std::string> keychain_set(std::string_view account, std::string_view value);
std::expected<void, std::string> keychain_delete(std::string_view account);

// Resolved keys; served from the process-wide cache after the first call.
SecretsFile load_secrets();
// A change of some of the keys as one step, for callers on any thread. Under the lock that every
// write of the keys in this process takes, reads them as `load_secrets` resolves them but from the
// file and keychain as they are now; lets `change` edit that record and answer whether it changed
// anything; and only then writes it as `save_secrets` does (the keychain, and the fields that
// changed over the file as it is under its store lock, so that what another process wrote
// meanwhile stays). Answers the keys now stored, or the write's error. `change` may load the keys
// but must not edit, save or forget them.
std::expected<SecretsFile, std::string> edit_secrets(
    const std::function<bool(SecretsFile&)>& change);
// Writes a record the caller holds whole (set-up, tests): the fields in which it differs from the
// cached record go over the file as it is. A change made by this process between the caller's
// load and this save is unknown to it and is put back: a caller that changes keys uses
// `edit_secrets`.
std::expected<void, std::string> save_secrets(const SecretsFile& record);
// Moves the keys into or out of the keychain. Never drops a key: on any failure the file and
// the keys in it stay as they were.
std::expected<void, std::string> switch_key_storage(bool to_keychain);
// Deletes the keys from the keychain and the file. An item the keychain keeps is an error that
// names it, and its flag stays in the file.
std::expected<void, std::string> clear_app_secrets();
// Where the keys of `stored` (the file as it is) are: "keychain" when a flag places any there,
// "file" when the file holds any; with no key at all, where a new one would go.
std::string_view keys_backend(const SecretsFile& stored, bool keys_in_keychain_setting);
// Empties the process-wide cache: the next `load_secrets` reads from scratch.
void forget_cached_secrets();

}  // namespace vorrel::secrets

namespace vorrel::store {
// The raw `secrets.json`: data folders ensured, no keychain, no cache, no folding.
secrets::SecretsFile read_secrets_file();
}  // namespace vorrel::store
