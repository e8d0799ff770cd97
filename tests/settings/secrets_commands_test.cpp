/*
 * Runs secrets_set and secrets_get_masked through the command table and checks the answers
 * together with what ends up in secrets.json. A typical case writes a starting file, drops the
 * cached record, invokes a command and compares the result. The masked view draws on three
 * sources, namely the secrets file, config.toml under agent-home and the saved settings, so its
 * tests prepare those before the call. Dropping the cache matters: a file written directly would
 * otherwise go unnoticed by the code under test.
 */
#include <gtest/gtest.h>

#include "commands/table.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "store/store_fixture.hpp"
#include "support/secrets_edits.hpp"

namespace vorrel::commands {
// Has to be declared in vorrel::commands itself: inside the unnamed namespace it would name a
// different function, local to this translation unit.
void register_settings_secrets_commands(CommandTable& table);
namespace {

using secrets::SecretsFile;

class SecretsCommandsTest : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    secrets::set_keychain_backend(nullptr);  // no keychain, fresh cache
    register_settings_secrets_commands(table);
  }
  void TearDown() override {
    // Drops the cached record before the data root goes, so the next user of the store does not
    // see this test's keys.
    secrets::set_keychain_backend(nullptr);
    DataRootTest::TearDown();
  }
  // Waits for the command to finish, so a test may read the file as soon as this returns.
  Result call(std::string name, Json payload) {
    return invoke_and_wait(table, app, std::move(name), std::move(payload));
  }
  std::filesystem::path secrets_path() const { return root() / "secrets.json"; }
  std::filesystem::path config_path() const { return root() / "agent-home" / "config.toml"; }
  // Writes past the store, then sets the backend again because that also empties the cache;
  // without it the commands could go on using the previous case's record.
  void store_file(const SecretsFile& record) {
    ASSERT_TRUE(SecretsFile::write_file(secrets_path(), record));
    secrets::set_keychain_backend(nullptr);
  }
  // Parses the file itself and not the cached record, so a test can tell what was saved from what
  // is loaded.
  SecretsFile stored() const { return secrets::parse_secrets_file(secrets_path()); }

  // The order of these members matters: app is initialised from the three before it, and members
  // are built in the order they are declared.
  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  CommandTable table;
};

// Holds both the older single speech key and the per-provider map, so each case also shows that
// folding the old key in leaves the groq and openai entries alone.
SecretsFile seeded() {
  SecretsFile r;
  r.official_api_key = "sk-old";
  r.relay_base_url = "https://relay.example";
  r.relay_api_key = "rk-old";
  r.default_model = "m-old";
  r.stt_custom_api_key = "legacy";
  r.stt_custom_api_keys = {{"groq", "g-old"}, {"openai", "o-old"}};
  return r;
}

TEST_F(SecretsCommandsTest, SetAppliesEachGivenArgumentByItsRule) {
  struct Case {
    const char* name;
    Json args;
    std::function<void(SecretsFile&)> expect;  // applied to the seeded record
  };
  // The store folds the older single key into "custom" on load; every case sees that.
  auto folded = [](SecretsFile& r) {
    r.stt_custom_api_keys["custom"] = "legacy";
    r.stt_custom_api_key.reset();
  };
  // Keys and plain texts follow different rules. A key of nothing but white space clears the
  // stored one, while any other key is kept with its spaces; a plain text is cleared only when it
  // is truly empty, so three spaces are stored as a base URL. Null means the argument was not
  // given. A provider name is trimmed, and a blank one stands for "custom".
  const Case cases[] = {
      {"nothing given", Json::object(), folded},
      {"nulls leave values", Json{{"officialApiKey", nullptr}, {"relayBaseUrl", nullptr}}, folded},
      {"blank keys clear", Json{{"officialApiKey", "   "}, {"relayApiKey", "\n"}},
       [&](SecretsFile& r) {
         folded(r);
         r.official_api_key.reset();
         r.relay_api_key.reset();
       }},
      {"keys kept exactly as sent", Json{{"officialApiKey", " sk-1 "}, {"relayApiKey", "rk 2"}},
       [&](SecretsFile& r) {
         folded(r);
         r.official_api_key = " sk-1 ";
         r.relay_api_key = "rk 2";
       }},
      {"texts are not trimmed; empty clears", Json{{"relayBaseUrl", "   "}, {"defaultModel", ""}},
       [&](SecretsFile& r) {
         folded(r);
         r.relay_base_url = "   ";
         r.default_model.reset();
       }},
      {"stt key under the trimmed provider",
       Json{{"sttCustomApiKey", " k "}, {"sttCustomApiKeyProvider", "  groq "}},
       [&](SecretsFile& r) {
         folded(r);
         r.stt_custom_api_keys["groq"] = " k ";
       }},
      {"stt key without provider goes to custom",
       Json{{"sttCustomApiKey", "c2"}, {"sttCustomApiKeyProvider", "  "}},
       [&](SecretsFile& r) {
         folded(r);
         // Replaces the "legacy" value that folding has just put under the same name.
         r.stt_custom_api_keys["custom"] = "c2";
       }},
      {"blank stt key removes only that provider",
       Json{{"sttCustomApiKey", ""}, {"sttCustomApiKeyProvider", "openai"}},
       [&](SecretsFile& r) {
         folded(r);
         r.stt_custom_api_keys.erase("openai");
       }},
      {"provider alone changes nothing", Json{{"sttCustomApiKeyProvider", "mistral"}}, folded},
  };
  for (const auto& c : cases) {
    // Each case starts from the same file again, so the changes of one do not reach the next.
    store_file(seeded());
    auto answer = call("secrets_set", c.args);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error();
    EXPECT_TRUE(answer->is_null()) << c.name;
    // The expected record is built from the seed: the case's edits come first, then the presence
    // map is filled from the resulting keys. Filling it earlier would miss keys the case adds or
    // removes.
    SecretsFile want = seeded();
    c.expect(want);
    secrets::fill_stt_key_presence(want);
    EXPECT_EQ(stored(), want) << c.name;
    // The file and the loaded record are checked separately, since a save could update one and
    // leave the other stale.
    EXPECT_EQ(secrets::load_secrets(), want) << c.name;
  }
}

