/*
 * These tests fill a data root and an in-memory keychain, run the reset, and compare its answer
 * with what is left in both. Most call `reset_app_data` directly; the last goes through the
 * command table, which adds the default for `keepSecrets` and the need for a session manager. The
 * order of the reported names is checked too, so a change in the order of removal shows up here.
 */
#include "diagnostics/support_bundle.hpp"

#include <gtest/gtest.h>

#include "commands/table.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/secrets.hpp"
#include "store/data_root.hpp"
#include "store/memory_keychain.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::commands {
void register_support_commands(CommandTable& table);
}

namespace vorrel::support_bundle {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Puts a fresh in-memory keychain behind the secrets store for each test, so a reset that drops
// secrets deletes from `keychain_` alone. The fixture shares ownership with the store, which lets
// a test look at the items after the reset.
class ResetTest : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    keychain_ = std::make_shared<secrets::testing::MemoryKeychain>();
    secrets::set_keychain_backend(keychain_);
  }
  void TearDown() override {
    // The backend is set from outside the fixture's own state, so it is cleared here; otherwise
    // the next user of the secrets store would still reach this test's items.
    secrets::set_keychain_backend(nullptr);
    DataRootTest::TearDown();
  }

  // A used installation: every kind of entry the reset knows, and some it must keep.
  void populate() {
    ASSERT_TRUE(store::ensure_data_dirs());
    // The last three names must survive any reset; `accounts` and `secrets.json` go only when
    // secrets are dropped.
    for (const char* f :
         {"sessions/s1/messages.json", "projects/p/x", "attachments/a.png",
          "logs/host_runtime.json", "agent-home/config.toml", "skin-presets/one.json",
          "skin-catalog-cache/c.json", "accounts/acct.json", "projects.json", "sessions_index.json",
          "automations.json", "settings.json", "extensions.json", "secrets.json",
          "wallpapers/keep.png", "workspaces/general/keep.txt", "other.json"})
      write_file(root() / f, "{}");
    keychain_->items = {{"official_api_key", "sk-1"}, {"relay_api_key", "r"}};
  }

  // Keeps the order of the answer's list; an answer without "removed" throws and fails the test.
  static Strings removed_of(const nlohmann::ordered_json& answer) {
    return answer.at("removed").get<Strings>();
  }

  std::shared_ptr<secrets::testing::MemoryKeychain> keychain_;
};

TEST_F(ResetTest, KeepingSecretsRemovesTheDataAndLeavesAccountsAndKeys) {
  populate();
  auto answer = commands::detail::answer_json(reset_app_data(true));
  ASSERT_TRUE(answer) << answer.error();
  // Comparing the dumps checks the order of the members as well as their values. "removed" is
  // copied from the answer itself, so this comparison says nothing about the list; the next one
  // does.
  EXPECT_EQ(answer->dump(), nlohmann::ordered_json({{"ok", true},
                                                    {"dataRoot", root().string()},
                                                    {"removed", removed_of(*answer)},
                                                    {"keptSecrets", true}})
                                .dump());
  EXPECT_EQ(removed_of(*answer),
            (Strings{"sessions", "projects", "attachments", "logs", "agent-home", "skin-presets",
                     "skin-catalog-cache", "projects.json", "sessions_index.json",
                     "automations.json", "settings.json", "extensions.json"}));
  for (const char* kept : {"accounts/acct.json", "secrets.json", "wallpapers/keep.png",
                           "workspaces/general/keep.txt", "other.json"})
    EXPECT_TRUE(fs::exists(root() / kept)) << kept;
  EXPECT_EQ(keychain_->items.size(), 2u);
  // The standard folders are back, empty.
  EXPECT_TRUE(fs::is_directory(root() / "sessions"));
  EXPECT_TRUE(fs::is_empty(root() / "sessions"));
  EXPECT_FALSE(fs::exists(root() / "settings.json"));
}

TEST_F(ResetTest, DroppingSecretsAlsoRemovesAccountsTheFileAndTheKeychainItems) {
  populate();
  auto answer = commands::detail::answer_json(reset_app_data(false));
  ASSERT_TRUE(answer) << answer.error();
  // The secrets entries stand between the folders and the plain files. The keychain gets one
  // entry, which is no path, however many items it held: here two.
  EXPECT_EQ(removed_of(*answer),
            (Strings{"sessions", "projects", "attachments", "logs", "agent-home", "skin-presets",
                     "skin-catalog-cache", "accounts", "secrets.json", "keychain:app-secrets",
                     "projects.json", "sessions_index.json", "automations.json", "settings.json",
                     "extensions.json"}));
  EXPECT_FALSE(answer->at("keptSecrets").get<bool>());
  EXPECT_FALSE(fs::exists(root() / "secrets.json"));
  EXPECT_FALSE(fs::exists(root() / "accounts" / "acct.json"));
  EXPECT_TRUE(keychain_->items.empty());
  EXPECT_FALSE(secrets::load_secrets().official_api_key);
  EXPECT_TRUE(fs::exists(root() / "other.json"));
}

