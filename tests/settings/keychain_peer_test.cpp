// The secrets store against a real Secret Service (gnome-keyring on a private bus), through the
// application in a child process: the test process itself never talks to the bus.
#include <gtest/gtest.h>

#include "desktop/desktop_app.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "store/store_fixture.hpp"
#include "support/peers/peers.hpp"
#include "support/standin_env.hpp"

namespace vorrel::keychain_peer_test {
namespace {

using desktop_testing::Control;
using Json = nlohmann::json;
namespace peers = testing::peers;

constexpr const char* kService = "zuz.urorazadi.vorrel-app";

class KeychainPeerTest : public store::testing::DataRootTest {
 protected:
  std::filesystem::path peer_dir() const { return root().parent_path() / "peers"; }
  std::filesystem::path file() const { return root() / "secrets.json"; }

  void start_bus() {
    auto bus = peers::SessionBus::start(peer_dir());
    ASSERT_TRUE(bus) << bus.error();
    bus_.emplace(std::move(*bus));
  }
  void start_keyring() {
    auto keyring = peers::SecretService::start(*bus_, peer_dir() / "keyring");
    ASSERT_TRUE(keyring) << keyring.error();
    keyring_.emplace(std::move(*keyring));
  }
  // The application on the bus started here (none: no bus at all).
  void start_app() {
    desktop_testing::EnvList env;
    if (bus_) env = bus_->env();
    auto child = desktop_testing::start_app(root(), env);
    ASSERT_TRUE(child);
    app_.emplace(std::move(*child));
    control_.emplace(desktop_testing::control_socket(root()));
    ASSERT_TRUE(control_->connected());
  }
  Control& c() { return *control_; }

  // Keys in the file as an earlier version, or the user, left them; the setting on.
  void plaintext_keys() {
    auto settings = store::AppSettings::defaults();
    settings.store_api_keys_in_keychain = true;
    ASSERT_TRUE(store::save_settings(settings));
    secrets::SecretsFile r;
    r.official_api_key = "sk-official";
    r.relay_base_url = "https://relay.test";
    r.relay_api_key = "rk-relay";
    r.stt_custom_api_keys = {{"groq", "g-key"}};
    ASSERT_TRUE(secrets::SecretsFile::write_file(file(), r));
  }
  // The app, the keyring and the bus stopped, in that order.
  void stop_all() {
    control_.reset();
    app_.reset();
    keyring_.reset();
    bus_.reset();
  }
  void stop_app() {
    control_.reset();
    app_.reset();
  }
  // The three keys moved into the keyring by a first run of the app.
  void keys_in_keyring() {
    start_bus();
    start_keyring();
    plaintext_keys();
    start_app();
    ASSERT_EQ(c().invoke("secrets_set", {{"defaultModel", "model-1"}})["ok"], true);
    ASSERT_EQ(keyring_->lookup(kService, "relay_api_key"), "rk-relay");
  }
  void expect_flags_kept() {
    auto disk = secrets::parse_secrets_file(file());
    EXPECT_TRUE(disk.keychain_has_official && disk.keychain_has_relay &&
                disk.keychain_has_stt_custom);
    EXPECT_FALSE(disk.official_api_key || disk.relay_api_key);
  }
  // A switch to the file while the keyring is away: refused with why, nothing changed.
  void expect_switch_off_refused() {
    const std::string before = read_file(file());
    auto refused = set_storage(false);
    EXPECT_EQ(refused["ok"], false) << refused.dump();
    EXPECT_NE(refused.dump().find(secrets::kKeychainUnreachable), std::string::npos)
        << refused.dump();
    EXPECT_EQ(read_file(file()), before);
    EXPECT_TRUE(store::load_settings().store_api_keys_in_keychain);
  }
  // The keyring is back: a switch to the file brings every key out of it.
  void expect_every_key_back() {
    auto back = set_storage(false);
    ASSERT_EQ(back["ok"], true) << back.dump();
    auto disk = secrets::parse_secrets_file(file());
    EXPECT_EQ(disk.official_api_key, "sk-official");
    EXPECT_EQ(disk.relay_api_key, "rk-relay");
    EXPECT_EQ(disk.stt_custom_api_keys, (std::map<std::string, std::string>{{"groq", "g-key"}}));
    EXPECT_FALSE(disk.keychain_has_official || disk.keychain_has_relay ||
                 disk.keychain_has_stt_custom);
  }
  // The relay is a local server that records the requests it gets.
  void relay_at(testing::FakeServer& relay) {
    ASSERT_EQ(c().invoke("secrets_set", {{"relayBaseUrl", relay.base_url() + "/v1"}})["ok"], true);
  }
  // The relay key the app sends with a ping of the relay (no save on the way).
  std::string relay_key_sent(testing::FakeServer& relay) {
    const auto before = relay.requests().size();
    (void)c().invoke("provider_ping");
    const auto requests = relay.requests();
    if (requests.size() == before) return "(nothing sent)";
    return requests.back()["headers"].value("authorization", "(no key)");
  }
  static testing::FakeServerOptions relay_options() {
    testing::FakeServerOptions options;
    options.routes = {{"routes", Json::array({{{"path", "/v1/models"}, {"json", Json::array()}}})}};
    return options;
  }
  Json set_storage(bool in_keychain) {
    Json sent = Json::parse(store::load_settings().to_json());
    sent["storeApiKeysInKeychain"] = in_keychain;
    return c().invoke("settings_set", {{"settings", sent}});
  }

