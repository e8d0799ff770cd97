// Import from the other tool's database: the preview, the import with its conflict rule and
// activation, the key-variable rule, and a database that is never written.
#include "providers/cc_switch_import.hpp"

#include <openssl/sha.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "providers_fixture.hpp"
#include "settings/secrets.hpp"

namespace vorrel::cc_switch_import {
namespace {

// Wraps the table as a JSON string under "config"; the dump escapes its quotes and line breaks.
std::string settings_config(std::string table) {
  return nlohmann::json{{"config", std::move(table)}}.dump();
}

// Hashes the file's raw bytes. The result is the binary digest, fit for comparing but not for
// printing.
std::string sha256_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

class CcSwitchImportTest : public providers::fixture::ProvidersDataRootTest {
 protected:
  void SetUp() override {
    ProvidersDataRootTest::SetUp();
    // The spaces around the folder check that the variable is trimmed; the database path below is
    // expected without them.
    env.set("VORREL_APP_CC_SWITCH_DIR", "  " + (root() / "cc").string() + "  ");
    env.unset("CC_SWITCH_HOME");
    // Padded as well: the import must store the trimmed value.
    env.set("DEMO_API_KEY", "  sk-from-env  ");
  }
  std::filesystem::path db() const { return root() / "cc" / "cc-switch.db"; }
  // Builds the database from id, name, category and configuration. It is void because the ASSERT
  // macros return from the function they stand in.
  void make_db(
      const std::vector<std::tuple<std::string, std::string, std::string, std::string>>& rows) {
    std::filesystem::create_directories(db().parent_path());
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &h), SQLITE_OK);
    sqlite3_exec(h,
                 "CREATE TABLE providers (id TEXT, name TEXT, website_url TEXT, category TEXT, "
                 "settings_config TEXT, is_current INTEGER, app_type TEXT, sort_index INTEGER)",
                 nullptr, nullptr, nullptr);
    int i = 0;
    for (const auto& [id, name, category, config] : rows) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(h, "INSERT INTO providers VALUES (?, ?, NULL, ?, ?, NULL, ?, ?)", -1, &st,
                         nullptr);
      sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      // An empty category is stored as NULL, not as an empty string.
      if (category.empty())
        sqlite3_bind_null(st, 3);
      else
        sqlite3_bind_text(st, 3, category.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 4, config.c_str(), -1, SQLITE_TRANSIENT);
      // The id "other-agent" is filed under another application, so the scan has a row that it
      // must leave out.
      sqlite3_bind_text(st, 5, id == "other-agent" ? "claude" : "vorrelbuild", -1, SQLITE_STATIC);
      // Rows are numbered in the order given, which is the order the tests expect back from the
      // scan.
      sqlite3_bind_int(st, 6, i++);
      ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_finalize(st);
    }
    sqlite3_close(h);
  }
  // Makes a configuration with one model table, "t". The key line is left to the caller, so a row
  // can carry a literal key or name an environment variable.
  static std::string table(std::string key_line, std::string base = "https://up.example/v1") {
    return "[models]\ndefault = \"t\"\n[model.t]\nmodel = \"m1\"\nbase_url = \"" + base +
           "\"\napi_backend = \"chat_completions\"\n" + key_line + "\n";
  }
};

TEST_F(CcSwitchImportTest, ScanClassifiesImportsAndNeverWritesTheDatabase) {
  // One row for each outcome of the scan, plus one of another application. "s4" names HOME, which
  // does not look like a key variable and so counts as a missing key.
  make_db({{"s1", "My Relay", "", settings_config(table("api_key = \"sk-abcdef\""))},
           {"s2", "Vendor", "official", settings_config(table("api_key = \"x\""))},
           {"s3", "Env Key", "", settings_config(table("env_key = \"DEMO_API_KEY\""))},
           {"s4", "Home Var", "", settings_config(table("env_key = \"HOME\""))},
           {"s5", "Local", "", settings_config(table("api_key = \"PROXY_MANAGED\""))},
           {"s6", "Broken", "", "{not json"},
           {"other-agent", "Not Ours", "", settings_config(table("api_key = \"k\""))}});
  // Taken after the rows are written and before the first scan, so that a change made by the scan
  // or the import shows.
  const auto before = sha256_of(db());

  const auto result = to_json(scan());
  EXPECT_EQ(result["status"], "ok");
  EXPECT_EQ(result["dbPath"], db().string());
  std::vector<std::string> statuses;
  for (const auto& item : result["items"]) statuses.push_back(item["status"]);
  // Six statuses for seven rows: the row of the other application is not listed at all, not even
  // as invalid.
  EXPECT_EQ(statuses, (std::vector<std::string>{"importable", "official", "importable",
                                                "missing_key", "proxy_managed", "invalid"}));
  // The literal is split because c, d, e and f are hexadecimal digits and would otherwise be read
  // as part of the escape before them. The bytes are an ellipsis, followed by the key's last four
  // characters.
  EXPECT_EQ(result["items"][0]["keyHint"],
            "\xE2\x80\xA6"
            "cdef");
  EXPECT_EQ(result["items"][0]["suggestedId"], "my-relay");
  // The whole answer is searched, so the key may not slip out through another field either.
  EXPECT_EQ(result.dump().find("sk-abcdef"), std::string::npos);

  // "s1" is named twice on purpose. The first gives "my-relay"; the second meets that id and,
  // under the rename rule, becomes "my-relay-2". The rule is accepted with spaces and a capital
  // letter.
  auto outcome = import_providers({.source_ids = {"s1", "s3", "s4", "s1", "missing"},
                                   .on_conflict = " Rename ",
                                   .activate_id = "my-relay"});
  ASSERT_TRUE(outcome) << outcome.error();
  // Two times "s1" and one "s3" make three; "s4" and "missing" fail without stopping the others.
  EXPECT_EQ(outcome->imported, 3u);
  ASSERT_EQ(outcome->failed.size(), 2u);
  EXPECT_EQ(outcome->failed[0].source_id, "s4");
  EXPECT_EQ(outcome->failed[0].reason, "missing api_key");
  EXPECT_EQ(outcome->failed[1].reason, "provider not found in CC Switch database");
  // The view is optional, so it is checked before it is read.
  ASSERT_TRUE(outcome->view);
  std::vector<std::string> ids;
  for (const auto& p : outcome->view->providers) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"my-relay", "env-key", "my-relay-2"}));
  EXPECT_EQ(outcome->view->active_provider_id, "my-relay");
  const auto config = read_file(root() / "agent-home" / "config.toml");
  // The variable's value is written into the file, trimmed, and not a reference to the variable.
  EXPECT_NE(config.find("api_key = \"sk-from-env\""), std::string::npos);

  EXPECT_EQ(sha256_of(db()), before) << "the other tool's database was written";
  // SQLite puts these files beside a database while it writes in journal or WAL mode, so neither
  // may be left behind.
  EXPECT_FALSE(std::filesystem::exists(db().string() + "-journal"));
  EXPECT_FALSE(std::filesystem::exists(db().string() + "-wal"));

  // "my-relay" exists from the first import, so under "keep" the row is counted as skipped and
  // nothing is added.
  auto skipped = import_providers({.source_ids = {"s1"}, .on_conflict = "keep"});
  EXPECT_EQ(skipped->skipped, 1u);
  EXPECT_EQ(skipped->imported, 0u);
}

