#include "settings/file.hpp"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "settings/secrets.hpp"
#include "store/atomic.hpp"
#include "store/store_fixture.hpp"
#include "support/unreadable_places.hpp"

namespace vorrel::store {
namespace {

using core::json::Json;

class SettingsFileTest : public testing::DataRootTest {
 protected:
  std::filesystem::path file() const { return root() / "settings.json"; }
};

const char* kOldFile = R"({"theme":"dark","sessionDataMode":"shared","permissionPolicy":"ask",
"mode":"agent","onboardingDone":true,"setupSkipped":false,"maxConcurrentAgents":3,
"streamStallSeconds":180,"effort":"medium","modelId":"vorrel-4.5","locale":" EN ",
"workflowsEnabled":true,"reopenLastSession":true})";

// The record holds the proxy address with its password: only the user may read the file, also
// when an older, readable one is replaced.
TEST_F(SettingsFileTest, TheFileIsWrittenForTheUserAlone) {
  for (const bool existed : {false, true}) {
    if (existed) {
      write_file(file(), "{}");
      ::chmod(file().c_str(), 0644);
    }
    auto s = AppSettings::defaults();
    s.proxy_url = "http://user:secret@127.0.0.1:3128";
    ASSERT_TRUE(save_settings(s));
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << existed;
  }
}

TEST_F(SettingsFileTest, MissingOrUnusableFilesGiveTheFreshRecordAndStayAsTheyAre) {
  EXPECT_EQ(load_settings(), AppSettings::defaults());
  EXPECT_FALSE(std::filesystem::exists(file()));
  for (std::string text : {"", "  \n", "null", "42", R"({"theme":"x"} x)", "{\"theme\":"}) {
    write_file(file(), text);
    EXPECT_EQ(load_settings(), AppSettings::defaults()) << text;
    EXPECT_EQ(read_file(file()), text);
  }
}

// A read gives the file as it is at that moment: a rewrite in place right after a read (the same
// size, within one tick of the file clock) or a file damaged since is never answered from before.
TEST_F(SettingsFileTest, EachReadGivesTheFileAsItIsNow) {
  auto s = AppSettings::defaults();
  s.theme = "dark";
  ASSERT_TRUE(save_settings(s));
  const std::string dark = read_file(file());
  ASSERT_EQ(load_settings().theme, "dark");
  std::string lite = dark;
  lite.replace(lite.find("\"dark\""), 6, "\"lite\"");
  for (const auto& [text, theme] : std::vector<std::pair<std::string, std::string>>{
           {lite, "lite"},
           {dark, "dark"},
           {"{\"theme\":", AppSettings::defaults().theme},
           {dark, "dark"}}) {
    write_file(file(), text);
    EXPECT_EQ(load_settings().theme, theme) << text;
  }
}

TEST_F(SettingsFileTest, AnOldFileIsMigratedOnceAndWrittenBackWithEveryFlag) {
  write_file(file(), kOldFile);
  const AppSettings loaded = load_settings();
  EXPECT_EQ(loaded.max_concurrent_agents, 8u);
  EXPECT_EQ(loaded.stream_stall_seconds, 600u);
  EXPECT_EQ(loaded.effort, "xhigh");
  EXPECT_EQ(loaded.model_id, "vorrel-4.6");
  EXPECT_EQ(loaded.locale, "system");
  EXPECT_FALSE(loaded.reopen_last_session);
  auto stored = AppSettings::from_text(read_file(file()));
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, loaded);
  EXPECT_TRUE(stored->official_effort_xhigh_rows_migrated && stored->workflows_default_migrated &&
              stored->pool_size_migrated);

  // A value set back by the user after its migration is left alone.
  AppSettings changed = loaded;
  changed.max_concurrent_agents = 3;
  ASSERT_TRUE(save_settings(changed));
  EXPECT_EQ(load_settings().max_concurrent_agents, 3u);
}

TEST_F(SettingsFileTest, MigrationConditionsCompareTrimmedTextsExactly) {
  std::string text = kOldFile;
  text.replace(text.find("\"maxConcurrentAgents\":3"), 23, "\"maxConcurrentAgents\":5");
  text.replace(text.find("\"medium\""), 8, "\"Medium\"");
  text.replace(text.find("\"vorrel-4.5\""), 12, "\"other/model\"");
  write_file(file(), text);
  const AppSettings loaded = load_settings();
  EXPECT_EQ(loaded.max_concurrent_agents, 5u);
  EXPECT_EQ(loaded.effort, "Medium");
  EXPECT_EQ(loaded.model_id, "other/model");
  EXPECT_TRUE(loaded.pool_size_migrated);
}

TEST_F(SettingsFileTest, KeychainFlagsInTheSecretsFileTurnTheKeychainSettingOn) {
  secrets::SecretsFile raw;
  raw.keychain_has_relay = true;
  ASSERT_TRUE(secrets::SecretsFile::write_file(root() / "secrets.json", raw));
  EXPECT_TRUE(load_settings().store_api_keys_in_keychain);
  auto stored = AppSettings::from_text(read_file(file()));
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->store_api_keys_in_keychain);
}

