#include "accounts/profiles.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/standin_env.hpp"

namespace vorrel::account_profiles {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ProfilesTest : public testing::StandinTest {
 protected:
  fs::path home_auth() { return standin.home() / ".vorrel" / "auth.json"; }
  void sign_in(const std::string& email, const std::string& token = "tok") {
    fs::create_directories(home_auth().parent_path());
    std::ofstream(home_auth()) << json{{"u", {{"access_token", token}, {"email", email}}}}.dump();
  }
  void snapshot(const std::string& id, const json& doc) {
    fs::create_directories(accounts_dir() / id);
    std::ofstream(profile_auth_path(id)) << doc.dump();
  }
};

TEST_F(ProfilesTest, SavingTwiceWithTheSameEmailUpdatesOneEntry) {
  sign_in("a@x");
  auto first = save_current(std::nullopt);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->label, "a@x");
  EXPECT_EQ(first->id.size(), 36u);
  struct stat st {};
  ASSERT_EQ(::stat(profile_auth_path(first->id).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto second = save_current(std::string("  Work "));
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->label, "Work");
  EXPECT_EQ(save_current(std::string(" "))->label, "Work");
  sign_in("A@x");
  EXPECT_NE(save_current(std::nullopt)->id, first->id);
  auto index = load_index();
  ASSERT_EQ(index.profiles.size(), 2u);
  EXPECT_EQ(index.active_id, index.profiles[1].id);
}

TEST_F(ProfilesTest, SavingNeedsASignedInFile) {
  EXPECT_EQ(save_current(std::nullopt).error(), "No auth.json found. Sign in first.");
  fs::create_directories(home_auth().parent_path());
  std::ofstream(home_auth()) << R"({"u":{"email":"x"}})";
  EXPECT_EQ(save_current(std::nullopt).error(),
            "Not signed in — log in first, then save the account.");
}

TEST_F(ProfilesTest, IndexFormatAndReadingRules) {
  ASSERT_TRUE(save_index({}));
  EXPECT_EQ(read(index_path()), "{\n  \"activeId\": null,\n  \"profiles\": []\n}");
  const std::pair<const char*, bool> cases[] = {
      {R"({"profiles":[{"id":"a","updatedAt":"t"}]})", false},  // no label
      {R"({"activeId":"a","activeId":"b"})", false},            // duplicate key
      {R"({"extra":1,"profiles":[{"id":"a","label":"l","updatedAt":"t","email":null}]})", true},
  };
  for (const auto& [text, readable] : cases) {
    std::ofstream(index_path()) << text;
    EXPECT_EQ(load_index().profiles.empty(), !readable) << text;
  }
}

TEST_F(ProfilesTest, SwitchChecksTheIdBeforeUsingIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"   ", "empty account id"},
      {"..", "account snapshot not found: .."},
      {"../accounts", "account snapshot not found: ../accounts"},
      {" missing ", "account snapshot not found: missing"},
  };
  for (const auto& [id, message] : cases) EXPECT_EQ(switch_to(id).error(), message) << id;
}

TEST_F(ProfilesTest, SwitchInstallsTheSnapshotAndMarksItActive) {
  sign_in("old@x");
  snapshot("p1", {{"u", {{"access_token", "t1"}, {"email", "new@x"}}}});
  auto profile = switch_to(" p1 ");
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(profile->email, "new@x");
  EXPECT_EQ(load_index().active_id, "p1");
  struct stat st {};
  ASSERT_EQ(::stat(home_auth().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProfilesTest, FailedSwitchPutsThePreviousSignInBack) {
  sign_in("old@x");
  auto before = read(home_auth());
  snapshot("bad", {{"u", {{"email", "nobody@x"}}}});
  EXPECT_EQ(switch_to("bad").error(),
            "Switched auth file but profile still unsigned-in. Snapshot may be corrupt.");
  EXPECT_EQ(read(home_auth()), before);
  EXPECT_FALSE(load_index().active_id);
}

TEST_F(ProfilesTest, RemoveAndRename) {
  AccountsIndex index;
  index.profiles = {{"a", std::nullopt, std::nullopt, "A", "t"},
                    {"b", std::string("b@x"), std::nullopt, "B", "t"},
                    {"a", std::nullopt, std::nullopt, "A2", "t"}};
  index.active_id = "a";
  ASSERT_TRUE(save_index(index));
  snapshot("a", json::object());
  ASSERT_TRUE(remove_account(" a "));
  auto after = load_index();
  ASSERT_EQ(after.profiles.size(), 1u);
  EXPECT_EQ(after.active_id, "b");
  EXPECT_FALSE(fs::exists(accounts_dir() / "a"));
  EXPECT_EQ(remove_account(" zz ").error(), "account not found: zz");
  EXPECT_EQ(rename_account("nope", "  ").error(), "label empty");
  EXPECT_EQ(rename_account(" b", "x").error(), "account not found:  b");
  auto renamed = rename_account("b", " New ");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->label, "New");
  EXPECT_EQ(renamed->email, "b@x");
  EXPECT_NE(renamed->updated_at, "t");
}

}  // namespace
}  // namespace vorrel::account_profiles
