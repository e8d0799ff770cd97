// The agent CLI upkeep and desktop helpers: the sidecar link, the pickers, web addresses handed
// to the desktop's opener (and what never reaches it), and the project reveal.
#include <gtest/gtest.h>

#include "agent_cli/cli_upkeep.hpp"
#include "commands/command_fixture.hpp"
#include "core/text.hpp"
#include "projects/project_list.hpp"
#include "settings/file.hpp"
#include "settings/path_scope.hpp"
#include "support/standin_env.hpp"

namespace vorrel::commands::maintenance_tests {
namespace {

namespace fs = std::filesystem;

class AppUpkeepCommandsTest : public testing::CommandTest {
 protected:
  std::vector<std::vector<std::string>> opened() {
    std::vector<std::vector<std::string>> out;
    // One entry for each start of xdg-open, in the order of the log. The arguments come without
    // the program's name, so an opened address is a list of one.
    for (const auto& e : standin.events("start", "xdg-open"))
      out.push_back(e["argv"].get<std::vector<std::string>>());
    return out;
  }
  fs::path bin() const { return standin.home() / ".vorrel" / "bin"; }
  vorrel::testing::StandinEnv standin;
};

TEST_F(AppUpkeepCommandsTest, OnlyWebAddressesReachTheOpener) {
  struct Case {
    std::string url, error;  // empty error: opened with the trimmed address
  } cases[] = {
      {"  https://example.org/a?b=1  ", ""},
      {"http://", ""},
      {"https://example.org/a\tb", ""},
      {"", "empty url"},
      {" \n ", "empty url"},
      {"HTTPS://example.org", "only http(s) URLs allowed"},
      {"file:///etc/passwd", "only http(s) URLs allowed"},
      {"javascript:alert(1)", "only http(s) URLs allowed"},
      {"-https://x", "only http(s) URLs allowed"},
      {"https://example.org/\nsecond", "invalid url"},
      {"https://example.org/\rx", "invalid url"},
      {std::string("https://x\0y", 11), "invalid url"},
  };
  std::vector<std::vector<std::string>> want;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = call("open_external_url", {{"url", c.url}});
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, nullptr);
    want.push_back({std::string(core::text::trim_unicode(c.url))});
  }
  // The full log is compared once at the end, so a refused address that still reached the opener
  // would show up as an extra entry.
  EXPECT_EQ(opened(), want);
}

TEST_F(AppUpkeepCommandsTest, RevealHandsTheProjectsCanonicalFolderToTheOpener) {
  const fs::path real = root().parent_path() / "real";
  fs::create_directories(real);
  fs::create_directory_symlink(real, root().parent_path() / "alias");
  // The project is saved under the symlink, so the folder handed over can only match if the
  // command resolves it first.
  ASSERT_TRUE(store::save_projects({project_row("p", (root().parent_path() / "alias").string())}));
  EXPECT_EQ(ok("project_reveal", {{"id", "p"}}), nullptr);
  // The opener runs as a process of its own, so its start is awaited for up to ten seconds.
  const auto started = standin.wait_for_events("start", 1, std::chrono::seconds(10), "xdg-open");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["argv"], Json({fs::canonical(real).string()}));
}

TEST_F(AppUpkeepCommandsTest, TheSidecarLinksToTheManualCliOrTheDefaultOne) {
  const fs::path manual = standin.root() / "tools" / "vorrel-cli";
  standin.write_file("tools/vorrel-cli", "#!/bin/sh\n");
  // A blank path counts as none given, and no default CLI exists yet, so there is nothing to link
  // to. The check below shows that the refusal does not even create the bin folder.
  EXPECT_EQ(call("cli_repair_agent_sidecar", {{"vorrelPath", "  "}}).error(),
            "vorrel binary not found — install or locate CLI first");
  EXPECT_FALSE(fs::exists(bin()));

  const Json repaired = ok("cli_repair_agent_sidecar", {{"vorrelPath", manual.string()}});
  EXPECT_EQ(repaired["ok"], true);
  EXPECT_EQ(repaired["agentPath"], (bin() / "agent").string());
  // For a plain file the link holds the canonical path of the given CLI.
  EXPECT_EQ(fs::read_symlink(bin() / "agent"), fs::canonical(manual));

  // A default CLI that is itself a relative link gives the sidecar the same relative content,
  // replacing the link that stood there.
  fs::create_symlink("../../tools-elsewhere/vorrel", bin() / "vorrel");
  standin.write_file("tools-elsewhere/vorrel", "#!/bin/sh\n");
  fs::create_directories(standin.home() / "tools-elsewhere");
  fs::copy_file(standin.root() / "tools-elsewhere" / "vorrel",
                standin.home() / "tools-elsewhere" / "vorrel");
  auto settings = store::AppSettings::defaults();
  // A path starting with a tilde is taken literally and names no file, so the repair falls back to
  // the default CLI.
  settings.manual_cli_path = "~/not-expanded";
  ASSERT_TRUE(store::save_settings(settings));
  ok("cli_repair_agent_sidecar");
  EXPECT_EQ(fs::read_symlink(bin() / "agent"), "../../tools-elsewhere/vorrel");

  fs::remove(bin() / "agent");
  // A folder now stands where the link belongs, and a link cannot replace it, so the repair must
  // fail. Finding the prefix at position 0 checks only how the message starts, leaving the
  // system's own wording open.
  fs::create_directories(bin() / "agent");
  EXPECT_EQ(call("cli_repair_agent_sidecar").error().rfind("symlink agent → ", 0), 0u);
}

