// The session API's status and the command-line link: install, replace, remove, and what is
// refused, with HOME pointed at a temporary folder.
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "core/app.hpp"
#include "session_api/link.hpp"
#include "store/store_fixture.hpp"
#include "support/standin_env.hpp"

namespace vorrel::session_api {
namespace {

namespace fs = std::filesystem;

// Runs the status, install, remove and reveal-token commands on an App that lives in the test
// process, then checks both the JSON they return and what is on the disk. The base set-up runs
// first because root() supplies the folder HOME is pointed at. Members are destroyed in reverse
// order, so the app goes before the emitter, states and runtime it was built from, and env goes
// last.
class SessionApiLink : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    env.set("HOME", (root() / "home").string());
    fs::create_directories(root() / "home");
  }
  // Asks the command again on each call, so a test sees a link it has just changed by hand.
  commands::Json status() { return core::records::to_json(*session_api_status_command(app)); }

  vorrel::testing::ScopedEnv env;
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
};

TEST_F(SessionApiLink, InstallCreatesTheFolderAndReplacesOnlyItsOwnLinks) {
  auto s = status();
  EXPECT_FALSE(s["listening"].get<bool>());
  EXPECT_TRUE(s["url"].is_null());
  EXPECT_FALSE(s["cli"]["installed"].get<bool>());
  // With no link the key is absent, unlike "url", which is present and null.
  EXPECT_FALSE(s["cli"].contains("targetPath"));

  auto installed = session_api_install_cli_command(app);
  ASSERT_TRUE(installed) << installed.error();
  const auto cli = core::records::to_json(*installed)["cli"];
  EXPECT_TRUE(cli["installed"].get<bool>());
  EXPECT_TRUE(cli["ours"].get<bool>());
  EXPECT_TRUE(cli["matchesRunning"].get<bool>());
  EXPECT_EQ(cli["targetPath"], cli["desiredTarget"]);
  ASSERT_TRUE(session_api_install_cli_command(app)) << "installing again replaces the link";

  // A link of a moved copy of this application (dangling, same name) is ours and is replaced.
  auto link = cli_link_path();
  // create_symlink throws if the path is taken, so the installed link has to go first.
  fs::remove(link);
  fs::create_symlink(fs::path("/old/place") / desired_target()->filename(), link);
  EXPECT_TRUE(status()["cli"]["ours"].get<bool>());
  EXPECT_FALSE(status()["cli"]["matchesRunning"].get<bool>());
  ASSERT_TRUE(session_api_install_cli_command(app));
  EXPECT_TRUE(status()["cli"]["matchesRunning"].get<bool>());
  ASSERT_TRUE(session_api_remove_cli_command(app));
  // symlink_status looks at the link itself; a plain exists() follows it and would also report a
  // dangling link as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  ASSERT_TRUE(session_api_remove_cli_command(app)) << "nothing to remove is no error";
}

TEST_F(SessionApiLink, FilesAndForeignLinksAreLeftAlone) {
  auto link = cli_link_path();
  fs::create_directories(link.parent_path());
  // Another program stands in this test's own folder: a regression that writes through a link
  // changes it, one that deletes through it removes it.
  const auto program = root() / "elsewhere" / "sh";
  fs::create_directories(program.parent_path());
  // The temporary stream closes at the end of the statement, so the text is in the file before its
  // permissions change.
  std::ofstream(program) << "#!/bin/sh\n";
  fs::permissions(program, fs::perms::owner_all);
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"a regular file", [&] { std::ofstream(link) << "mine"; }},
      {"a link to another program", [&] { fs::create_symlink(program, link); }},
      {"a link to another installation's executable of the same name",
       [&] {
         // The file name equals the desired target's, as in the dangling link of the test above,
         // but this target exists: a matching name alone must not make a link ours.
         auto other = root() / "other-install" / desired_target()->filename();
         fs::create_directories(other.parent_path());
         std::ofstream(other) << "#!/bin/sh\n";
         fs::permissions(other, fs::perms::owner_all);
         fs::create_symlink(other, link);
       }},
  };
  for (const auto& c : cases) {
    // Removes the previous case's file or link, never a link's target; in the first round there is
    // nothing to remove, which is no error.
    fs::remove(link);
    c.make();
    auto install = session_api_install_cli_command(app);
    ASSERT_FALSE(install) << c.what;
    EXPECT_EQ(install.error(), "refusing to overwrite existing file: " + link.string());
    auto remove = session_api_remove_cli_command(app);
    ASSERT_FALSE(remove) << c.what;
    EXPECT_EQ(remove.error(), "refusing to remove a file we did not install: " + link.string());
    EXPECT_TRUE(fs::exists(fs::symlink_status(link))) << c.what;
    EXPECT_FALSE(status()["cli"]["ours"].get<bool>()) << c.what;
    std::ifstream in(program);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "#!/bin/sh\n") << c.what;
  }
  // Nothing in this test starts the API, so the command has to fail.
  EXPECT_EQ(session_api_reveal_token_file_command(app).error(),
            "session API is not listening — start Vorrel App first");
}

}  // namespace
}  // namespace vorrel::session_api