TEST_F(ResetTest, SparseRootsReportOnlyWhatExistedAndSkipOddEntries) {
  ASSERT_TRUE(store::ensure_data_dirs());
  fs::remove_all(root() / "logs");
  fs::remove_all(root() / "accounts");
  // The reset expects a file of this name, so the folder is neither deleted nor reported.
  fs::create_directories(root() / "settings.json");  // a folder where a file belongs
  auto answer = commands::detail::answer_json(reset_app_data(false));
  ASSERT_TRUE(answer) << answer.error();
  // No plain file is left to remove in this root, so nothing follows the secrets entries and they
  // are the last two in the list.
  const Strings removed = removed_of(*answer);
  EXPECT_EQ(std::count(removed.begin(), removed.end(), "logs"), 0);
  EXPECT_EQ(std::count(removed.begin(), removed.end(), "settings.json"), 0);
  EXPECT_EQ(std::count(removed.begin(), removed.end(), "accounts"), 0);
  // Without a secrets file the secrets part is still reported.
  EXPECT_EQ(Strings(removed.end() - 2, removed.end()),
            (Strings{"secrets.json", "keychain:app-secrets"}));
  EXPECT_TRUE(fs::is_directory(root() / "settings.json"));
}

TEST_F(ResetTest, AMissingDataRootIsCreatedAndNothingIsRemoved) {
  ASSERT_FALSE(fs::exists(root()));
  // Secrets are kept because dropping them is reported even when there is no secrets file, as the
  // sparse root shows; the list could then not be empty.
  auto answer = commands::detail::answer_json(reset_app_data(true));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(removed_of(*answer).empty());
  EXPECT_TRUE(fs::is_directory(root() / "sessions"));
}

TEST_F(ResetTest, AFolderThatWillNotGoIsRetriedReportedAndTheRestStillRemoved) {
  populate();
  int attempts = 0;
  ResetHooks hooks;
  // Stands in for the deletion of folders: "attachments" is always busy, anything else is really
  // deleted. The overload taking an error code hands a failure back to the reset instead of
  // throwing.
  hooks.remove_tree = [&](const fs::path& p) -> std::error_code {
    if (p.filename() == "attachments") {
      ++attempts;
      return std::make_error_code(std::errc::device_or_resource_busy);
    }
    std::error_code ec;
    fs::remove_all(p, ec);
    return ec;
  };
  auto answer = commands::detail::answer_json(reset_app_data(true, hooks));
  ASSERT_FALSE(answer);
  // The folder never yields, so the count is the full number of tries before the reset gives up on
  // it.
  EXPECT_EQ(attempts, 8);
  EXPECT_EQ(answer.error(), "Reset partially failed: attachments: " +
                                std::make_error_code(std::errc::device_or_resource_busy).message());
  // "sessions" comes before "attachments" in the reset's order and `settings.json` after it, so
  // the failure neither undid the earlier work nor stopped the later.
  EXPECT_FALSE(fs::exists(root() / "sessions" / "s1"));
  EXPECT_FALSE(fs::exists(root() / "settings.json"));
}

TEST_F(ResetTest, TheCommandKeepsSecretsUnlessToldOtherwise) {
  // Filling the root once is enough for three calls: the first is refused and the second keeps the
  // secrets, which leaves `secrets.json` for the third to remove.
  populate();
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  commands::CommandTable table;
  commands::register_support_commands(table);

  // Nothing is managed in `states` yet, so the command must fail with an error that names `mgr`;
  // this call has to come before the manager is added.
  auto unmanaged =
      commands::invoke_and_wait(table, app, "reset_app_data", commands::Json::object());
  ASSERT_FALSE(unmanaged);
  EXPECT_NE(unmanaged.error().find("`mgr`"), std::string::npos) << unmanaged.error();

  states.manage(SessionManager::create());
  // Empty arguments mean that secrets are kept; only an explicit false drops them.
  auto kept = commands::invoke_and_wait(table, app, "reset_app_data", commands::Json::object());
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ((*kept)["keptSecrets"], true);
  EXPECT_TRUE(fs::exists(root() / "secrets.json"));

  auto dropped = commands::invoke_and_wait(table, app, "reset_app_data",
                                           commands::Json{{"keepSecrets", false}});
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_EQ((*dropped)["keptSecrets"], false);
  EXPECT_FALSE(fs::exists(root() / "secrets.json"));
}

}  // namespace
}  // namespace vorrel::support_bundle
