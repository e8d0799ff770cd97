#include "settings/secrets.hpp"

#include <sys/stat.h>

#include <functional>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "settings/file.hpp"
#include "store/memory_keychain.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::secrets {
namespace {

class SecretsTest : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    set_keychain_backend(nullptr);
  }
  // A keychain a test installed is the process's: later tests elsewhere expect none.
  void TearDown() override {
    set_keychain_backend(nullptr);
    DataRootTest::TearDown();
  }
  std::filesystem::path file() const { return root() / "secrets.json"; }
  // A keychain in memory that holds one key of each kind, saved with the setting on.
  static std::shared_ptr<testing::MemoryKeychain> three_keys_in_keychain() {
    auto keychain = std::make_shared<testing::MemoryKeychain>();
    set_keychain_backend(keychain);
    auto settings = store::load_settings();
    settings.store_api_keys_in_keychain = true;
    EXPECT_TRUE(store::save_settings(settings));
    save_three_keys();
    return keychain;
  }
  // One key of each kind, saved.
  static SecretsFile save_three_keys() {
    SecretsFile r;
    r.official_api_key = "sk-1";
    r.relay_api_key = "rk-2";
    r.stt_custom_api_keys = {{"groq", "g"}};
    EXPECT_TRUE(save_secrets(r));
    return r;
  }
};

TEST_F(SecretsTest, UnusableFilesReadAsTheEmptyRecordAndStayInPlace) {
  for (std::string text : {"", "null", R"({"relayBaseUrl":"a","relayBaseUrl":"b"})",
                           R"({"relayBaseUrl":"a"} x)", R"({"keychainHasRelay":null})"}) {
    write_file(file(), text);
    EXPECT_EQ(parse_secrets_file(file()), SecretsFile{}) << text;
    EXPECT_EQ(read_file(file()), text);
  }
}

TEST_F(SecretsTest, TheFileIsWrittenOwnerOnlyWithEveryKey) {
  SecretsFile r;
  r.official_api_key = "sk-1";
  r.stt_custom_api_keys = {{"groq", "g"}};
  ASSERT_TRUE(SecretsFile::write_file(file(), r));
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(parse_secrets_file(file()), r);
  EXPECT_NE(read_file(file()).find("\"relayApiKey\": null"), std::string::npos);
}

TEST_F(SecretsTest, LegacySttKeyFoldsAndPresenceCoversTheKnownProviders) {
  SecretsFile r;
  r.stt_custom_api_key = "legacy";
  SecretsFile::fold_legacy_stt_key(r);
  EXPECT_EQ(r.stt_custom_api_keys.at("custom"), "legacy");
  EXPECT_FALSE(r.stt_custom_api_key);
  r.stt_custom_api_key = "older";
  SecretsFile::fold_legacy_stt_key(r);
  EXPECT_EQ(r.stt_custom_api_keys.at("custom"), "legacy");

  SecretsFile p;
  p.stt_custom_api_keys = {{"groq", "g"}, {"openai", ""}, {"elsewhere", "e"}};
  fill_stt_key_presence(p);
  EXPECT_EQ(p.stt_custom_key_presence, (std::map<std::string, bool>{{"local", false},
                                                                    {"groq", true},
                                                                    {"openai", false},
                                                                    {"mistral", false},
                                                                    {"custom", false}}));
}

TEST_F(SecretsTest, WithoutAKeychainTheKeysStayInTheFile) {
  SecretsFile r;
  r.official_api_key = "sk-1";
  r.relay_base_url = "https://relay";
  ASSERT_TRUE(save_secrets(r));
  const std::string before = read_file(file());
  auto refused = switch_key_storage(true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "OS keychain is not available; keys stay in secrets.json");
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(load_secrets().official_api_key, "sk-1");
  ASSERT_TRUE(clear_app_secrets());
  const SecretsFile cleared = parse_secrets_file(file());
  EXPECT_FALSE(cleared.official_api_key);
  EXPECT_EQ(cleared.relay_base_url, "https://relay");
}

using testing::MemoryKeychain;