TEST_F(SecretsCommandsTest, RefusedArgumentsStoreNothing) {
  struct Case {
    Json args;
    const char* error_part;
  };
  // Several cases pair a bad argument with a good one, so the good one must not be saved on its
  // own. A line break at the end of a key is refused here, although a key of only "\n" clears the
  // value in the test above. The bytes c2 85 are the UTF-8 form of the control character U+0085,
  // so looking for ASCII controls alone would not be enough. The lengths 4097 and 8193 are one
  // past the largest accepted.
  const Case cases[] = {
      {Json{{"officialApiKey", "sk-1"}, {"relayBaseUrl", 5}},
       "invalid args `relayBaseUrl` for command `secrets_set`"},
      {Json{{"officialApiKey", "sk-1\r\nX-Injected: 1"}}, "`officialApiKey` contains a control"},
      {Json{{"relayApiKey", "rk\t2"}}, "`relayApiKey` contains a control"},
      {Json{{"sttCustomApiKey", "k\x7f"}}, "`sttCustomApiKey` contains a control"},
      {Json{{"relayApiKey", "rk\xc2\x85"}}, "`relayApiKey` contains a control"},
      {Json{{"relayApiKey", "new\n"}, {"officialApiKey", "fine"}}, "`relayApiKey` contains"},
      // Each text within what its field holds.
      {Json{{"defaultModel", std::string(10 << 20, 'm')}}, "`defaultModel` is too long"},
      {Json{{"defaultModel", std::string(4097, 'm')}}, "`defaultModel` is too long"},
      {Json{{"officialApiKey", std::string(8193, 'k')}}, "`officialApiKey` is too long"},
      {Json{{"relayApiKey", std::string(8193, 'k')}}, "`relayApiKey` is too long"},
      {Json{{"relayBaseUrl", "https://" + std::string(8192, 'u')}}, "`relayBaseUrl` is too long"},
      {Json{{"sttCustomApiKey", std::string(8193, 'k')}}, "`sttCustomApiKey` is too long"},
      {Json{{"sttCustomApiKey", "k"}, {"sttCustomApiKeyProvider", std::string(4097, 'p')}},
       "`sttCustomApiKeyProvider` is too long"},
  };
  for (const auto& c : cases) {
    store_file(seeded());
    // Comparing the raw contents also catches a save that rewrites the same record in another
    // form.
    const std::string before = read_file(secrets_path());
    auto refused = call("secrets_set", c.args);
    // The dump is cut short because one of the arguments is ten megabytes long.
    ASSERT_FALSE(refused) << c.args.dump().substr(0, 200);
    EXPECT_NE(refused.error().find(c.error_part), std::string::npos) << refused.error();
    EXPECT_EQ(read_file(secrets_path()), before) << c.args.dump().substr(0, 200);
  }
  // At the limits a save goes through.
  store_file(seeded());
  auto at_limit = call("secrets_set", Json{{"defaultModel", std::string(4096, 'm')},
                                           {"officialApiKey", std::string(8192, 'k')}});
  ASSERT_TRUE(at_limit) << at_limit.error();
  EXPECT_EQ(stored().default_model, std::string(4096, 'm'));
}

