#include "accounts/profiles.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "core/time.hpp"
#include "store/atomic.hpp"
#include "support/standin_env.hpp"
#include "support/temp_guard.hpp"

namespace vorrel::account_profiles {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets the file's immutable flag while it lives: not even root may then replace, rename or
// delete it. `held()` is false where the file system or the process cannot set the flag.
class Immutable {
 public:
  explicit Immutable(const fs::path& path) : path_(path) { held_ = flag(true); }
  ~Immutable() {
    if (held_) flag(false);
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool held() const { return held_; }

 private:
  bool flag(bool on) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }
  fs::path path_;
  bool held_ = false;
};

// Holds the process clock still while it lives.
struct StoppedClock {
  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>();
  std::shared_ptr<const core::Clock> previous = core::set_clock(clock);
  ~StoppedClock() { core::set_clock(previous); }
};

class ProfilesTest : public testing::StandinTest {
 protected:
  void SetUp() override {
    fs::create_directories(standin.root() / "tmp");
    standin.set_env("TMPDIR", (standin.root() / "tmp").string());
    ASSERT_TRUE(vorrel::testing::default_places_under(standin.root()));
  }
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

// The saved copy and the identity it is listed under come from the same file, wherever the
// signed-in file is.
TEST_F(ProfilesTest, TheSavedSignInIsTheOneItsEntryNames) {
  auto write = [](const fs::path& file, const json& entry) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << json{{"u", entry}}.dump();
  };
  const auto cli_home = standin.root() / "cli-home";
  const auto agent_home = standin.data_root() / "agent-home" / "auth.json";
  struct Case {
    const char* what;
    std::optional<json> home, cli_home, agent_home;
    const char* email;
    const char* token;
  };
  const json stale = {{"email", "stale@x"}};  // signed out
  const json fresh = {{"email", "new@x"}, {"access_token", "t-new"}, {"refresh_token", "r"}};
  const json agent = {{"email", "agent@x"}, {"access_token", "t-agent"}};
  const Case cases[] = {
      {"the CLI's own home is signed in, the default file is not", stale, fresh, std::nullopt,
       "new@x", "t-new"},
      {"only the agent home holds a sign-in", std::nullopt, std::nullopt, agent, "agent@x",
       "t-agent"},
  };
  for (const auto& c : cases) {
    for (const auto& file : {home_auth(), cli_home / "auth.json", agent_home, index_path()}) {
      ASSERT_TRUE(vorrel::testing::path_under(file, standin.root())) << file;
      fs::remove(file);
    }
    if (c.home) write(home_auth(), *c.home);
    if (c.cli_home) write(cli_home / "auth.json", *c.cli_home);
    if (c.agent_home) write(agent_home, *c.agent_home);
    standin.set_env("VORREL_HOME", cli_home.string());
    ASSERT_TRUE(vorrel::testing::default_places_under(standin.root()));
    auto saved = save_current(std::nullopt);
    ASSERT_TRUE(saved) << c.what << ": " << saved.error();
    EXPECT_EQ(saved->email, c.email) << c.what;
    auto copy = json::parse(read(profile_auth_path(saved->id)));
    EXPECT_EQ(copy["u"].value("email", ""), c.email) << c.what;
    EXPECT_EQ(copy["u"].value("access_token", ""), c.token) << c.what;
  }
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

TEST_F(ProfilesTest, ASnapshotNotSignedInIsRefusedWhileTheCliHomeIsSignedIn) {
  const auto cli_home = standin.root() / "cli-home";
  fs::create_directories(cli_home);
  std::ofstream(cli_home / "auth.json")
      << json{{"u", {{"access_token", "t-cli"}, {"email", "cli@x"}}}}.dump();
  standin.set_env("VORREL_HOME", cli_home.string());
  ASSERT_TRUE(vorrel::testing::default_places_under(standin.root()));
  sign_in("old@x");
  auto before = read(home_auth());
  snapshot("bad", {{"u", {{"email", "nobody@x"}}}});
  auto refused = switch_to("bad");
  ASSERT_FALSE(refused) << "switched, reporting " << refused->email.value_or("?");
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

TEST_F(ProfilesTest, ADamagedIndexIsSetAsideUnderAFreeNameOrNotReplacedAtAll) {
  StoppedClock stopped;
  const auto stamp = core::time::format_utc(stopped.clock->now(), "%Y%m%d-%H%M%S");
  auto aside = [&](int n) {
    auto suffix = n == 1 ? std::string() : "-" + std::to_string(n);
    return accounts_dir() / ("index.corrupt-" + stamp + suffix + ".json");
  };
  // The first quarantine name is taken by a folder, so a plain rename onto it fails.
  fs::create_directories(aside(1));
  sign_in("a@x");
  std::ofstream(index_path()) << "{damaged-1";
  auto saved = save_current(std::nullopt);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read(aside(2)), "{damaged-1");
  EXPECT_EQ(load_index().profiles.size(), 1u);

  // A second damaged index within the same second keeps the first one set aside.
  std::ofstream(index_path()) << "{damaged-2";
  ASSERT_TRUE(save_current(std::nullopt));
  EXPECT_EQ(read(aside(2)), "{damaged-1");
  EXPECT_EQ(read(aside(3)), "{damaged-2");
  EXPECT_EQ(store::take_quarantine_notice(), aside(3).string());

  // With no free name left the damaged index stays, and nothing is saved over it.
  for (int n = 4; n <= 100; ++n) std::ofstream(aside(n)) << "old";
  std::ofstream(index_path()) << "{damaged-3";
  auto refused = save_current(std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("could not set aside"), std::string::npos) << refused.error();
  EXPECT_EQ(read(index_path()), "{damaged-3");
  EXPECT_EQ(rename_account(saved->id, "x").error(), refused.error());
  EXPECT_EQ(read(index_path()), "{damaged-3");
}

TEST_F(ProfilesTest, AFailedSaveLeavesNoCopyOfTheSignInBehind) {
  sign_in("a@x");
  auto first = save_current(std::nullopt);
  ASSERT_TRUE(first) << first.error();
  auto folders = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(accounts_dir()))
      if (entry.is_directory()) names.push_back(entry.path().filename().string());
    return names;
  };
  ASSERT_EQ(folders(), std::vector<std::string>{first->id});
  Immutable frozen(index_path());  // the new index cannot be renamed into place
  if (!frozen.held()) GTEST_SKIP() << "the immutable flag is not available here";
  sign_in("b@x");
  auto failed = save_current(std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(folders(), std::vector<std::string>{first->id});
  EXPECT_EQ(load_index().profiles.size(), 1u);
}

TEST_F(ProfilesTest, RemoveKeepsTheEntryWhileItsSavedSignInCannotBeDeleted) {
  AccountsIndex index;
  index.profiles = {{"a", std::nullopt, std::nullopt, "A", "t"},
                    {"b", std::nullopt, std::nullopt, "B", "t"}};
  index.active_id = "a";
  ASSERT_TRUE(save_index(index));
  snapshot("a", {{"u", {{"access_token", "secret"}}}});
  {
    Immutable frozen(profile_auth_path("a"));
    if (!frozen.held()) GTEST_SKIP() << "the immutable flag is not available here";
    auto refused = remove_account("a");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("could not delete the saved sign-in of account a: "))
        << refused.error();
    EXPECT_EQ(load_index(), index);
  }
  ASSERT_TRUE(remove_account("a"));
  EXPECT_FALSE(fs::exists(accounts_dir() / "a"));
  EXPECT_EQ(load_index().active_id, "b");
  // An account whose folder is already gone is still removed.
  ASSERT_TRUE(remove_account("b"));
  EXPECT_TRUE(load_index().profiles.empty());
}

}  // namespace
}  // namespace vorrel::account_profiles