TEST_F(SecretsTest, SwitchingStorageBackAndForthKeepsEveryKey) {
  auto keychain = std::make_shared<MemoryKeychain>();
  set_keychain_backend(keychain);
  save_three_keys();

  ASSERT_TRUE(switch_key_storage(true));
  SecretsFile disk = parse_secrets_file(file());
  EXPECT_FALSE(disk.official_api_key);
  EXPECT_TRUE(disk.keychain_has_official && disk.keychain_has_relay &&
              disk.keychain_has_stt_custom);
  EXPECT_EQ(keychain->items.at("official_api_key"), "sk-1");

  ASSERT_TRUE(switch_key_storage(false));
  disk = parse_secrets_file(file());
  EXPECT_EQ(disk.official_api_key, "sk-1");
  EXPECT_EQ(disk.relay_api_key, "rk-2");
  EXPECT_EQ(disk.stt_custom_api_keys.at("groq"), "g");
  EXPECT_TRUE(keychain->items.empty());

  keychain->refuse_writes = true;
  EXPECT_FALSE(switch_key_storage(true));
  EXPECT_EQ(parse_secrets_file(file()), disk);
}

TEST_F(SecretsTest, SavingOverADamagedFileSetsItAsideFirst) {
  write_file(file(), "{\"officialApiKey\": \"sk-old\",");
  ASSERT_TRUE(save_secrets(SecretsFile{}));
  auto aside = files_starting_with(root(), "secrets.corrupt-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), "{\"officialApiKey\": \"sk-old\",");
}

// Whoever changes the file, a text past its field's limit is refused by name and limit and the
// file keeps its bytes; a text the file held already (from before the limits) passes.
TEST_F(SecretsTest, TheFileWriterHoldsEveryTextToItsLimit) {
  SecretsFile stored;
  stored.official_api_key = "sk-1";
  ASSERT_TRUE(SecretsFile::write_file(file(), stored));
  const std::string before = read_file(file());
  using Member = std::optional<std::string> SecretsFile::*;
  const std::tuple<const char*, Member, std::size_t> texts[] = {
      {"officialApiKey", &SecretsFile::official_api_key, kMaxSecretKeyBytes},
      {"relayBaseUrl", &SecretsFile::relay_base_url, kMaxSecretUrlBytes},
      {"relayApiKey", &SecretsFile::relay_api_key, kMaxSecretKeyBytes},
      {"defaultModel", &SecretsFile::default_model, kMaxSecretIdBytes},
      {"sttCustomApiKey", &SecretsFile::stt_custom_api_key, kMaxSecretKeyBytes}};
  auto refused = [&](const std::string& name, std::size_t size, std::size_t limit,
                     const std::function<void(SecretsFile&)>& change) {
    SCOPED_TRACE(name + " of " + std::to_string(size));
    auto got =
        SecretsFile::update_file(file(), [&](SecretsFile& r) -> std::expected<void, std::string> {
          change(r);
          return {};
        });
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), fmt::format("secrets field `{}` is too long ({} bytes, at most {}). "
                                       "Nothing was saved.",
                                       name, size, limit));
    EXPECT_EQ(read_file(file()), before);
  };
  for (const std::size_t size : {std::size_t{1} << 20, std::size_t{10} << 20}) {
    const std::string huge(size, 'k');
    for (const auto& [name, member, limit] : texts)
      refused(name, size, limit, [&, member = member](SecretsFile& r) { r.*member = huge; });
    refused("sttCustomApiKeys", size, kMaxSecretKeyBytes,
            [&](SecretsFile& r) { r.stt_custom_api_keys["groq"] = huge; });
    refused("sttCustomApiKeys", size, kMaxSecretIdBytes,
            [&](SecretsFile& r) { r.stt_custom_api_keys[huge] = "g"; });
  }
  // Written before the limits held: a change of another key goes through and keeps it.
  const std::string held(1 << 20, 'r');
  write_file(file(), "{\"relayApiKey\": \"" + held + "\"}");
  auto other =
      SecretsFile::update_file(file(), [](SecretsFile& r) -> std::expected<void, std::string> {
        r.default_model = "m";
        return {};
      });
  ASSERT_TRUE(other) << other.error().substr(0, 120);
  EXPECT_EQ(parse_secrets_file(file()).relay_api_key, held);
}

// A second instance on the same data root writes between this one's load and save: each save
// carries only its own edit, so neither update is lost.
TEST_F(SecretsTest, ASaveKeepsWhatAnotherWriterPutInTheFileSinceTheLoad) {
  SecretsFile start;
  start.official_api_key = "sk-1";
  start.stt_custom_api_keys = {{"groq", "g1"}};
  ASSERT_TRUE(save_secrets(start));

  SecretsFile mine = load_secrets();
  SecretsFile other = parse_secrets_file(file());
  other.relay_api_key = "rk-other";
  other.stt_custom_api_keys["openai"] = "o-other";
  ASSERT_TRUE(SecretsFile::write_file(file(), other));

  mine.official_api_key = "sk-2";
  mine.stt_custom_api_keys.erase("groq");
  ASSERT_TRUE(save_secrets(mine));

  for (const SecretsFile& seen : {parse_secrets_file(file()), load_secrets()}) {
    EXPECT_EQ(seen.official_api_key, "sk-2");
    EXPECT_EQ(seen.relay_api_key, "rk-other");
    EXPECT_EQ(seen.stt_custom_api_keys,
              (std::map<std::string, std::string>{{"openai", "o-other"}}));
    EXPECT_TRUE(seen.stt_custom_key_presence.at("openai"));
    EXPECT_FALSE(seen.stt_custom_key_presence.at("groq"));
  }
}

