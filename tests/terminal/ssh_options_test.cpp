// The shared ssh command-line pieces: option quoting, socket names, the control folder and the
// remote wrapper, and the agent's own ssh command built from them.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "acp_client/remote.hpp"
#include "pty_host/ssh_options.hpp"
#include "support/standin_env.hpp"

namespace vorrel::pty_host {
namespace {

namespace fs = std::filesystem;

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
  std::vector<std::string> args{"first"};
  push_ssh_option(args, "BatchMode", "yes");
  EXPECT_EQ(args, (std::vector<std::string>{"first", "-o", "BatchMode=yes"}));
}

TEST(SshOptions, SocketNamesAreTheAliasOrItsHash) {
  struct Case {
    std::string alias, name;
  } cases[] = {
      {"a b", "6b0110430c7d9acb.sock"},
      {"", ".sock"},
      {"build-box_2.lan", "build-box_2.lan.sock"},
      {std::string(32, 'h'), std::string(32, 'h') + ".sock"},
  };
  for (const auto& c : cases) EXPECT_EQ(control_socket_name(c.alias), c.name) << c.alias;
  for (std::string hashed : {std::string(33, 'h'), std::string("a+b"), std::string("ünï")}) {
    auto name = control_socket_name(hashed);
    EXPECT_EQ(name.size(), 16u + 5u) << hashed;
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 16u) << name;
  }
  EXPECT_NE(control_socket_name(std::string(33, 'h')), control_socket_name(std::string(34, 'h')));
}

TEST(SshOptions, TheRemoteWrapperQuotesForSh) {
  EXPECT_EQ(shell_single_quote("echo hi"), "exec /bin/sh -c 'echo hi'");
  EXPECT_EQ(shell_single_quote("'"), "exec /bin/sh -c ''\\'''");
}

TEST(SshOptions, TheControlFolderFollowsTheEnvironment) {
  vorrel::testing::ScopedEnv env;
  env.set("VORREL_APP_SSH_CM", "rel/cm");
  EXPECT_EQ(ssh_control_dir(), fs::path("rel/cm"));
  EXPECT_EQ(control_path_for_alias("box"), fs::path("rel/cm/box.sock"));
  env.unset("VORREL_APP_SSH_CM");
  env.set("XDG_CACHE_HOME", "/var/cache-of-user");
  EXPECT_EQ(ssh_control_dir(), fs::path("/var/cache-of-user/zuz.urorazadi.vorrel-app/ssh-cm"));
  env.unset("XDG_CACHE_HOME");
  env.set("HOME", "/home/someone");
  EXPECT_EQ(ssh_control_dir(), fs::path("/home/someone/.cache/zuz.urorazadi.vorrel-app/ssh-cm"));
}

TEST(SshOptions, TheControlFolderIsMadePrivateAndAnExistingOneIsChecked) {
  vorrel::testing::ScopedEnv env;
  auto root = vorrel::testing::make_temp_dir("vorrel-cm-");
  env.set("VORREL_APP_SSH_CM", (root / "deep" / "cm").string());
  auto made = ensure_ssh_control_dir();
  ASSERT_TRUE(made) << made.error();
  struct stat st {};
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(ensure_ssh_control_dir()) << "an existing private folder is fine";

  fs::create_symlink(*made, root / "link");
  std::ofstream(root / "file") << "x";
  fs::create_directories(root / "shared");
  fs::permissions(root / "shared",
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  for (auto bad : {root / "link", root / "file", root / "shared"}) {
    env.set("VORREL_APP_SSH_CM", bad.string());
    auto refused = ensure_ssh_control_dir();
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().rfind("Could not create SSH control dir: ", 0), 0u)
        << refused.error();
    std::vector<std::string> args;
    EXPECT_FALSE(push_control_master_options_if_usable(args, "box"));
    EXPECT_TRUE(args.empty());
  }
  fs::remove_all(root);
}

TEST(SshOptions, TheAgentOverSshSharesTheTerminalsControlSocket) {
  vorrel::testing::ScopedEnv env;
  auto root = vorrel::testing::make_temp_dir("vorrel-cm-");
  env.set("VORREL_APP_SSH_CM", (root / "cm").string());
  auto cmd = acp_client::build_ssh_command("ssh", "box", "", {"agent", "stdio"});
  ASSERT_TRUE(cmd);
  auto& a = cmd->args;
  auto has = [&](const std::string& option) {
    return std::find(a.begin(), a.end(), option) != a.end();
  };
  EXPECT_TRUE(has("ControlMaster=auto"));
  EXPECT_TRUE(has("ControlPath=" + (root / "cm" / "box.sock").string()));
  EXPECT_TRUE(has("ControlPersist=yes"));
  fs::remove_all(root);
}

}  // namespace
}  // namespace vorrel::pty_host