  // Declared in the order they start: they stop in the reverse one.
  std::optional<peers::SessionBus> bus_;
  std::optional<peers::SecretService> keyring_;
  std::optional<core::process::Child> app_;
  std::optional<Control> control_;
};

TEST_F(KeychainPeerTest, PlaintextKeysMoveIntoTheSecretServiceAndBackToTheFile) {
  start_bus();
  start_keyring();
  plaintext_keys();
  start_app();
  // A save loads first: the keys in the file move into the keychain.
  auto saved = c().invoke("secrets_set", {{"defaultModel", "model-1"}});
  ASSERT_EQ(saved["ok"], true) << saved.dump();

  EXPECT_EQ(keyring_->lookup(kService, "official_api_key"), "sk-official");
  EXPECT_EQ(keyring_->lookup(kService, "relay_api_key"), "rk-relay");
  EXPECT_EQ(keyring_->lookup(kService, "stt_custom_api_key"), R"({"groq":"g-key"})");
  auto disk = secrets::parse_secrets_file(file());
  EXPECT_FALSE(disk.official_api_key);
  EXPECT_FALSE(disk.relay_api_key);
  EXPECT_TRUE(disk.stt_custom_api_keys.empty());
  EXPECT_TRUE(disk.keychain_has_official && disk.keychain_has_relay &&
              disk.keychain_has_stt_custom);
  EXPECT_EQ(disk.relay_base_url, "https://relay.test");
  EXPECT_EQ(disk.default_model, "model-1");
  EXPECT_EQ(read_file(file()).find("sk-official"), std::string::npos);
  auto masked = c().invoke("secrets_get_masked");
  EXPECT_EQ(masked["result"]["secretsBackend"], "keychain") << masked.dump();

  // A new key goes straight to the keychain.
  ASSERT_EQ(c().invoke("secrets_set", {{"relayApiKey", "rk-new"}})["ok"], true);
  EXPECT_EQ(keyring_->lookup(kService, "relay_api_key"), "rk-new");
  EXPECT_EQ(read_file(file()).find("rk-new"), std::string::npos);

  // Back to the file: every key comes back and the items go.
  auto back = set_storage(false);
  ASSERT_EQ(back["ok"], true) << back.dump();
  disk = secrets::parse_secrets_file(file());
  EXPECT_EQ(disk.official_api_key, "sk-official");
  EXPECT_EQ(disk.relay_api_key, "rk-new");
  EXPECT_EQ(disk.stt_custom_api_keys, (std::map<std::string, std::string>{{"groq", "g-key"}}));
  EXPECT_FALSE(disk.keychain_has_official || disk.keychain_has_relay ||
               disk.keychain_has_stt_custom);
  for (const char* account : {"official_api_key", "relay_api_key", "stt_custom_api_key"})
    EXPECT_EQ(keyring_->lookup(kService, account), std::nullopt) << account;
}

// The keyring refuses every write (its collection is locked): nothing leaves the file.
TEST_F(KeychainPeerTest, ALockedKeyringLeavesEveryKeyInTheFile) {
  start_bus();
  start_keyring();
  ASSERT_TRUE(keyring_->lock());
  plaintext_keys();
  const std::string before = read_file(file());
  start_app();
  auto saved = c().invoke("secrets_set", {{"officialApiKey", "sk-second"}});
  EXPECT_EQ(saved["ok"], false) << saved.dump();
  EXPECT_EQ(read_file(file()), before);
  auto disk = secrets::parse_secrets_file(file());
  EXPECT_EQ(disk.official_api_key, "sk-official");
  EXPECT_EQ(disk.relay_api_key, "rk-relay");
  EXPECT_EQ(disk.stt_custom_api_keys.at("groq"), "g-key");
}

TEST_F(KeychainPeerTest, WithoutASecretServiceTheKeysStayInTheFile) {
  for (bool with_bus : {true, false}) {
    SCOPED_TRACE(with_bus ? "a bus with no keyring" : "no bus");
    if (with_bus) start_bus();
    plaintext_keys();
    start_app();
    ASSERT_EQ(c().invoke("secrets_set", {{"defaultModel", "model-2"}})["ok"], true);
    auto disk = secrets::parse_secrets_file(file());
    EXPECT_EQ(disk.official_api_key, "sk-official");
    EXPECT_EQ(disk.relay_api_key, "rk-relay");
    EXPECT_FALSE(disk.keychain_has_official || disk.keychain_has_relay);
    EXPECT_EQ(disk.default_model, "model-2");
    // The keys are in the file, whatever the setting says.
    EXPECT_EQ(c().invoke("secrets_get_masked")["result"]["secretsBackend"], "file");
    // Off and on again: the way back to the keychain is refused, the keys stay.
    ASSERT_EQ(set_storage(false)["ok"], true);
    auto refused = set_storage(true);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_NE(refused.dump().find("OS keychain is not available; keys stay in secrets.json"),
              std::string::npos)
        << refused.dump();
    EXPECT_EQ(secrets::parse_secrets_file(file()).official_api_key, "sk-official");
    control_.reset();
    app_.reset();
    bus_.reset();
  }
}

// A later launch finds no Secret Service (no bus at all, then a bus with no keyring until the
// keyring starts while the app runs): saves keep the flags that point into the keyring, and once
// it is back every key comes out of it.
TEST_F(KeychainPeerTest, KeysInTheKeyringSurviveALaunchWithoutIt) {
  keys_in_keyring();
  stop_all();

  start_app();  // no bus
  auto saved = c().invoke("secrets_set", {{"defaultModel", "model-2"}});
  ASSERT_EQ(saved["ok"], true) << saved.dump();
  expect_flags_kept();
  EXPECT_EQ(secrets::parse_secrets_file(file()).default_model, "model-2");
  EXPECT_EQ(c().invoke("secrets_get_masked")["result"]["secretsBackend"], "keychain");
  stop_app();

  start_bus();
  start_app();  // a bus, but no keyring on it yet
  expect_switch_off_refused();
  expect_flags_kept();
  start_keyring();  // the keyring of the first run, back while the app runs
  expect_every_key_back();
}

TEST_F(KeychainPeerTest, AKeyringStoppedWhileTheAppRunsKeepsTheKeys) {
  keys_in_keyring();
  keyring_.reset();
  expect_switch_off_refused();
  ASSERT_EQ(c().invoke("secrets_set", {{"defaultModel", "model-3"}})["ok"], true);
  expect_flags_kept();
  start_keyring();
  expect_every_key_back();
  EXPECT_EQ(secrets::parse_secrets_file(file()).default_model, "model-3");
}

// The keyring stops, a new relay key is saved (into the file, as the keyring is away), the
// keyring comes back and the keys are moved to the file in the same run: the key saved last is
// the one kept and sent, and the keyring's older copy goes.
TEST_F(KeychainPeerTest, AKeySavedWhileTheKeyringWasAwayWinsOverItsOlderCopy) {
  testing::FakeServer relay(relay_options());
  keys_in_keyring();
  relay_at(relay);
  keyring_.reset();
  ASSERT_EQ(c().invoke("secrets_set", {{"relayApiKey", "rk-saved-later"}})["ok"], true);
  ASSERT_EQ(secrets::parse_secrets_file(file()).relay_api_key, "rk-saved-later");
  start_keyring();
  // The keyring is back with its older copy, unless a read of the keys since has already moved
  // the newer one in (then the file may no longer hold it, so the older copy is not stored again
  // here: that would be the test losing the key, not the app).
  const auto in_keyring = keyring_->lookup(kService, "relay_api_key");
  ASSERT_TRUE(in_keyring == "rk-relay" || in_keyring == "rk-saved-later")
      << in_keyring.value_or("");

  auto back = set_storage(false);
  ASSERT_EQ(back["ok"], true) << back.dump();
  auto disk = secrets::parse_secrets_file(file());
  EXPECT_EQ(disk.relay_api_key, "rk-saved-later");
  EXPECT_EQ(disk.official_api_key, "sk-official");
  EXPECT_EQ(relay_key_sent(relay), "Bearer rk-saved-later");
  EXPECT_EQ(keyring_->lookup(kService, "relay_api_key"), std::nullopt);
  // And after a restart, from the file alone.
  stop_app();
  start_app();
  EXPECT_EQ(relay_key_sent(relay), "Bearer rk-saved-later");
}

// The app starts while the keyring is locked: its keys cannot be read, and the app says where
// they are without taking them for gone; once the keyring is open again the next use reads them,
// in the same run.
TEST_F(KeychainPeerTest, KeysOfALockedKeyringAreReadOnTheNextUseOnceItOpens) {
  testing::FakeServer relay(relay_options());
  keys_in_keyring();
  relay_at(relay);
  stop_app();
  ASSERT_TRUE(keyring_->lock());
  start_app();
  EXPECT_EQ(relay_key_sent(relay), "(nothing sent)");
  auto masked = c().invoke("secrets_get_masked")["result"];
  EXPECT_EQ(masked["secretsBackend"], "keychain") << masked.dump();
  EXPECT_EQ(masked["hasRelayKey"], true) << masked.dump();
  expect_flags_kept();

  // The keyring opened again (its daemon started anew with the login password), and nothing
  // saved since: the next use asks it again.
  keyring_.reset();
  start_keyring();
  EXPECT_EQ(relay_key_sent(relay), "Bearer rk-relay");
}

// A reset of the app's data while the keyring is locked: the keyring keeps the keys, so the
// reset says it could not remove them and the file still points at them.
TEST_F(KeychainPeerTest, AResetThatCouldNotDeleteTheKeysSaysSo) {
  keys_in_keyring();
  stop_app();
  ASSERT_TRUE(keyring_->lock());
  start_app();
  auto reset = c().invoke("reset_app_data", {{"keepSecrets", false}});
  EXPECT_EQ(reset["ok"], false) << reset.dump();
  EXPECT_NE(reset.dump().find("keychain"), std::string::npos) << reset.dump();
  expect_flags_kept();
  keyring_.reset();
  start_keyring();
  EXPECT_EQ(keyring_->lookup(kService, "relay_api_key"), "rk-relay");
}

}  // namespace
}  // namespace vorrel::keychain_peer_test
