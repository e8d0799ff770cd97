#include "accounts/auth_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "store/store_lock.hpp"
#include "support/standin_env.hpp"

namespace vorrel::account {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class AuthFileTest : public testing::StandinTest {
 protected:
  fs::path write(const fs::path& path, const json& doc) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << doc.dump();
    return path;
  }
  fs::path home_file() { return standin.home() / ".vorrel" / "auth.json"; }
};

TEST_F(AuthFileTest, DerivesTheProfileFromTheSelectedEntry) {
  struct Case {
    const char* name;
    json doc;
    bool signed_in;
    std::optional<std::string> display;
    bool has_refresh;
  };
  const Case cases[] = {
      {"token and email",
       {{"u", {{"access_token", "t"}, {"email", "a@b.c"}}}},
       true,
       "a@b.c",
       false},
      {"empty key hides access_token",
       {{"u", {{"key", ""}, {"access_token", "t"}}}},
       false,
       std::nullopt,
       false},
      {"refresh alone signs in",
       {{"u", {{"key", ""}, {"refresh_token", "r"}}}},
       true,
       std::nullopt,
       true},
      {"first name only",
       {{"u", {{"access_token", "t"}, {"first_name", "Ann"}}}},
       true,
       "Ann",
       false},
      {"second member has credentials",
       {{"a", {{"email", "x@y"}}}, {"b", {{"refresh_token", "r"}, {"email", "b@y"}}}},
       true,
       "b@y",
       true},
      {"top-level strings",
       {{"access_token", "t"}, {"email", "a@b.c"}},
       false,
       std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    auto p = parse_cli_auth_file(write(home_file(), c.doc));
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->signed_in, c.signed_in) << c.name;
    EXPECT_EQ(p->display_name, c.display) << c.name;
    EXPECT_EQ(p->has_refresh, c.has_refresh) << c.name;
  }
}

TEST_F(AuthFileTest, ExpiryOnlyFromADateTime) {
  auto past = parse_cli_auth_file(
      write(home_file(), {{"u", {{"access_token", "t"}, {"expires_at", "2001-01-01T00:00:00Z"}}}}));
  EXPECT_TRUE(past->expired);
  EXPECT_TRUE(past->signed_in);
  auto word = parse_cli_auth_file(write(home_file(), {{"u", {{"expires_at", "soon"}}}}));
  EXPECT_FALSE(word->expired);
  EXPECT_EQ(word->expires_at, "soon");
}

TEST_F(AuthFileTest, ProfileJsonHasElevenKeysInOrder) {
  auto j = profile_to_json(empty_profile());
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"signedIn", "authMode", "email", "displayName",
                                            "userId", "teamId", "principalType", "expiresAt",
                                            "expired", "hasRefresh", "oidcIssuer"}));
  EXPECT_TRUE(j["email"].is_null());
}

TEST_F(AuthFileTest, VorrelHomeFileWinsOnlyWhenBetter) {
  auto other = standin.root() / "vh";
  standin.set_env("VORREL_HOME", other.string());
  EXPECT_EQ(cli_auth_path(), home_file());  // no file there yet
  write(other / "auth.json", {{"u", {{"access_token", "t"}, {"email", "vh@x"}}}});
  write(home_file(), {{"u", {{"email", "home@x"}}}});
  EXPECT_EQ(read_cli_profile().email, "vh@x");
  write(other / "auth.json",
        {{"u", {{"access_token", "t"}, {"refresh_token", "r"}, {"email", "vh@x"}}}});
  write(home_file(), {{"u", {{"access_token", "t"}, {"refresh_token", "r"}, {"email", "home@x"}}}});
  EXPECT_EQ(read_cli_profile().email, "home@x");
}

TEST_F(AuthFileTest, TokenIsKeyElseAccessToken) {
  const std::pair<json, std::optional<std::string>> cases[] = {
      {{{"u", {{"key", "k1"}, {"access_token", "t"}}}}, "k1"},
      {{{"u", {{"key", ""}, {"access_token", "t"}}}}, std::nullopt},
      {{{"u", {{"access_token", " t "}}}}, " t "},
      {{{"u", {{"refresh_token", "r"}}}}, std::nullopt},
  };
  for (const auto& [doc, token] : cases)
    EXPECT_EQ(token_from_credentials_json(write(home_file(), doc)), token) << doc.dump();
  EXPECT_EQ(token_from_credentials_json(standin.root() / "missing.json"), std::nullopt);
}

TEST_F(AuthFileTest, SyncCopiesPrivatelyAndSkipsIdenticalFiles) {
  auto src = write(home_file(), {{"u", {{"access_token", "t"}}}});
  auto dest = agent_home_auth_path();
  ASSERT_TRUE(sync_auth_file(src, dest));
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto before = fs::last_write_time(dest);
  ASSERT_TRUE(sync_auth_file(src, dest));
  EXPECT_EQ(fs::last_write_time(dest), before);
  auto missing = sync_auth_file(standin.root() / "none.json", dest);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("failed to read auth.json for sync: "))
      << missing.error();
  clear_agent_home_auth();
  EXPECT_FALSE(fs::exists(dest));
}

// Another holder of the agent home's sign-in file (a second process here) keeps the sync from
// writing until it lets go.
TEST_F(AuthFileTest, SyncWritesOnlyUnderTheStoreLockOfTheAgentHomeFile) {
  auto src = write(home_file(), {{"u", {{"access_token", "t"}}}});
  auto dest = agent_home_auth_path();
  fs::create_directories(dest.parent_path());
  const int held =
      ::open(store_lock::lock_path_for(dest).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto busy = sync_auth_file(src, dest);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().starts_with("LOCK_BUSY: could not lock")) << busy.error();
  EXPECT_FALSE(fs::exists(dest));
  ::close(held);
  EXPECT_TRUE(sync_auth_file(src, dest));
  EXPECT_TRUE(fs::exists(dest));
}

}  // namespace
}  // namespace vorrel::account