TEST_F(SecretsCommandsTest, MaskedViewOfNothingStored) {
  auto got = call("secrets_get_masked", Json::object());
  ASSERT_TRUE(got) << got.error();
  Json want = Json::object();
  want["agentHome"] = (root() / "agent-home").string();
  want["defaultModel"] = nullptr;
  want["hasOfficialKey"] = false;
  want["hasRelayKey"] = false;
  want["hasSttCustomKey"] = false;
  want["providerCount"] = 0;
  want["relayBaseUrl"] = nullptr;
  want["secretsBackend"] = "file";
  want["storeApiKeysInKeychain"] = false;
  // The five provider names are listed even when nothing is stored, each as false.
  want["sttCustomKeys"] = Json{
      {"custom", false}, {"groq", false}, {"local", false}, {"mistral", false}, {"openai", false}};
  EXPECT_EQ(got->dump(), want.dump());  // the same keys in the same order
}

TEST_F(SecretsCommandsTest, MaskedViewReportsWhatIsStoredAndWhere) {
  struct Case {
    const char* name;
    SecretsFile file;
    const char* config;
    bool keychain_setting;
    Json expect;  // the keys checked
  };
  // Only the older single key is set; the view has to show it as "custom".
  SecretsFile legacy;
  legacy.stt_custom_api_key = "old";
  SecretsFile in_keychain;
  // Only the presence marks are set and no key text is in the file, as when the keychain holds the
  // keys.
  in_keychain.keychain_has_official = in_keychain.keychain_has_relay =
      in_keychain.keychain_has_stt_custom = true;
  in_keychain.relay_base_url = "https://relay.example";
  in_keychain.default_model = "m1";
  in_keychain.stt_custom_key_presence = {{"groq", true}, {"local", false}};
  SecretsFile odd;
  // A name outside the usual five shows up in the view when the presence map marks it, but
  // "unlisted", which has only a key, is not expected there. The empty key for "local" counts as
  // none.
  odd.stt_custom_key_presence = {{"elsewhere", true}};
  odd.stt_custom_api_keys = {{"unlisted", "u"}, {"local", ""}};
  SecretsFile relay;
  relay.relay_base_url = "https://ignored.example";
  relay.default_model = "from-secrets";

  // With providers in the config the view describes one of them, not the stored relay: the default
  // if one is named, otherwise the first. In the two-provider case "b" is the default, so its URL
  // and name are shown and its api_key makes hasRelayKey true. Without a default, "a" supplies the
  // URL, it has no key, and the default model comes from the secrets file. The stored relay URL
  // appears only when there are no providers.
  const Case cases[] = {
      {"older single stt key", legacy, "", false,
       Json{{"hasSttCustomKey", true},
            {"sttCustomKeys", Json{{"custom", true},
                                   {"groq", false},
                                   {"local", false},
                                   {"mistral", false},
                                   {"openai", false}}}}},
      {"keys held in the keychain", in_keychain, "", true,
       Json{{"hasOfficialKey", true},
            {"hasRelayKey", true},
            {"hasSttCustomKey", true},
            {"relayBaseUrl", "https://relay.example"},
            {"defaultModel", "m1"},
            {"secretsBackend", "keychain"},
            {"storeApiKeysInKeychain", true},
            {"sttCustomKeys", Json{{"custom", false},
                                   {"groq", true},
                                   {"local", false},
                                   {"mistral", false},
                                   {"openai", false}}}}},
      {"unknown stt names", odd, "", false,
       Json{{"hasSttCustomKey", true},
            {"sttCustomKeys", Json{{"custom", false},
                                   {"elsewhere", true},
                                   {"groq", false},
                                   {"local", false},
                                   {"mistral", false},
                                   {"openai", false}}}}},
      {"second provider is the default", relay,
       "[models]\ndefault = \"b\"\n[model.a]\nbase_url = \"https://a\"\n"
       "[model.b]\nbase_url = \"https://b\"\napi_key = \"pk\"\n",
       false,
       Json{{"relayBaseUrl", "https://b"},
            {"providerCount", 2},
            {"hasRelayKey", true},
            {"defaultModel", "b"}}},
      {"no default: the first provider", relay,
       "[model.a]\nbase_url = \"https://a\"\n[model.b]\nbase_url = \"https://b\"\n", false,
       Json{{"relayBaseUrl", "https://a"},
            {"providerCount", 2},
            {"hasRelayKey", false},
            {"defaultModel", "from-secrets"}}},
      {"no providers: the stored relay", relay, "", false,
       Json{{"relayBaseUrl", "https://ignored.example"}, {"providerCount", 0}}},
  };
  for (const auto& c : cases) {
    store_file(c.file);
    write_file(config_path(), c.config);
    auto s = settings::AppSettings::defaults();
    // In the keychain case the view must say "keychain" although store_file has left no backend
    // set, so it cannot depend on reaching a keychain.
    s.store_api_keys_in_keychain = c.keychain_setting;
    ASSERT_TRUE(store::save_settings(s));
    auto got = call("secrets_get_masked", Json::object());
    ASSERT_TRUE(got) << got.error();
    for (const auto& [key, value] : c.expect.items())
      EXPECT_EQ((*got)[key], value) << c.name << ": " << key;
  }
}