TEST_F(SettingsFileTest, SavingSetsADamagedFileAsideBeforeReplacingIt) {
  write_file(root() / "settings.json", "{broken");
  AppSettings s = AppSettings::defaults();
  s.model_id.reset();
  s.proxy_url.reset();
  ASSERT_TRUE(save_settings(s));
  const std::string written = read_file(file());
  EXPECT_NE(written.find("\"modelId\": null"), std::string::npos);
  EXPECT_EQ(written.find("proxyUrl"), std::string::npos);
  EXPECT_EQ(written.find("allowedTools"), std::string::npos);
  EXPECT_NE(written.back(), '\n');
  auto aside = files_starting_with(root(), "settings.corrupt-");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside[0]), "{broken");
  EXPECT_EQ(take_quarantine_notice(), aside[0].string());
}

TEST(EffortRowRuleTest, RowsRaiseHighToXhighOnlyForTheVendorsModels) {
  struct Case {
    std::optional<std::string> model, effort, fallback;
    bool raised;
  };
  const std::vector<Case> cases = {
      {"vorrel-4.6", "high", std::nullopt, true},
      {"vorrel-4.5", "high", "vorrel-4.6", false},
      {std::nullopt, " high ", std::nullopt, true},
      {"", "high", "", true},
      {std::nullopt, "high", "vorrel-4.6", true},
      {std::nullopt, "high", "provider/model", false},
      {"vorrel-4.6", "medium", std::nullopt, false},
      {"vorrel-4.6", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(effort_row_needs_xhigh(c.model, c.effort, c.fallback), c.raised)
        << c.model.value_or("<unset>") << " " << c.effort.value_or("<unset>") << " "
        << c.fallback.value_or("<unset>");
  }
}

// Settings and keys that are there but cannot be read are never replaced by a fresh record.
TEST_F(SettingsFileTest, WritersLeaveAFileThatCannotBeReadAsItIs) {
  struct Writer {
    const char* name;
    std::filesystem::path path;
    std::function<std::expected<void, std::string>()> write;
  } writers[] = {
      {"settings", file(),
       [] { return update_settings([](AppSettings& s) { s.theme = "light"; }); }},
      {"secrets", root() / "secrets.json",
       [this] {
         return secrets::SecretsFile::update_file(
             root() / "secrets.json",
             [](secrets::SecretsFile&) -> std::expected<void, std::string> { return {}; });
       }},
  };
  for (const auto& writer : writers)
    for (const auto& place : vorrel::testing::unreadable_places(root() / "scratch")) {
      vorrel::testing::put_unreadable(writer.path, place);
      EXPECT_FALSE(writer.write()) << writer.name << ", " << place.kind;
      EXPECT_TRUE(vorrel::testing::left_as_it_was(writer.path, place)) << writer.name;
    }
}

// Whatever writes the record, a text past its field's limit is refused by name and limit and the
// file keeps its bytes: the check is the writer's, not one command's.
TEST_F(SettingsFileTest, EveryWriteOfTheRecordIsHeldToTheFieldLimits) {
  ASSERT_TRUE(save_settings(AppSettings::defaults()));
  const std::string before = read_file(file());
  const std::string huge(1 << 20, 'm');
  auto huge_model = [&](AppSettings& s) { s.model_id = huge; };
  const std::pair<const char*, std::function<std::expected<void, std::string>()>> writers[] = {
      {"save",
       [&] {
         auto s = AppSettings::defaults();
         huge_model(s);
         return save_settings(s);
       }},
      {"update", [&] { return update_settings(huge_model); }},
      {"edit",
       [&]() -> std::expected<void, std::string> {
         auto edited = edit_settings([&](AppSettings& s) {
           huge_model(s);
           return true;
         });
         if (!edited) return std::unexpected(edited.error());
         return {};
       }},
  };
  for (const auto& [name, write] : writers) {
    auto written = write();
    ASSERT_FALSE(written) << name;
    EXPECT_EQ(written.error(), "settings field `modelId` is too long (1048576 bytes, at most 4096)")
        << name;
    EXPECT_EQ(read_file(file()), before) << name;
  }
}

// A file from before the limits may hold a text past them: it reads as unset (the fresh value
// for a required key), and a save of another field goes through and leaves it out.
TEST_F(SettingsFileTest, AStoredTextPastItsLimitReadsAsUnsetAndNeverBlocksASave) {
  auto old = Json::parse(AppSettings::defaults().to_json());
  old["theme"] = "dark";
  old["modelId"] = std::string(1 << 20, 'm');
  old["permissionPolicy"] = std::string(5000, 'p');
  write_file(file(), old.dump());
  const AppSettings loaded = load_settings();
  EXPECT_EQ(loaded.theme, "dark");
  EXPECT_EQ(loaded.model_id, std::nullopt);
  EXPECT_EQ(loaded.permission_policy, "ask");
  ASSERT_TRUE(update_settings([](AppSettings& s) { s.voice_id = "ash"; }));
  const auto stored = Json::parse(read_file(file()));
  EXPECT_EQ(stored["voiceId"], "ash");
  EXPECT_EQ(stored["theme"], "dark");
  EXPECT_TRUE(stored["modelId"].is_null());
  EXPECT_EQ(stored["permissionPolicy"], "ask");
}
}  // namespace
}  // namespace vorrel::store