TEST_F(CcSwitchImportTest, MissingDatabaseAndEmptySelection) {
  const auto result = to_json(scan());
  EXPECT_EQ(result["status"], "not_found");
  EXPECT_FALSE(result.contains("dbPath"));
  // The folder from the variable is tried first, then the one in the home folder.
  EXPECT_EQ(result["triedPaths"],
            (nlohmann::ordered_json{db().string(),
                                    (root() / "home" / ".cc-switch" / "cc-switch.db").string()}));
  // The database is missing here too, so the empty selection is checked before the database is
  // looked for.
  EXPECT_EQ(import_providers({}).error(), "no providers selected");
  EXPECT_EQ(import_providers({.source_ids = {"x"}}).error(), "CC Switch database not found");
  // SQLite creates a missing file when it is opened in the default mode, so looking for the
  // database must not leave one.
  EXPECT_FALSE(std::filesystem::exists(db()));
}

TEST(CcSwitchConversion, RulesOfTheOtherToolsConfiguration) {
  // One text covers several rules: a key before the first table, a quoted table id with a space, a
  // CRLF line end, escapes in a value and a "#" inside quotes.
  auto c = convert_settings_config(
      settings_config(
          "top = 1\n[model.\"a b\"]\r\nname = \"Say hi # cut\"\nmodel = \"a\\\"b\\\\\\\\c\"\n"
          "base_url = \"http://LOCALHOST:8080\"\napi_key = \"k\"\n"),
      "Fallback");
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->id, "a b");
  EXPECT_EQ(c->model, "a\"b\\\\c");  // four backslashes read as two
  // The value is cut at the "#" even inside quotes. The closing quote goes with the rest, and the
  // opening one stays.
  EXPECT_EQ(c->name, "\"Say hi");
  // No backend is given in the text, so this is the default.
  EXPECT_EQ(c->api_backend, "responses");
  // The key is an ordinary "k", so the local host alone decides here, whatever its letter case.
  EXPECT_TRUE(is_proxy_managed(*c));
  EXPECT_EQ(convert_settings_config("{}", "x").error(), "settings_config missing config string");
  EXPECT_EQ(convert_settings_config(settings_config("  "), "x").error(), "empty config.toml");
  // A table whose quoted id is empty does not count as a model table.
  EXPECT_EQ(convert_settings_config(settings_config("[model.\"\"]\n"), "x").error(),
            "no [model.<id>] table found");
  // In the first row the space and the bracket each become a dash, which gives the double one, and
  // the dash left by the closing bracket is dropped. A blank name gives way to the fallback, and
  // the last two rows end at the fixed "imported".
  const struct {
    const char* primary;
    const char* fallback;
    const char* id;
  } ids[] = {{"Open Router (beta)", "", "open-router--beta"},
             {"  ", "Fall", "fall"},
             {"_x", "", "imported"},
             {"日本", "", "imported"}};
  for (const auto& i : ids)
    EXPECT_EQ(suggest_provider_id(i.primary, i.fallback), i.id) << i.primary;
  EXPECT_TRUE(looks_like_api_key_variable("OPENAI_API_KEY"));
  EXPECT_TRUE(looks_like_api_key_variable("GH_TOKEN"));
  EXPECT_FALSE(looks_like_api_key_variable("HOME"));
  // The check depends on letter case: the same ending in small letters is refused.
  EXPECT_FALSE(looks_like_api_key_variable("my_api_key"));
}

}  // namespace
}  // namespace vorrel::cc_switch_import
