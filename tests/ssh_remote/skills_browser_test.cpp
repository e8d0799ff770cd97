// The skills of a project on an SSH host: the CLI's inspection and the project folder listed
// over `ssh` with the fixed options, and every failure turned into the listing's error.
#include "ssh_remote/skills_browser.hpp"

#include <signal.h>

#include <fstream>

#include <gtest/gtest.h>

#include "ssh_remote/acp_run.hpp"
#include "ssh_remote/fs_sessions.hpp"
#include "support/standin_env.hpp"

namespace vorrel::ssh_remote::skills_browser {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets a fresh project folder and four scripted hosts: one with the CLI, one without it,
// one that stalls and one that refuses. The tests call list_remote_skills and then read the
// recorded ssh events to see what was really started.
class RemoteSkillsTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    project = standin.root() / "remote-proj";
    // The front matter's name differs from the folder name r1, so the tests can tell which of the
    // two the listing shows.
    standin.write_file("remote-proj/.vorrel/skills/r1/SKILL.md", "---\nname: Remote One\n---\n");
    // A skill in a dot folder: the listing must leave it out, which is why one project skill is
    // expected and not two.
    standin.write_file("remote-proj/.vorrel/skills/.hidden/SKILL.md", "");
    // The CLI is linked under this one host's home. Both homes share the same path setting, so the
    // home alone decides whether the CLI is found.
    fs::create_directories(host_home("withcli") / ".vorrel" / "bin");
    fs::create_symlink(vorrel::testing::standins_dir() / "vorrel",
                       host_home("withcli") / ".vorrel" / "bin" / "vorrel");
    const json host_path = "/usr/bin:/bin";
    standin.write_config(
        {{"vorrel", {{"inspect", {{"skills", {{{"name", "cli-skill"}, {"source", "user"}}}}}}}},
         {"ssh",
          {{"hosts",
            {{"withcli", {{"home", host_home("withcli").string()}, {"path", host_path}}},
             {"nocli", {{"home", host_home("nocli").string()}, {"path", host_path}}},
             {"hangs", {{"exit", 0}, {"delay", 30}}},
             {"refused", {{"exit", 255}, {"stderr", "Host key verification failed."}}}}}}}});
  }
  fs::path host_home(const std::string& alias) const { return standin.root() / "hosts" / alias; }
  std::vector<std::string> names(const extensions::SkillSources& s) const {
    std::vector<std::string> out;
    for (const auto& e : s.project) out.push_back(e.name);
    return out;
  }
  fs::path project;
};

TEST_F(RemoteSkillsTest, AHostWithTheCliListsItsInspectionAndTheProjectSkills) {
  const auto got = list_remote_skills("withcli", project.string());
  ASSERT_FALSE(got.error) << *got.error;
  ASSERT_TRUE(got.inspection);
  EXPECT_EQ((*got.inspection)["skills"][0]["name"], "cli-skill");
  EXPECT_EQ((*got.inspection)["projectRoot"], project.string()) << "the CLI ran in the project";
  EXPECT_EQ(names(got), std::vector<std::string>{"Remote One"});
  EXPECT_EQ(got.project[0].source, "project");
  EXPECT_EQ(got.project[0].path, (project / ".vorrel/skills/r1/SKILL.md").string());
  const auto runs = standin.events("ssh", "ssh");
  // One run for the inspection and one for the folder listing; both must carry the fixed options
  // checked below.
  ASSERT_EQ(runs.size(), 2u);
  for (const auto& run : runs) {
    EXPECT_EQ(run["alias"], "withcli");
    EXPECT_EQ(run["ssh_config"]["batchmode"], "yes");
    EXPECT_EQ(run["ssh_config"]["stricthostkeychecking"], "yes");
    EXPECT_EQ(run["ssh_config"]["passwordauthentication"], "no");
  }
}

TEST_F(RemoteSkillsTest, FailuresBecomeTheError) {
  // The two steps fail apart: without the CLI the project skill is still listed beside the error,
  // while a refused connection yields no skills at all.
  const struct {
    const char* alias;
    std::string error;
    std::size_t project_skills;
  } cases[] = {
      {"nocli", "Vorrel Build CLI not found on the remote host", 1},
      {"refused", acp_run::classify_ssh_error("Host key verification failed.").message, 0},
  };
  for (const auto& c : cases) {
    const auto got = list_remote_skills(c.alias, project.string());
    EXPECT_EQ(got.error, c.error) << c.alias;
    EXPECT_EQ(got.project.size(), c.project_skills) << c.alias;
  }
  EXPECT_EQ(acp_run::classify_ssh_error("Host key verification failed.").kind,
            acp_run::SshErrorKind::HostKey);
}