TEST_F(SecretsCommandsTest, AnUnreadableProvidersViewCountsAsEmpty) {
  SecretsFile r;
  r.relay_base_url = "https://relay.example";
  store_file(r);
  // A plain file in the folder's place means config.toml cannot be read. The command still
  // succeeds: the folder is given as empty, no providers are counted and the stored relay is
  // shown.
  write_file(root() / "agent-home", "a file where the folder belongs");
  auto got = call("secrets_get_masked", Json::object());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["agentHome"], "");
  EXPECT_EQ((*got)["providerCount"], 0);
  EXPECT_EQ((*got)["relayBaseUrl"], "https://relay.example");
}

TEST_F(SecretsCommandsTest, NoKeyEverAppearsInTheMaskedView) {
  ASSERT_TRUE(call("secrets_set", Json{{"officialApiKey", "sk-official-1111"},
                                       {"relayBaseUrl", "https://relay.example"},
                                       {"relayApiKey", "rk-relay-2222"},
                                       {"sttCustomApiKey", "stt-groq-3333"},
                                       {"sttCustomApiKeyProvider", "groq"}}));
  // A call carries one speech key, so the second goes in separately. With no provider it lands
  // under "custom" and must leave the groq key in place.
  ASSERT_TRUE(call("secrets_set", Json{{"sttCustomApiKey", "stt-custom-4444"}}));
  // The provider's own key comes from the config and not from the secrets file, so it is another
  // text that has to stay out of the view.
  write_file(config_path(),
             "[models]\ndefault = \"p\"\n[model.p]\nbase_url = \"https://p\"\n"
             "api_key = \"pk-provider-5555\"\n");
  auto got = call("secrets_get_masked", Json::object());
  ASSERT_TRUE(got) << got.error();
  const std::string text = got->dump();
  // The last four digits are searched for as well, so even a shortened hint such as "...1111"
  // would fail.
  for (const char* key : {"sk-official-1111", "rk-relay-2222", "stt-groq-3333", "stt-custom-4444",
                          "pk-provider-5555", "1111", "2222", "3333", "4444", "5555"})
    EXPECT_EQ(text.find(key), std::string::npos) << key << " in " << text;
  // These flags show that the keys really were stored, so their absence from the text above means
  // something.
  EXPECT_EQ((*got)["hasOfficialKey"], true);
  EXPECT_EQ((*got)["hasRelayKey"], true);
  EXPECT_EQ((*got)["sttCustomKeys"]["groq"], true);
  EXPECT_EQ((*got)["sttCustomKeys"]["custom"], true);
}

// Keys saved from a settings page while another part of the app changes a different key: both
// changes stay, in the file and in what is loaded.
TEST_F(SecretsCommandsTest, SetKeepsKeysChangedMeanwhile) {
  // One field is a plain value and the other an entry in the provider map, so both ways of
  // updating the record are tried.
  for (const char* field : {"relayApiKey", "sttCustomApiKey"}) {
    int n = 0;
    EXPECT_EQ(vorrel::testing::secrets_raises_lost_beside([&] {
                // Each run sends a new value, "k-1", "k-2" and so on. The file must end with the
                // last one; a lower number would mean that a later write had put an older record
                // back.
                auto set = call("secrets_set", Json{{field, "k-" + std::to_string(++n)}});
                EXPECT_TRUE(set) << set.error();
              }),
              0)
        << field;
    SecretsFile last = stored();
    // The speech key was sent without a provider, so it is looked up under "custom".
    EXPECT_EQ(std::string(field) == "relayApiKey" ? last.relay_api_key.value_or("")
                                                  : last.stt_custom_api_keys["custom"],
              "k-" + std::to_string(n))
        << field;
  }
}

}  // namespace
}  // namespace vorrel::commands