// A manual CLI that is a link kept by a package manager elsewhere ("bin/vorrel ->
// ../lib/…/vorrel"): the sidecar reaches the same program, whatever the link's content.
TEST_F(AppUpkeepCommandsTest, TheSidecarOfALinkElsewhereReachesTheSameProgram) {
  standin.write_file("pkg/lib/cli/vorrel.real", "#!/bin/sh\necho vorrel 9.9.9\n");
  const fs::path real = fs::canonical(standin.root() / "pkg" / "lib" / "cli" / "vorrel.real");
  fs::permissions(real, fs::perms(0755));
  // The three links lead to one program by a path through the parent folder, by a bare name in the
  // same folder, and by an absolute path. Copied unchanged into the sidecar's folder, the first
  // two would point somewhere else.
  struct Case {
    std::string link;  // under the test's folder
    fs::path content;
  } cases[] = {
      {"pkg/bin/vorrel", "../lib/cli/vorrel.real"},
      {"pkg/lib/cli/vorrel", "vorrel.real"},
      {"pkg/abs/vorrel", real},
  };
  // The rounds share one sidecar, so from the second on each repair also has to replace the link
  // left by the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    const fs::path link = standin.root() / c.link;
    fs::create_directories(link.parent_path());
    fs::create_symlink(c.content, link);
    const Json repaired = ok("cli_repair_agent_sidecar", {{"vorrelPath", link.string()}});
    EXPECT_EQ(repaired["ok"], true);
    EXPECT_EQ(repaired["agentPath"], (bin() / "agent").string());
    std::error_code ec;
    // The resolved target is compared, not the link's text. With the error code a dangling link
    // gives an empty path and a readable failure instead of an exception.
    EXPECT_EQ(fs::canonical(bin() / "agent", ec), real) << fs::read_symlink(bin() / "agent");
  }
}

TEST_F(AppUpkeepCommandsTest, PickersAnswerNullWhenCancelledAndOnlyTheProfileIsGranted) {
  path_scope::reset_for_tests();  // grants are process-wide: earlier tests may have left some
  EXPECT_EQ(ok("pick_agent_profile"), nullptr);
  EXPECT_EQ(ok("pick_cli_binary"), nullptr);
  const fs::path profile = root().parent_path() / "picked" / "agent.md";
  write_file(profile, "x");
  std::vector<std::string> titles;
  // The picker refers to local variables and is installed for the whole process, so it must be
  // removed before this test returns.
  cli_upkeep::set_file_picker([&](const cli_upkeep::FileDialog& d) {
    titles.push_back(d.title);
    return std::optional<std::string>(profile.string());
  });
  EXPECT_EQ(ok("pick_cli_binary"), profile.string());
  // Choosing the CLI binary must leave no grant behind, which is why it is picked before the
  // profile.
  EXPECT_TRUE(path_scope::granted_paths().empty());
  EXPECT_EQ(ok("pick_agent_profile"), profile.string());
  cli_upkeep::set_file_picker(nullptr);
  // The grant holds the canonical path, while the command answers the path as it was picked.
  EXPECT_EQ(path_scope::granted_paths(), std::vector<fs::path>{fs::canonical(profile)});
  EXPECT_EQ(titles,
            (std::vector<std::string>{"Select Vorrel Build binary / 选择 Vorrel Build 可执行文件",
                                      "Select agent profile / 选择 Agent profile 文件"}));
  // Grants outlive the test, so the profile's is dropped for the tests that follow.
  path_scope::reset_for_tests();
}

TEST_F(AppUpkeepCommandsTest, WslStatusIsTheFixedRecordOfThisPlatform) {
  // The expected record is parsed, so the line break inside the raw string does not matter to the
  // comparison.
  EXPECT_EQ(ok("wsl_status"), Json::parse(R"({"available":false,"wslExe":null,"distros":[],
      "backendActive":false,"probe":null,"error":"WSL backend is only available on Windows"})"));
}

}  // namespace
}  // namespace vorrel::commands::maintenance_tests
