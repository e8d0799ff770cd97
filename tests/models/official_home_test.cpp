// The official auxiliary home: its configuration with and without a Settings key, the copy of
// the CLI's sign-in file, the MCP script file and the status record.
#include "models/official_home.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "settings/secrets.hpp"
#include "support/standin_env.hpp"

namespace vorrel::official_aux {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, so a wrong path shows up as a failed
  // comparison.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class OfficialHomeTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    // No keychain backend and no cached secrets, so credentials come from what the test writes,
    // not from the machine or an earlier test.
    secrets::set_keychain_backend(nullptr);
    secrets::forget_cached_secrets();
  }
  void TearDown() override { secrets::forget_cached_secrets(); }
  // The flag records that the keychain holds a key without the file carrying one, which the status
  // cases use. The file is written directly, so the cache is dropped afterwards.
  void set_key(std::optional<std::string> key, bool keychain_flag = false) {
    secrets::SecretsFile s;
    s.official_api_key = std::move(key);
    s.keychain_has_official = keychain_flag;
    ASSERT_TRUE(secrets::SecretsFile::write_file(standin.data_root() / "secrets.json", s));
    secrets::forget_cached_secrets();
  }
  fs::path cli_auth() const { return standin.home() / ".vorrel" / "auth.json"; }
  void write_cli_auth(const std::string& body) {
    fs::create_directories(cli_auth().parent_path());
    std::ofstream(cli_auth(), std::ios::binary) << body;
  }
  void write_config(const std::string& text) {
    fs::create_directories(config_path().parent_path());
    std::ofstream(config_path(), std::ios::binary) << text;
  }
};