TEST_F(SecretsTest, ConcurrentUpdatesUnderTheStoreLockLoseNothing) {
  ASSERT_TRUE(SecretsFile::write_file(file(), SecretsFile{}));
  constexpr int kRounds = 40;
  auto writer = [&](std::string prefix) {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(
          SecretsFile::update_file(file(), [&](SecretsFile& r) -> std::expected<void, std::string> {
            r.stt_custom_api_keys[prefix + std::to_string(i)] = "v";
            return {};
          }));
    }
  };
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  EXPECT_EQ(parse_secrets_file(file()).stt_custom_api_keys.size(), 2u * kRounds);
}

// Settings pages and provider commands change one key each on worker threads at the same moment,
// with the keys in the file or in the keychain: each edit is one read-change-write of its own
// key, so none puts another's back.
TEST_F(SecretsTest, EditsOfDifferentKeysAtOnceLoseNone) {
  struct Key {
    const char* name;
    std::function<std::string&(SecretsFile&)> slot;  // a count, "0" when absent
  };
  auto field = [](std::optional<std::string> SecretsFile::*member) {
    return [member](SecretsFile& s) -> std::string& {
      if (!(s.*member)) s.*member = "0";
      return *(s.*member);
    };
  };
  auto stt = [](std::string provider) {
    return [provider](SecretsFile& s) -> std::string& {
      return s.stt_custom_api_keys.try_emplace(provider, "0").first->second;
    };
  };
  const Key keys[] = {{"official", field(&SecretsFile::official_api_key)},
                      {"relay", field(&SecretsFile::relay_api_key)},
                      {"relay base", field(&SecretsFile::relay_base_url)},
                      {"stt groq", stt("groq")},
                      {"stt custom", stt("custom")}};
  constexpr int kRounds = 20;
  for (bool keychain : {false, true}) {
    SCOPED_TRACE(keychain ? "keychain" : "file");
    std::filesystem::remove(file());
    set_keychain_backend(keychain ? std::make_shared<testing::MemoryKeychain>() : nullptr);
    auto settings = store::load_settings();
    settings.store_api_keys_in_keychain = keychain;
    ASSERT_TRUE(store::save_settings(settings));
    std::vector<std::thread> editors;
    for (const auto& key : keys)
      editors.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i)
          EXPECT_TRUE(edit_secrets([&](SecretsFile& s) {
            std::string& count = key.slot(s);
            count = std::to_string(std::stoi(count) + 1);
            return true;
          })) << key.name;
      });
    for (auto& t : editors) t.join();
    for (bool fresh : {false, true}) {
      if (fresh) forget_cached_secrets();
      SecretsFile seen = load_secrets();
      for (const auto& key : keys)
        EXPECT_EQ(key.slot(seen), std::to_string(kRounds)) << key.name << (fresh ? " (read)" : "");
    }
  }
}

