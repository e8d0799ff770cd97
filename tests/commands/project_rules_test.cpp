// The agent instruction files of a project: what is listed under which kind and in which order,
// and the starter AGENTS.md written once.
#include <gtest/gtest.h>

#include "commands/command_fixture.hpp"
#include "core/field_limits.hpp"
#include "projects/project_rules.hpp"
#include "support/file_size_limit.hpp"

namespace vorrel::commands::project_rules_tests {
namespace {

namespace fs = std::filesystem;

// Runs project_rules_list and project_rules_ensure_template on a project folder made for each test
// under root(), and compares the answers with what is on disk. Files are laid down with put, and
// listed reduces an answer to ordered pairs of path and kind. The template tests call the command
// more than once, because what it does depends on the file an earlier call or the test left there.
class ProjectRulesTest : public testing::CommandTest {
 protected:
  fs::path project;
  // The base class is set up first because the project folder is built from root().
  void SetUp() override {
    CommandTest::SetUp();
    project = root() / "proj";
    fs::create_directories(project);
  }
  // Creates the parent folders first, so a test can name a deeply nested file in one call. The
  // default text is a filler for tests that look only at names.
  void put(const std::string& relative, const std::string& text = "x") {
    fs::create_directories((project / relative).parent_path());
    write_file(project / relative, text);
  }
  std::vector<std::pair<std::string, std::string>> listed(const Json& answer) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : answer["rules"]) out.emplace_back(r["relativePath"], r["kind"]);
    return out;
  }
};

// The names CLAUDE.md and claude.md, and Agent.md and AGENTS.md, stand side by side in one folder,
// so this test needs a file system that tells upper from lower case.
TEST_F(ProjectRulesTest, KindsOrderAndTheAgentFolderWalk) {
  put("agent.md");
  put("AGENTS.md", "hello");
  put("CLAUDE.md");
  put("README.md");
  put(".vorrel/rules/style.md");
  put(".vorrel/rules/deep/more.md");
  put(".vorrel/rules.md");
  // An AGENTS.md inside the rules folder is listed once, as a rule, and not a second time as a
  // nested agent file.
  put(".vorrel/rules/AGENTS.md");
  put(".vorrel/team/AGENTS.md");
  put(".vorrel/Agent.md");
  // A Markdown file directly in .vorrel with any other name is not listed, and neither is the
  // top-level README.md.
  put(".vorrel/notes.md");
  put(".vorrel/a/b/c/d/e/f/AGENTS.md");    // six levels below .vorrel: read
  put(".vorrel/a/b/c/d/e/f/g/AGENTS.md");  // seven: not read
  fs::create_directories(root() / "elsewhere");
  write_file(root() / "elsewhere" / "AGENTS.md", "x");
  // Links below .vorrel are not followed: neither the AGENTS.md behind this linked folder nor the
  // linked AGENTS.md made next appears in the list.
  fs::create_directory_symlink(root() / "elsewhere", project / ".vorrel" / "linked");
  fs::create_symlink(project / "README.md", project / ".vorrel" / "AGENTS.md");
  fs::create_symlink(project / "README.md", project / "claude.md");  // a top-level link counts

  const Json got = ok("project_rules_list", {{"projectPath", "  " + project.string() + " "}});
  EXPECT_EQ(got["projectPath"], project.string());
  // Rows are grouped by kind, and inside a kind they stand in byte order of the path. Capitals
  // therefore come before small letters, and ".vorrel/rules.md" comes before
  // ".vorrel/rules/AGENTS.md" because a dot sorts before a slash.
  EXPECT_EQ(listed(got), (std::vector<std::pair<std::string, std::string>>{
                             {"AGENTS.md", "agents_md"},
                             {"agent.md", "agents_md"},
                             {"CLAUDE.md", "claude_md"},
                             {"claude.md", "claude_md"},
                             {".vorrel/rules.md", "vorrel_rules"},
                             {".vorrel/rules/AGENTS.md", "vorrel_rules"},
                             {".vorrel/rules/deep/more.md", "vorrel_rules"},
                             {".vorrel/rules/style.md", "vorrel_rules"},
                             {".vorrel/Agent.md", "nested_agents"},
                             {".vorrel/a/b/c/d/e/f/AGENTS.md", "nested_agents"},
                             {".vorrel/team/AGENTS.md", "nested_agents"},
                         }));
  const auto& first = got["rules"][0];
  EXPECT_EQ(first["absolutePath"], (project / "AGENTS.md").string());
  EXPECT_EQ(first["name"], "AGENTS.md");
  // The size is in bytes: "hello" was written to this file, the others hold one.
  EXPECT_EQ(first["size"], 5);
  // The bound tells milliseconds from seconds: a present-day time in seconds is about a thousand
  // times smaller and would fail.
  EXPECT_GT(first["mtimeMs"].get<std::uint64_t>(), 1'600'000'000'000u);
  EXPECT_EQ(got["hasAgentsMd"], true);
  EXPECT_EQ(got["preferredAgentsPath"], "AGENTS.md");
  // The answer keeps its keys in the order they were written; sorted by name, hasAgentsMd would
  // come first.
  EXPECT_EQ(Json(got.items().begin().key()), "projectPath");
}

