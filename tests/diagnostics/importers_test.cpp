// Importing the sister product's relay key and looking at the CLI's own sign-in.
#include "diagnostics/importers.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "support/secrets_edits.hpp"
#include "support/settings_edits.hpp"
#include "support/standin_env.hpp"

namespace vorrel::importers {
namespace {

namespace fs = std::filesystem;

class Importers : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override { secrets::forget_cached_secrets(); }
  void TearDown() override { secrets::forget_cached_secrets(); }
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
};

TEST_F(Importers, TamselConfigBecomesTheRelaySecrets) {
  const auto third = standin.home() / "Library/Application Support/Tamsel/config.json";
  fs::create_directories(standin.home() / ".tamsel" / "config.json");  // a folder: passed over
  write(third, R"({"apiKey":7,"api_key":"ignored-key","endpoint":"https://relay.example/v1"})");
  auto out = import_tamsel_config_command();
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, (commands::Json{{"message", "Imported tamsel config (keys stored, not logged)."},
                                  {"ok", true},
                                  {"path", third.string()}}));
  secrets::forget_cached_secrets();
  const auto stored = secrets::load_secrets();
  EXPECT_FALSE(stored.relay_api_key);  // the first pointer that exists decides
  EXPECT_EQ(stored.relay_base_url, "https://relay.example/v1");
  EXPECT_TRUE(store::load_settings().onboarding_done);
}

TEST_F(Importers, TamselErrors) {
  EXPECT_EQ(import_tamsel_config_command().error(), "tamsel config not found in known locations");
  write(standin.home() / ".tamsel" / "config.json", "{not json");
  EXPECT_FALSE(import_tamsel_config_command());
  EXPECT_FALSE(store::load_settings().onboarding_done);
}

// A damaged file of keys is refused without quoting the key the reader stopped in.
TEST_F(Importers, AnUnreadableConfigsErrorNamesNoKey) {
  const std::string key = "tk-live-4f1c9a7e2b6d8035";
  for (const std::string& config : {R"({"apiKey": ")" + key,  // cut short
                                    R"({"apiKey": ")" + key + "\t\"}"}) {
    write(standin.home() / ".tamsel" / "config.json", config);
    auto out = import_tamsel_config_command();
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().find("parse error") != std::string::npos) << out.error();
    EXPECT_EQ(out.error().find("4f1c9a7e"), std::string::npos) << out.error();
  }
}

// A blank entry never wipes the key or address already stored, and a file with nothing to take
// is no import at all.
TEST_F(Importers, BlankEntriesKeepWhatIsStored) {
  struct Case {
    const char* config;
    bool imported;
    const char* key;
    const char* base_url;
  } cases[] = {
      {R"({"apiKey":"","baseUrl":"https://new.example/v1"})", true, "rk-stored",
       "https://new.example/v1"},
      {R"({"apiKey":"rk-new","endpoint":"  "})", true, "rk-new", "https://old.example/v1"},
      {R"({"apiKey":"   ","baseUrl":""})", false, "rk-stored", "https://old.example/v1"},
      {R"({})", false, "rk-stored", "https://old.example/v1"},
      {R"([])", false, "rk-stored", "https://old.example/v1"},
  };
  const auto file = standin.home() / ".tamsel" / "config.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    ASSERT_TRUE(secrets::edit_secrets([](secrets::SecretsFile& s) {
      s.relay_api_key = "rk-stored";
      s.relay_base_url = "https://old.example/v1";
      return true;
    }));
    ASSERT_TRUE(store::update_settings([](store::AppSettings& s) { s.onboarding_done = false; }));
    write(file, c.config);
    auto out = import_tamsel_config_command();
    EXPECT_EQ(out.has_value(), c.imported);
    if (!c.imported) {
      EXPECT_EQ(out ? std::string("an import") : out.error(),
                "tamsel config holds no relay key or address: " + file.string());
    }
    secrets::forget_cached_secrets();
    const auto stored = secrets::load_secrets();
    EXPECT_EQ(stored.relay_api_key, c.key);
    EXPECT_EQ(stored.relay_base_url, c.base_url);
    EXPECT_EQ(store::load_settings().onboarding_done, c.imported);
  }
}

TEST_F(Importers, CliConfigIsReported) {
  auto none = import_vorrel_cli_config_command();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (commands::Json{{"messages", {"No ~/.vorrel/auth.json"}}, {"ok", false}}));
  write(standin.home() / ".vorrel" / "auth.json", "{}");
  write(standin.home() / ".vorrel" / "config.toml", "");
  auto both = import_vorrel_cli_config_command();
  EXPECT_EQ(*both, (commands::Json{{"messages",
                                    {"Found ~/.vorrel/auth.json (CLI will use cached_token)",
                                     "Found ~/.vorrel/config.toml"}},
                                   {"ok", true}}));
  EXPECT_TRUE(store::load_settings().onboarding_done);
}

// Marking the onboarding done changes that one setting on the file as it is under its lock.
TEST_F(Importers, OnboardingMarkKeepsSettingsChangedMeanwhile) {
  EXPECT_EQ(vorrel::testing::settings_raises_lost_beside(
                [] { (void)import_vorrel_cli_config_command(); }),
            0);
  EXPECT_TRUE(store::load_settings().onboarding_done);
}

// The imported relay is stored beside the keys other parts of the app change meanwhile.
TEST_F(Importers, TamselImportKeepsKeysChangedMeanwhile) {
  write(standin.home() / ".tamsel" / "config.json",
        R"({"apiKey":"rk-imported","baseUrl":"https://relay.example/v1"})");
  EXPECT_EQ(vorrel::testing::secrets_raises_lost_beside(
                [] { EXPECT_TRUE(import_tamsel_config_command()); }),
            0);
  EXPECT_EQ(secrets::load_secrets().relay_api_key, "rk-imported");
}

}  // namespace
}  // namespace vorrel::importers