TEST_F(OfficialHomeTest, WithASettingsKeyTheModelTableIsWrittenAndTheFileIsPrivate) {
  set_key("  sk-official  ");
  auto home = prepare_home();
  ASSERT_TRUE(home) << home.error();
  EXPECT_EQ(*home, standin.data_root() / "agent-home-official");
  const auto text = slurp(config_path());
  EXPECT_NE(text.find("[models]\ndefault = \"vorrel-4.6\""), std::string::npos) << text;
  const auto table = text.find("[model.vorrel-4.6]\n");
  ASSERT_NE(table, std::string::npos) << text;
  // Searching from the table header on keeps the order check inside this table and away from equal
  // keys above it.
  const auto body = text.substr(table);
  const auto name = body.find("name = \"Vorrel 4.6\"");
  const auto url = body.find("base_url = \"https://");
  const auto backend = body.find("api_backend = \"responses\"");
  const auto key = body.find("api_key = \"sk-official\"");
  ASSERT_NE(key, std::string::npos) << text;
  // A key that was not found gives npos, the largest value, so with the last position known to be
  // real the chain also proves that the other three lines exist.
  EXPECT_TRUE(name < url && url < backend && backend < key) << text;
  struct stat st {};
  ASSERT_EQ(::stat(config_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600) << "the key is readable by its owner only";
  // An unchanged file left open to others is closed too.
  ::chmod(config_path().c_str(), 0644);
  ASSERT_TRUE(prepare_home());
  ASSERT_EQ(::stat(config_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(slurp(*home / "official-aux-mcp.mjs"), mcp_script_text());
  // The script carries its own default for when the variable is unset; it has to change together
  // with OFFICIAL_AUX_MODEL_ID.
  const auto fallback =
      "process.env.OFFICIAL_AUX_MODEL || \"" + std::string(OFFICIAL_AUX_MODEL_ID) + "\";";
  EXPECT_NE(mcp_script_text().find(fallback), std::string::npos)
      << "the script falls back to the application's model";
}

TEST_F(OfficialHomeTest, WithoutAKeyTheSignInCopyReplacesTheKeyLines) {
  set_key(std::nullopt);
  write_cli_auth(R"({"access_token":"t"})");
  // Both spellings of the api_key line in the official table go, while api_keys stays because its
  // name merely begins alike, and [model.other] keeps its own key. The absent [models] table is
  // added at the end.
  write_config(
      "[model.vorrel-4.6]\napi_key = \"old\"\nname = \"Vorrel 4.6\"\n  api_key  =  \"two\"\n"
      "api_keys = \"kept\"\n[model.other]\napi_key = \"other\"\n");
  ASSERT_TRUE(prepare_home());
  EXPECT_EQ(slurp(config_path()),
            "[model.vorrel-4.6]\nname = \"Vorrel 4.6\"\napi_keys = \"kept\"\n[model.other]\n"
            "api_key = \"other\"\n[models]\ndefault = \"vorrel-4.6\"\n");
  EXPECT_EQ(slurp(home_dir() / "auth.json"), R"({"access_token":"t"})");
}

TEST_F(OfficialHomeTest, TheSignInCopyFollowsTheCliFileBySizeAndTime) {
  write_cli_auth("abcd");
  ASSERT_TRUE(prepare_home());
  const auto copy = home_dir() / "auth.json";
  // Same size, the copy newer: left alone (a hand-made difference shows it was not copied).
  std::ofstream(copy, std::ios::binary) << "wxyz";
  // Setting the time relative to the CLI file avoids depending on the clock or on the time
  // resolution of the file system.
  fs::last_write_time(copy, fs::last_write_time(cli_auth()) + std::chrono::seconds(5));
  ASSERT_TRUE(prepare_home());
  EXPECT_EQ(slurp(copy), "wxyz");
  // One byte longer: copied again.
  write_cli_auth("abcde");
  ASSERT_TRUE(prepare_home());
  EXPECT_EQ(slurp(copy), "abcde");
  // Same size, the CLI file newer: copied again.
  write_cli_auth("vwxyz");
  fs::last_write_time(cli_auth(), fs::last_write_time(copy) + std::chrono::seconds(5));
  ASSERT_TRUE(prepare_home());
  EXPECT_EQ(slurp(copy), "vwxyz");
}

TEST_F(OfficialHomeTest, AnUnchangedScriptIsNotRewrittenAndAnEditedOneIs) {
  auto path = write_mcp_script(home_dir());
  ASSERT_TRUE(path) << path.error();
  // An hour back, so that a rewrite would show as a fresh time; without the shift two quick writes
  // could carry the same stamp.
  const auto stamp = fs::last_write_time(*path) - std::chrono::hours(1);
  fs::last_write_time(*path, stamp);
  ASSERT_TRUE(write_mcp_script(home_dir()));
  EXPECT_EQ(fs::last_write_time(*path), stamp);
  std::ofstream(*path, std::ios::app) << "// edited\n";
  ASSERT_TRUE(write_mcp_script(home_dir()));
  EXPECT_EQ(slurp(*path), mcp_script_text());
}

TEST_F(OfficialHomeTest, AHomeThatCannotBeMadeFailsWithItsText) {
  fs::create_directories(standin.data_root());
  // A plain file at the folder's path makes creating the folder fail. The data root is created
  // first, or this stream could not open.
  std::ofstream(home_dir()) << "a file where the folder goes";
  auto home = prepare_home();
  ASSERT_FALSE(home);
  EXPECT_TRUE(home.error().starts_with("official aux home: ")) << home.error();
}

TEST_F(OfficialHomeTest, StatusTellsWhichCredentialsWouldBeUsed) {
  struct Case {
    bool cli_auth;
    std::optional<std::string> key;
    bool keychain;
    bool available;
    std::string reason;
  } cases[] = {
      {false, std::nullopt, false, false,
       "none — sign in with vorrel login or paste an official API key"},
      {false, std::nullopt, true, true, "api_key"},
      {false, "   ", false, true, "api_key"},
      {true, std::nullopt, false, true, "cli_auth"},
      {true, "k", false, true, "cli_auth_and_api_key"},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // An earlier round may have left a sign-in file, which would add a credential the row does not
    // list.
    fs::remove(cli_auth(), ec);
    if (c.cli_auth) write_cli_auth("{}");
    set_key(c.key, c.keychain);
    auto answer = official_aux_status_command();
    ASSERT_TRUE(answer);
    // The expected hasApiKey follows from the row: true for api_key and cli_auth_and_api_key,
    // false for cli_auth and for the unavailable row. The dumped texts are compared, so the field
    // order counts too.
    EXPECT_EQ(core::records::to_json(*answer).dump(),
              commands::Json({{"available", c.available},
                              {"home", (standin.data_root() / "agent-home-official").string()},
                              {"model", "vorrel-4.6"},
                              {"hasCliAuth", c.cli_auth},
                              {"hasApiKey", c.available && c.reason != "cli_auth"},
                              {"reason", c.reason}})
                  .dump())
        << c.reason;
  }
  // Checked after all the rounds and before the ensure command below makes the folder.
  EXPECT_FALSE(fs::exists(home_dir())) << "the status creates nothing";
  auto first = official_aux_ensure_home_command();
  auto second = official_aux_ensure_home_command();
  ASSERT_TRUE(first && second);
  // A second call finds the home in place and must answer the same path.
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(*first, home_dir().string());
}

}  // namespace
}  // namespace vorrel::official_aux
