// The shared ssh command-line pieces: option quoting, socket names, the control folder and the
// remote wrapper, and the agent's own ssh command built from them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "acp_client/remote.hpp"
#include "core/logging.hpp"
#include "pty_host/ssh_options.hpp"
#include "support/standin_env.hpp"
#include "terminal/short_temp_dir.hpp"

namespace vorrel::pty_host {
namespace {

namespace fs = std::filesystem;

// An empty value, blanks, tabs, "=", "#" and either kind of quote bring on double quotes, while a
// plain word goes bare. Inside the quotes a backslash and a double quote each get a backslash in
// front: the three characters a\" come out as K="a\\\"".
TEST(SshOptions, ValuesAreQuotedOnlyWhenSshWouldMisreadThem) {
  struct Case {
    std::string value, option;
  } cases[] = {
      {"yes", "K=yes"},
      {"", "K=\"\""},
      {"/tmp/a b/x.sock", "K=\"/tmp/a b/x.sock\""},
      {"a\\\"", "K=\"a\\\\\\\"\""},
      {"x=y", "K=\"x=y\""},
      {"#c", "K=\"#c\""},
      {"it's", "K=\"it's\""},
      {"tab\there", "K=\"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(ssh_option_kv("K", c.value), c.option) << c.value;
  // The argument already there must survive, and the option goes in as two separate arguments,
  // "-o" and then the key=value text.
  std::vector<std::string> args{"first"};
  push_ssh_option(args, "BatchMode", "yes");
  EXPECT_EQ(args, (std::vector<std::string>{"first", "-o", "BatchMode=yes"}));
}

// The aliases are picked to collide under a careless scheme: one is a prefix of another, two
// differ only in case, and one has 255 characters, which could not fit a socket path if copied in
// as it is.
TEST(SshOptions, EachAliasHasASocketOfItsOwnOfOneLength) {
  vorrel::testing::ScopedEnv env;
  env.set("VORREL_APP_SSH_CM", "/run/cm");
  std::set<fs::path> paths;
  for (const std::string& alias : {std::string("census-box"), std::string("census-box2"),
                                   std::string("a"), std::string("A"), std::string(255, 'h')}) {
    const auto path = control_path_for_alias(alias);
    EXPECT_EQ(path.parent_path(), fs::path("/run/cm")) << alias;
    // "%C" keeps the host, port and user in the key; the rest is the alias's.
    EXPECT_TRUE(path.filename().string().ends_with("-%C")) << path;
    // kControlNameBytes counts the name after ssh has expanded it, so the two characters of "%C"
    // are taken off and the 40 hex digits they turn into are added: a name of n characters here
    // takes n + 38 bytes on disk.
    EXPECT_EQ(path.filename().string().size() - 2 + 40, kControlNameBytes) << path;
    EXPECT_EQ(control_path_for_alias(alias), path) << "the same alias, the same socket";
    paths.insert(path);
  }
  // The set drops equal paths, so any two aliases with one socket would leave fewer than five.
  EXPECT_EQ(paths.size(), 5u) << "two aliases shared a socket";
  // A percent sign that belongs to the folder must be doubled or ssh would expand it, while the
  // one in the trailing "%C" has to stay single.
  env.set("VORREL_APP_SSH_CM", "/tmp/100%/cm");
  EXPECT_EQ(control_path_for_alias("box").parent_path(), fs::path("/tmp/100%%/cm"))
      << "% is ssh's token";
}

TEST(SshOptions, TheRemoteWrapperQuotesForSh) {
  EXPECT_EQ(shell_single_quote("echo hi"), "exec /bin/sh -c 'echo hi'");
  // Nothing can be escaped inside sh single quotes, so a quote in the command closes the string,
  // adds \' and opens it again. The lone quote therefore becomes '\'' between the outer pair.
  EXPECT_EQ(shell_single_quote("'"), "exec /bin/sh -c ''\\'''");
}

TEST(SshOptions, TheControlFolderIsShortWhateverTheHome) {
  vorrel::testing::ScopedEnv env;
  // Once in a folder where the runtime folder's sockets fit, once in one where they do not,
  // whatever TMPDIR is.
  const testing::ShortTempDir runtime_dir("rt-");
  const auto& runtime = runtime_dir.path();
  // The joining slash makes this one byte too long by itself: with a runtime path of 20 bytes and
  // a limit of L, 20 + 1 + (L - 20) = L + 1. The unsigned subtraction needs a runtime path no
  // longer than the limit, which ShortTempDir's short path provides.
  const auto deep = runtime / std::string(kMaxControlDirBytes - runtime.native().size(), 'd');
  // The folder has to exist, since a runtime folder that is missing is skipped without the length
  // message counted below.
  fs::create_directories(deep);
  const auto uid_dir = "/tmp/vorrel-ssh-" + std::to_string(::geteuid());
  const std::string long_dir = "/" + std::string(60, 'r');
  // The rule: the first choice that is short enough.
  const auto fits = [](const fs::path& dir) { return dir.native().size() <= kMaxControlDirBytes; };
  ASSERT_TRUE(fits(runtime / "vorrel-ssh")) << runtime;
  ASSERT_FALSE(fits(deep / "vorrel-ssh")) << deep;
  // An empty optional means the variable is unset. Rows run from the explicit folder through the
  // runtime folder to the one under /tmp named after the effective user id.
  struct Case {
    std::optional<std::string> cm, xdg_runtime;
    std::string dir;
  } cases[] = {
      {"/short/cm", runtime.string(), "/short/cm"},
      {long_dir, runtime.string(), (runtime / "vorrel-ssh").string()},
      {std::nullopt, runtime.string(), (runtime / "vorrel-ssh").string()},
      {std::nullopt, deep.string(), uid_dir},
      {std::nullopt, std::nullopt, uid_dir},
      {std::nullopt, "relative/run", uid_dir},
      {std::nullopt, "/nonexistent-run-dir", uid_dir},
      {std::nullopt, long_dir, uid_dir},
  };
  // HOME changes while the expected folders do not, so a choice that leaned on the home path would
  // fail in one of the two rounds.
  for (const auto* home : {"/h", "/home/a-user-with-a-rather-long-name/and/deeper/still/x"}) {
    env.set("HOME", home);
    for (const auto& c : cases) {
      c.cm ? env.set("VORREL_APP_SSH_CM", *c.cm) : env.unset("VORREL_APP_SSH_CM");
      c.xdg_runtime ? env.set("XDG_RUNTIME_DIR", *c.xdg_runtime) : env.unset("XDG_RUNTIME_DIR");
      logging::Capture log;
      EXPECT_EQ(ssh_control_dir(), fs::path(c.dir))
          << c.cm.value_or("-") << " " << c.xdg_runtime.value_or("-");
      // A folder passed over for its length is logged, never silently replaced.
      const bool passed_over = c.cm == long_dir || c.xdg_runtime == deep.string();
      // An empty optional never equals a string, so unset variables count as not passed over. The
      // row with long_dir as the runtime folder expects no message either: it does not exist, so
      // its length is not what rules it out.
      EXPECT_EQ(log.count("ssh control folder too long, using the next choice"),
                passed_over ? 1u : 0u)
          << c.cm.value_or("-") << " " << c.xdg_runtime.value_or("-");
      // ssh binds "<path with %C as 40 hex digits>.<16 characters>" first.
      EXPECT_LE(control_path_for_alias("census-box").native().size() - 2 + 40 + 17, 107u) << c.dir;
    }
  }
}

TEST(SshOptions, TheControlFolderIsMadePrivateAndAnExistingOneIsChecked) {
  vorrel::testing::ScopedEnv env;
  const testing::ShortTempDir root_dir("vorrel-cm-");
  const auto& root = root_dir.path();
  // Both levels are missing, so making the folder has to create its parent too.
  env.set("VORREL_APP_SSH_CM", (root / "deep" / "cm").string());
  auto made = ensure_ssh_control_dir();
  ASSERT_TRUE(made) << made.error();
  struct stat st {};
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  // The mask strips the file type bits that stat puts in the same field, leaving just the
  // permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(ensure_ssh_control_dir()) << "an existing private folder is fine";

  // The link leads to the good private folder made above, so a check that followed links would
  // accept it.
  fs::create_symlink(*made, root / "link");
  std::ofstream(root / "file") << "x";
  fs::create_directories(root / "shared");
  // Set explicitly to 0750 because the umask shapes what create_directories leaves; group access
  // alone must be enough for a refusal.
  fs::permissions(root / "shared",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  for (auto bad : {root / "link", root / "file", root / "shared"}) {
    env.set("VORREL_APP_SSH_CM", bad.string());
    auto refused = ensure_ssh_control_dir();
    ASSERT_FALSE(refused) << bad;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(refused.error().rfind("Could not create SSH control dir: ", 0), 0u)
        << refused.error();
    // A refused folder must leave the argument list untouched, with no half-written set of sharing
    // options.
    std::vector<std::string> args;
    EXPECT_FALSE(push_control_master_options_if_usable(args, "box"));
    EXPECT_TRUE(args.empty());
  }
}

TEST(SshOptions, TheAgentOverSshSharesTheTerminalsControlSocket) {
  vorrel::testing::ScopedEnv env;
  const testing::ShortTempDir root_dir("vorrel-cm-");
  const auto& root = root_dir.path();
  env.set("VORREL_APP_SSH_CM", (root / "cm").string());
  // The config file is looked up under HOME, so the empty folder keeps the account's own ssh
  // config out of the "-F" checks.
  env.set("HOME", root.string());
  auto cmd = acp_client::build_ssh_command("ssh", "box", "", {"agent", "stdio"});
  ASSERT_TRUE(cmd);
  auto& a = cmd->args;
  auto has = [&](const std::string& option) {
    return std::find(a.begin(), a.end(), option) != a.end();
  };
  EXPECT_TRUE(has("ControlMaster=auto"));
  EXPECT_TRUE(has("ControlPath=" + control_path_for_alias("box").string()));
  EXPECT_EQ(control_path_for_alias("box").parent_path(), root / "cm");
  EXPECT_TRUE(has("ControlPersist=yes"));
  // The master it may become gives up a dead network instead of hanging every shared run.
  EXPECT_TRUE(has("ServerAliveInterval=10"));
  EXPECT_TRUE(has("ServerAliveCountMax=3"));
  EXPECT_FALSE(has("-F")) << "no configuration file, none named";
  fs::create_directories(root / ".ssh");
  // The unnamed stream closes at the end of this statement, so the file is complete before the
  // next command is built.
  std::ofstream(root / ".ssh" / "config") << "Host box\n";
  const auto named = acp_client::build_ssh_command("ssh", "box", "", {"agent", "stdio"});
  ASSERT_TRUE(named);
  // "-F" and its path must be the very first two arguments, not merely present.
  EXPECT_EQ(std::vector<std::string>(named->args.begin(), named->args.begin() + 2),
            (std::vector<std::string>{"-F", (root / ".ssh" / "config").string()}));
}

TEST(SshOptions, WithoutASharedConnectionTheAgentsOwnStillGivesUpADeadNetwork) {
  vorrel::testing::ScopedEnv env;
  const testing::ShortTempDir root_dir("vorrel-cm-");
  const auto& root = root_dir.path();
  std::ofstream(root / "file") << "x";  // the control folder cannot be made under a file
  env.set("VORREL_APP_SSH_CM", (root / "file" / "cm").string());
  env.set("HOME", root.string());
  auto cmd = acp_client::build_ssh_command("ssh", "box", "", {"agent", "stdio"});
  ASSERT_TRUE(cmd);
  const auto& a = cmd->args;
  // Counting, unlike a search, also catches a keepalive option added twice, once with the sharing
  // options and once without them.
  auto count = [&](const std::string& option) { return std::count(a.begin(), a.end(), option); };
  EXPECT_EQ(count("ControlMaster=auto"), 0);
  EXPECT_EQ(count("ServerAliveInterval=10"), 1);
  EXPECT_EQ(count("ServerAliveCountMax=3"), 1);
}

}  // namespace
}  // namespace vorrel::pty_host