// An edit that changes nothing writes nothing, so a locked keychain does not fail it; one whose
// write fails answers the error and leaves the keys as they were.
TEST_F(SecretsTest, AnEditWritesOnlyWhenItChangedSomething) {
  auto keychain = std::make_shared<MemoryKeychain>();
  set_keychain_backend(keychain);
  auto settings = store::load_settings();
  settings.store_api_keys_in_keychain = true;
  ASSERT_TRUE(store::save_settings(settings));
  SecretsFile r;
  r.official_api_key = "sk-1";
  r.relay_base_url = "https://relay";
  ASSERT_TRUE(save_secrets(r));
  const std::string before = read_file(file());
  keychain->refuse_writes = true;

  auto unchanged = edit_secrets([](SecretsFile& s) {
    s.relay_base_url = "https://elsewhere";
    return false;
  });
  ASSERT_TRUE(unchanged) << unchanged.error();
  EXPECT_EQ(unchanged->official_api_key, "sk-1");
  EXPECT_EQ(unchanged->relay_base_url, "https://relay");
  EXPECT_EQ(read_file(file()), before);

  auto refused = edit_secrets([](SecretsFile& s) {
    s.official_api_key = "sk-2";
    return true;
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "keychain locked");
  EXPECT_EQ(read_file(file()), before);
  EXPECT_EQ(load_secrets().official_api_key, "sk-1");
}

// A keychain that cannot be read for a while (locked, its service not answering) gives records
// without the keys it holds: nothing done meanwhile may delete them, and once it answers again
// the keys come back.
TEST_F(SecretsTest, AKeychainThatCannotBeReadForAWhileLosesNoKey) {
  auto keys_in_keychain = [](bool on) {
    auto settings = store::load_settings();
    settings.store_api_keys_in_keychain = on;
    ASSERT_TRUE(store::save_settings(settings));
  };
  auto edit_url = [] {
    return edit_secrets([](SecretsFile& s) {
      s.relay_base_url = "https://elsewhere";
      return true;
    });
  };
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
  };
  const std::vector<Case> cases{
      {"an edit of another field",
       [&] {
         auto edited = edit_url();
         ASSERT_TRUE(edited) << edited.error();
         EXPECT_FALSE(edited->official_api_key);
       }},
      {"an edit after the keys were set to go to the file",
       [&] {
         keys_in_keychain(false);
         ASSERT_TRUE(edit_url());
         const SecretsFile disk = parse_secrets_file(file());
         EXPECT_TRUE(disk.keychain_has_official && disk.keychain_has_relay &&
                     disk.keychain_has_stt_custom);
         EXPECT_EQ(disk.relay_base_url, "https://elsewhere");
       }},
      {"a switch of the keys to the file",
       [&] {
         const std::string before = read_file(file());
         auto refused = switch_key_storage(false);
         ASSERT_FALSE(refused);
         EXPECT_EQ(refused.error(), kKeychainUnreachable);
         EXPECT_EQ(read_file(file()), before);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file());
    auto keychain = std::make_shared<MemoryKeychain>();
    set_keychain_backend(keychain);
    keys_in_keychain(true);
    save_three_keys();
    forget_cached_secrets();

    keychain->refuse_reads = "keychain locked";
    EXPECT_FALSE(load_secrets().official_api_key);
    c.meanwhile();
    EXPECT_EQ(keychain->items.size(), 3u);

    keychain->refuse_reads.clear();
    const SecretsFile back = load_secrets();
    EXPECT_EQ(back.official_api_key, "sk-1");
    EXPECT_EQ(back.relay_api_key, "rk-2");
    EXPECT_EQ(back.stt_custom_api_keys, (std::map<std::string, std::string>{{"groq", "g"}}));
    // The next write that can read them moves them where the setting says.
    ASSERT_TRUE(edit_url());
    EXPECT_EQ(load_secrets().official_api_key, "sk-1");
  }
}

// A keychain that keeps an item it was told to delete (it refuses the delete, or cannot open the
// item at all): whoever asked hears so, and the file goes on pointing at the item, so that the key
// is neither reported gone nor forgotten.
TEST_F(SecretsTest, AnItemTheKeychainKeepsIsNeitherReportedDeletedNorForgotten) {
  using Done = std::expected<void, std::string>;
  struct Refusal {
    const char* how;
    std::function<void(MemoryKeychain&)> refuse;
    const char* error;
    bool reads_too;  // the item cannot be read either
  };
  const Refusal refusals[] = {
      {"its delete refused", [](MemoryKeychain& k) { k.refuse_removes = "the keychain refused"; },
       "the keychain refused", false},
      {"its item not to be opened",
       [](MemoryKeychain& k) { k.refuse_account = std::string(kRelayAccount); },
       "no item for relay_api_key", true},
  };
  struct Case {
    const char* what;
    bool reads_first;  // reads the key before it deletes it
    std::function<Done()> act;
  };
  const Case cases[] = {
      {"a save that clears the key", true,
       [] {
         auto saved = edit_secrets([](SecretsFile& s) {
           s.relay_api_key.reset();
           return true;
         });
         if (!saved) return Done(std::unexpected(saved.error()));
         return Done();
       }},
      {"a save of the loaded keys without it", false,
       [] {
         SecretsFile loaded = load_secrets();
         loaded.relay_api_key.reset();
         return save_secrets(loaded);
       }},
      {"the delete itself", false, [] { return keychain_delete(kRelayAccount); }},
      {"the clearing of every key", false, [] { return clear_app_secrets(); }},
  };
  for (const auto& refusal : refusals) {
    for (const auto& c : cases) {
      // An edit that cannot read the key leaves it alone (a keychain that cannot be read).
      if (refusal.reads_too && c.reads_first) continue;
      SCOPED_TRACE(std::string(c.what) + ", " + refusal.how);
      std::filesystem::remove(file());
      auto keychain = three_keys_in_keychain();
      ASSERT_TRUE(parse_secrets_file(file()).keychain_has_relay);

      refusal.refuse(*keychain);
      auto done = c.act();
      ASSERT_FALSE(done);
      EXPECT_NE(done.error().find(refusal.error), std::string::npos) << done.error();
      EXPECT_EQ(keychain->items.at("relay_api_key"), "rk-2");
      EXPECT_TRUE(parse_secrets_file(file()).keychain_has_relay);
      keychain->refuse_account.clear();
      EXPECT_EQ(load_secrets().relay_api_key, "rk-2");
    }
  }
}

// The keychain's copy of a key is older than one saved in the file while the keychain was away:
// neither a load nor a switch of the keys to the file puts the older one back. Each key in turn;
// the other two come back from the keychain as they were.
TEST_F(SecretsTest, AKeySavedWhileTheKeychainWasAwayWinsOverItsOlderCopy) {
  struct Key {
    std::string_view account;
    std::string old_value;  // as save_three_keys left it
    std::function<void(SecretsFile&, std::string)> set;
    std::function<std::optional<std::string>(const SecretsFile&)> get;
  };
  auto plain = [](std::string_view account, std::string old_value,
                  std::optional<std::string> SecretsFile::*member) {
    return Key{account, std::move(old_value),
               [member](SecretsFile& s, std::string v) { s.*member = std::move(v); },
               [member](const SecretsFile& s) { return s.*member; }};
  };
  const Key keys[] = {plain(kOfficialAccount, "sk-1", &SecretsFile::official_api_key),
                      plain(kRelayAccount, "rk-2", &SecretsFile::relay_api_key),
                      {kSttAccount, "g",
                       [](SecretsFile& s, std::string v) {
                         s.stt_custom_api_keys = {{"groq", std::move(v)}};
                       },
                       [](const SecretsFile& s) -> std::optional<std::string> {
                         auto it = s.stt_custom_api_keys.find("groq");
                         if (it == s.stt_custom_api_keys.end()) return std::nullopt;
                         return it->second;
                       }}};
  for (const auto& key : keys) {
    SCOPED_TRACE(key.account);
    const auto& [account, old_value, set, get] = key;
    std::filesystem::remove(file());
    auto keychain = three_keys_in_keychain();
    ASSERT_TRUE(keychain->items.contains(account));

    // The keychain away: the new key goes to the file, the old copy stays behind.
    set_keychain_backend(nullptr);
    ASSERT_TRUE(edit_secrets([&](SecretsFile& s) {
      set(s, "new");
      return true;
    }));
    ASSERT_EQ(get(parse_secrets_file(file())), "new");
    set_keychain_backend(keychain);
    ASSERT_TRUE(keychain->items.contains(account));

    // A migration that cannot write leaves the new key in the file: it is the one in use.
    keychain->refuse_writes = true;
    EXPECT_EQ(get(load_secrets()), "new");
    keychain->refuse_writes = false;

    ASSERT_TRUE(switch_key_storage(false));
    const SecretsFile disk = parse_secrets_file(file());
    EXPECT_EQ(get(disk), "new");
    EXPECT_EQ(get(load_secrets()), "new");
    for (const auto& other : keys) {
      if (other.account != account) {
        EXPECT_EQ(other.get(disk), other.old_value) << other.account;
      }
    }
    EXPECT_FALSE(keychain->items.contains(account)) << "the older copy stayed";
  }
}

// Another writer puts a key into the file (as one does while the keychain is away for it), then
// this one saves a newer key into the keychain: the file's older copy goes, so that no later load
// moves it over the newer one.
TEST_F(SecretsTest, AKeySavedIntoTheKeychainWinsOverAnOlderCopyInTheFile) {
  auto keychain = three_keys_in_keychain();
  SecretsFile mine = load_secrets();
  SecretsFile other = parse_secrets_file(file());
  other.relay_api_key = "rk-other";
  other.keychain_has_relay = false;
  ASSERT_TRUE(SecretsFile::write_file(file(), other));

  mine.relay_api_key = "rk-newest";
  ASSERT_TRUE(save_secrets(mine));
  EXPECT_FALSE(parse_secrets_file(file()).relay_api_key);
  forget_cached_secrets();
  EXPECT_EQ(load_secrets().relay_api_key, "rk-newest");
  EXPECT_EQ(keychain->items.at("relay_api_key"), "rk-newest");
}

}  // namespace
}  // namespace vorrel::secrets