TEST_F(RemoteSkillsTest, MalformedAliasesRunNothing) {
  // In turn: an option in disguise, a space, a leading dot, one character too many, and a shell
  // separator.
  for (const std::string& alias :
       std::vector<std::string>{"-oProxyCommand=x", "a b", ".dot", std::string(256, 'a'), "x;rm"}) {
    const auto got = list_remote_skills(alias, project.string());
    EXPECT_EQ(got.error, "invalid alias") << alias;
  }
  EXPECT_TRUE(standin.events("ssh", "ssh").empty());
}

TEST_F(RemoteSkillsTest, AHangingHostTimesOutAndLeavesNoProcess) {
  // The host delays 30 seconds, so both one-second limits run out long before it would answer.
  const auto got =
      list_remote_skills("hangs", project.string(), {.inspect_secs = 1, .skills_secs = 1});
  EXPECT_EQ(got.error, "timeout");
  EXPECT_TRUE(got.project.empty());
  const auto runs = standin.events("ssh", "ssh");
  // A timed-out inspection does not spare the folder listing: both were started, so both must be
  // gone.
  ASSERT_EQ(runs.size(), 2u);
  for (const auto& run : runs)
    EXPECT_NE(::kill(run["pid"].get<pid_t>(), 0), 0) << "killed and reaped";
}

TEST(RemoteInspectOutput, Parsing) {
  EXPECT_EQ(parse_remote_inspect("noise").error(), "remote inspect failed");
  // The status word is trimmed before it is compared.
  EXPECT_EQ(parse_remote_inspect("x\nVORREL_APP_INSPECT\n  missing \n").error(),
            "Vorrel Build CLI not found on the remote host");
  EXPECT_EQ(parse_remote_inspect("VORREL_APP_INSPECT\nOK\nnot json").error(),
            "Failed to parse vorrel inspect JSON");
  // The brace inside the string must not end the object, and the text around the object is
  // dropped.
  EXPECT_EQ(parse_remote_inspect("VORREL_APP_INSPECT\nOK\nwarn {\"a\": \"}\"} tail\n").value(),
            json({{"a", "}"}}));
  EXPECT_EQ(fs_sessions::marker_json("VORREL_APP_SKILLS\n  [1]\nmore", "VORREL_APP_SKILLS"),
            json({1}));
  // The array is cut off, so there is no value rather than a partial one.
  EXPECT_EQ(fs_sessions::marker_json("VORREL_APP_SKILLS\n[1", "VORREL_APP_SKILLS"), std::nullopt);
}

TEST(RemoteScripts, QuotingKeepsPathsIntact) {
  // The trailing slashes go before the skills folder is appended, and the apostrophe becomes '\''
  // (close, escaped quote, reopen).
  const auto command = shell_quote_root("/srv/it's//");
  EXPECT_TRUE(command.starts_with(
      "export VORREL_APP_SKILLS_ROOT='/srv/it'\\''s/.vorrel/skills'\npython3 -c '"))
      << command;
  // A real shell runs the script: a quote left open by the apostrophe would be a syntax error, and
  // the marker would not be printed.
  const auto run = vorrel::testing::run_command({"/bin/sh", "-c", inspect_script("~/it's") + "\n"});
  EXPECT_NE(run.out.find("VORREL_APP_INSPECT"), std::string::npos);
}

TEST(SkillVisible, ClaudeAndCursorSkillsFollowTheirSwitches) {
  const extensions::CompatFlags on{}, off{.app_pref = false};
  const extensions::CompatFlags cursor_off{.app_pref = true, .cursor_skills = false};
  // The source is matched despite its leading space and capital, the path despite backslashes and
  // case. Cursor's commands folder counts as skills, but "skillsets" must not match as a mere
  // prefix of "skills".
  const struct {
    const char* source;
    std::optional<std::string> path;
    bool on, off, cursor_off;
  } cases[] = {
      {" Claude-user", std::nullopt, true, false, true},
      {"user", "C:\\Users\\u\\.CLAUDE\\skills\\x", true, false, true},
      {"user", "/h/.cursor/commands", true, false, false},
      {"user", "/h/.cursor/skillsets/x", true, true, true},
      {"project", std::nullopt, true, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(skill_visible(c.source, c.path, on), c.on) << c.source << c.path.value_or("");
    // With app_pref off, the Claude and the Cursor entries are both hidden; the others stay.
    EXPECT_EQ(skill_visible(c.source, c.path, off), c.off) << c.source << c.path.value_or("");
    EXPECT_EQ(skill_visible(c.source, c.path, cursor_off), c.cursor_off) << c.source;
  }
}

}  // namespace
}  // namespace vorrel::ssh_remote::skills_browser