TEST_F(ProjectRulesTest, AgentFileIsPreferredOverAgentsAndNoRulesAnswersTheDefault) {
  const Json none = ok("project_rules_list", {{"projectPath", project.string()}});
  EXPECT_TRUE(none["rules"].empty());
  EXPECT_EQ(none["hasAgentsMd"], false);
  // With no file present the answer still names a path, the one the template would be written to,
  // so hasAgentsMd is what tells whether it exists.
  EXPECT_EQ(none["preferredAgentsPath"], "AGENTS.md");
  put("AGENTS.md");
  // Both spellings now exist, and the one without the S wins.
  put("AGENT.md");
  EXPECT_EQ(ok("project_rules_list", {{"projectPath", project.string()}})["preferredAgentsPath"],
            "AGENT.md");

  struct Case {
    std::string path, error;
  } cases[] = {
      {"   ", "empty project path"},
      // The path is quoted as every error quotes one (shortened when the temporary folder
      // makes it long).
      {(root() / "missing").string(),
       "project path is not a directory: " + core::limits::quoted((root() / "missing").string())},
      {(project / "AGENTS.md").string(),
       "project path is not a directory: " +
           core::limits::quoted((project / "AGENTS.md").string())},
  };
  for (const auto& c : cases) {
    // Both commands check the path alike. A path of spaces is empty after trimming, and a file is
    // refused just as a missing folder is.
    for (const char* command : {"project_rules_list", "project_rules_ensure_template"}) {
      auto got = call(command, {{"projectPath", c.path}});
      ASSERT_FALSE(got) << command;
      EXPECT_EQ(got.error(), c.error);
    }
  }
  EXPECT_FALSE(call("project_rules_list", Json::object()));
}

TEST_F(ProjectRulesTest, TheTemplateIsWrittenOnceAndNeverOverAnExistingAgentsFile) {
  const Json created = ok("project_rules_ensure_template", {{"projectPath", project.string()}});
  // Comparing the dumped text checks the order of the keys as well as their values.
  EXPECT_EQ(created.dump(), Json({{"projectPath", project.string()},
                                  {"relativePath", "AGENTS.md"},
                                  {"absolutePath", (project / "AGENTS.md").string()},
                                  {"created", true},
                                  {"alreadyExisted", false}})
                                .dump());
  EXPECT_EQ(read_file(project / "AGENTS.md"), std::string(project_rules::kAgentsTemplate));
  // Pins the template's length in bytes, so a change to its text has to be made here too. The test
  // with the size limit needs it to stay above 100.
  EXPECT_EQ(project_rules::kAgentsTemplate.size(), 334u);
  write_file(project / "AGENTS.md", "mine");
  const Json again = ok("project_rules_ensure_template", {{"projectPath", project.string()}});
  EXPECT_EQ(again["created"], false);
  EXPECT_EQ(again["alreadyExisted"], true);
  EXPECT_EQ(read_file(project / "AGENTS.md"), "mine");

  // An agent.md of another spelling is the answer; a folder named AGENTS.md blocks the write.
  const auto other = root() / "other";
  // A folder takes the place of the file. The command reports that it already existed and leaves
  // it a folder.
  fs::create_directories(other / "AGENTS.md");
  const Json folder = ok("project_rules_ensure_template", {{"projectPath", other.string()}});
  EXPECT_EQ(folder["alreadyExisted"], true);
  EXPECT_TRUE(fs::is_directory(other / "AGENTS.md"));
  const auto third = root() / "third";
  fs::create_directories(third);
  write_file(third / "agent.md", "x");
  EXPECT_EQ(ok("project_rules_ensure_template", {{"projectPath", third.string()}})["relativePath"],
            "agent.md");
  EXPECT_FALSE(fs::exists(third / "AGENTS.md"));
}

// A disk that fills up while the template is written leaves no cut AGENTS.md behind: the next
// call would take that for the user's own file and never write the template whole.
TEST_F(ProjectRulesTest, ATemplateCutShortIsNotLeftBehind) {
  {
    // 100 bytes is less than the template's 334, so the write starts but cannot finish. The inner
    // block ends the limit before the second call, which needs room for the whole text.
    vorrel::testing::FileSizeLimit full(100);
    const auto cut = call("project_rules_ensure_template", {{"projectPath", project.string()}});
    ASSERT_FALSE(cut);
    EXPECT_TRUE(cut.error().starts_with("write AGENTS.md: ")) << cut.error();
  }
  EXPECT_FALSE(fs::exists(project / "AGENTS.md"));
  // Reporting created, and not alreadyExisted, shows that the failed attempt left nothing in the
  // way.
  const Json created = ok("project_rules_ensure_template", {{"projectPath", project.string()}});
  EXPECT_EQ(created["created"], true);
  EXPECT_EQ(read_file(project / "AGENTS.md"), std::string(project_rules::kAgentsTemplate));
}

}  // namespace
}  // namespace vorrel::commands::project_rules_tests
