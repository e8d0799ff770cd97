// Workflow and custom agent files: the name rules, the templates, the listing and the creation
// with its refusals.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "agent_options/agent_files.hpp"
#include "agent_options/agents_listing.hpp"
#include "agent_options/workflows.hpp"
#include "core/text.hpp"
#include "settings/file.hpp"
#include "support/standin_env.hpp"

namespace vorrel::agent_workflows {
namespace {

namespace fs = std::filesystem;
using commands::Json;

// An answer as the page receives it.
template <class R>
Json as_json(const R& record) {
  return core::records::to_json<Json>(record);
}
// Partial ordering picks this overload for a std::expected, so a refusal keeps its text unchanged
// and a held record goes through the plain conversion above.
template <class R>
std::expected<Json, std::string> as_json(const std::expected<R, std::string>& answer) {
  if (!answer) return std::unexpected(answer.error());
  return as_json(*answer);
}

struct WorkflowFilesTest : testing::StandinTest {
  // Loads the saved settings, changes the one field and saves them again, so the other settings
  // keep their values. A failed ASSERT_TRUE leaves this helper only; the calling test goes on,
  // marked as failed.
  void mode(const char* m) {
    auto s = store::load_settings();
    s.session_data_mode = m;
    ASSERT_TRUE(store::save_settings(s));
  }
  void touch(const fs::path& p) {
    // An ofstream does not create missing folders, so the parents have to exist first.
    fs::create_directories(p.parent_path());
    // The stream is a temporary, closed at the end of the statement, so the byte is on file before
    // the next call looks for it.
    std::ofstream(p) << "x";
  }
  // Copies each line into its own string, so the result outlives the local text. A file that
  // cannot be opened reads as empty text, which is why callers check the number of lines before
  // they index.
  static std::vector<std::string> lines(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream b;
    b << in.rdbuf();
    const auto text = b.str();
    std::vector<std::string> out;
    for (auto l : core::text::split_lines(text)) out.emplace_back(l);
    return out;
  }
  fs::path user_dir() const { return standin.home() / ".vorrel" / "workflows"; }
};

TEST_F(WorkflowFilesTest, WorkflowNamesBecomeSlugsOrAreRefused) {
  // Runs of the same separator shrink to one and a space turns into a hyphen: "a - b" gives "a-b".
  // A hyphen next to an underscore stays, so "a _b" gives "a-_b". A dot inside the name becomes a
  // hyphen, but a final ".rhai" is dropped in any case of letters. The last row holds the longest
  // accepted name, 96 characters.
  const std::pair<std::string, std::string> made[] = {{"My Flow!", "My-Flow"},
                                                      {"a__b", "a_b"},
                                                      {"a - b", "a-b"},
                                                      {"a _b", "a-_b"},
                                                      {"release.notes", "release-notes"},
                                                      {"Deploy.RHAI", "Deploy"},
                                                      {std::string(96, 'a'), std::string(96, 'a')}};
  for (const auto& [name, slug] : made) {
    auto r = slugify_workflow_name(name);
    // The streamed part runs only when the assertion fails, so error() is read only when there is
    // one.
    ASSERT_TRUE(r) << name << ": " << r.error();
    EXPECT_EQ(*r, slug);
  }
  // The reserved name is compared after clean-up and without regard to case: "README.rhai" loses
  // its suffix and "readme-" its hyphen, and both end up as the reserved word. ".rhai" has nothing
  // left once the suffix is gone, and 97 characters is one over the limit.
  const std::pair<std::string, std::string> refused[] = {
      {"../x", "invalid workflow name"},
      {"a/b", "invalid workflow name"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "invalid workflow name"},
      {"_x", "invalid workflow name"},
      {std::string(97, 'a'), "invalid workflow name"},
      {"  ", "invalid workflow name"},
      {".rhai", "invalid workflow name"},
      {"README.rhai", "reserved workflow name"},
      {"readme-", "reserved workflow name"}};
  for (const auto& [name, error] : refused) {
    auto r = slugify_workflow_name(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), error) << name;
  }
}

TEST_F(WorkflowFilesTest, CreationWritesTheTemplateAndRefusesWhatItMustNot) {
  mode("independent");
  // With no scope given the file goes to the user scope. Even in independent mode that is the
  // folder under the home, not the agent home, unlike the agent files tested below.
  auto made = as_json(create_workflow("Nightly Build", std::nullopt, std::nullopt, false));
  ASSERT_TRUE(made) << made.error();
  const auto path = user_dir() / "Nightly-Build.rhai";
  // The whole object is compared, so an extra or missing key fails too. The parentheses keep the
  // macro from splitting the braces at their commas.
  EXPECT_EQ(*made, (Json{{"name", "Nightly-Build"},
                         {"path", path.string()},
                         {"scope", "user"},
                         {"created", true},
                         {"overwritten", false}}));
  const auto text = lines(path);
  ASSERT_EQ(text.size(), 14u);
  EXPECT_EQ(text[0], "// Workflow scaffold: Nightly-Build");
  EXPECT_EQ(text[6], "    name: \"Nightly-Build\",");
  EXPECT_EQ(text[13], "complete(#{ summary: \"template scaffold\", name: meta.name });");

  // Naming the scope "user" must meet the file made without a scope, which shows that both lead to
  // the same path.
  auto again = as_json(create_workflow("Nightly Build", "user", std::nullopt, false));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            "workflow already exists: " + path.string() + " (pass force to overwrite)");
  // The blanks around the scope are ignored. With force the answer flips both flags: `created` is
  // false because the file was already there.
  auto forced = as_json(create_workflow("Nightly Build", " user ", std::nullopt, true));
  ASSERT_TRUE(forced);
  EXPECT_EQ((*forced)["created"], false);
  EXPECT_EQ((*forced)["overwritten"], true);

  const auto project = standin.root() / "app";
  auto in_project = as_json(create_workflow("x", " PROJECT ", project.string(), false));
  ASSERT_TRUE(in_project) << in_project.error();
  EXPECT_TRUE(fs::exists(project / ".vorrel" / "workflows" / "x.rhai"));
  // A path that climbs out, written inside the test's own folder, so that a refusal that broke
  // would write there and nowhere else.
  const auto climbing = (standin.root() / "work" / ".." / "etc").string();
  // A blank project path counts as none. The climbing path still holds its "..", since joining
  // paths does not normalize them, and it is refused for that. An unknown scope is reported as
  // such even though the project path is missing as well.
  const std::tuple<std::optional<std::string>, std::optional<std::string>, std::string> refused[] =
      {{"project", std::nullopt, "project path required for project scope"},
       {"project", "  ", "project path required for project scope"},
       {"project", climbing, "invalid project path"},
       {"team", std::nullopt, "unknown workflow scope: team"}};
  for (const auto& [scope, project_path, error] : refused) {
    auto r = as_json(create_workflow("y", scope, project_path, false));
    ASSERT_FALSE(r) << error;
    EXPECT_EQ(r.error(), error);
  }
}

TEST_F(WorkflowFilesTest, TheListingMergesTheFoldersAndHidesRepeatedNames) {
  mode("independent");
  const auto project = standin.root() / "proj";
  const auto dir = project / ".vorrel" / "workflows";
  for (const char* name : {"a.rhai", "README.rhai", ".hidden.rhai", "notes.txt", "shared.rhai"})
    touch(dir / name);
  // A folder whose name ends like a workflow's must not be listed.
  fs::create_directories(dir / "b.rhai");
  // Differs from the project's "shared" only in case, so it must be hidden by it; in the same way
  // "Mine" in the agent home gives way to the user's "mine".
  touch(user_dir() / "SHARED.rhai");
  touch(user_dir() / "mine.rhai");
  const auto agent_home = standin.data_root() / "agent-home" / "workflows";
  touch(agent_home / "Mine.rhai");
  touch(agent_home / "home-only.rhai");

  const auto listing = as_json(list_workflows(project.string(), "independent"));
  std::vector<std::string> seen;
  for (const auto& w : listing["workflows"])
    seen.push_back(w["scope"].get<std::string>() + ":" + w["name"].get<std::string>());
  // Order counts here: project first, then user, then agent home. Five of the names written above
  // are missing from the result because they are a readme, hidden, of another type or repeated.
  EXPECT_EQ(seen, (std::vector<std::string>{"project:a", "project:shared", "user:mine",
                                            "agent_home:home-only"}));
  EXPECT_EQ(listing["projectDir"], dir.string());
  EXPECT_EQ(listing["agentHomeDir"], agent_home.string());
  EXPECT_EQ(listing["createWorkflowSkill"],
            (standin.home() / ".vorrel/bundled/skills/create-workflow/SKILL.md").string());

  // The saved mode is still independent, so the argument decides: the agent home is reported as
  // null and its two files stay out.
  const auto shared = as_json(list_workflows(std::nullopt, "shared"));
  EXPECT_EQ(shared["projectDir"], nullptr);
  EXPECT_EQ(shared["agentHomeDir"], nullptr);
  // With the user folder gone the listing must still give an empty array, not null or an error.
  fs::remove_all(user_dir());
  EXPECT_EQ(as_json(list_workflows(std::nullopt, "shared"))["workflows"], Json::array());
}

}  // namespace
}  // namespace vorrel::agent_workflows

namespace vorrel::agents_catalog {
namespace {

namespace fs = std::filesystem;
using agent_workflows::as_json;
using commands::Json;
using WorkflowFilesTest = agent_workflows::WorkflowFilesTest;

// GoogleTest wants one fixture class for all tests of a suite name. The alias above keeps this the
// same class as in the workflow tests, where a second struct of that name would fail.
TEST_F(WorkflowFilesTest, AgentNamesBecomeSlugsOrAreRefused) {
  // Agent names are cleaned less than workflow names: the dot stays, and "a - b" gives "a--b"
  // where a workflow would get "a-b". The limit is 64 characters.
  const std::pair<std::string, std::string> made[] = {{"Code Reviewer", "Code-Reviewer"},
                                                      {"docs.writer", "docs.writer"},
                                                      {"a - b", "a--b"},
                                                      {std::string(64, 'a'), std::string(64, 'a')}};
  for (const auto& [name, slug] : made) {
    auto r = slugify_agent_name(name);
    ASSERT_TRUE(r) << name << ": " << r.error();
    EXPECT_EQ(*r, slug);
  }
  const std::string chars = "agent name may only contain letters, digits, '.', '_' and '-'";
  // Each kind of refusal has its own text. A leading hyphen gets the message about characters
  // although hyphens are allowed further in, and both kinds of slash count as separators.
  const std::pair<std::string, std::string> refused[] = {
      {" ", "agent name is required"},
      {"..", "invalid agent name"},
      {std::string(65, 'a'), "agent name too long (max 64)"},
      {"a/b", "agent name must not contain path separators"},
      {"a\\b", "agent name must not contain path separators"},
      {"-x", chars},
      {"h\xC3\xA9llo", chars},
      {"ReadMe", "reserved agent name"}};
  for (const auto& [name, error] : refused) {
    auto r = slugify_agent_name(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), error) << name;
  }
}

TEST_F(WorkflowFilesTest, AgentFilesAreWrittenIntoTheAgentHomeOfTheMode) {
  mode("shared");
  auto made =
      as_json(scaffold_agent("Code Reviewer", std::nullopt, std::nullopt, false, std::nullopt));
  ASSERT_TRUE(made) << made.error();
  const auto path = standin.home() / ".vorrel" / "agents" / "Code-Reviewer.md";
  EXPECT_EQ(*made, (Json{{"name", "Code-Reviewer"},
                         {"path", path.string()},
                         {"scope", "user"},
                         {"created", true},
                         {"overwritten", false}}));
  const auto text = lines(path);
  ASSERT_EQ(text.size(), 36u);
  EXPECT_EQ(text[1], "name: Code-Reviewer");
  EXPECT_EQ(text[3],
            "  Custom agent definition for `Code-Reviewer`. Edit when to use it and preferred "
            "tools \xE2\x80\x94 do not put secrets here.");
  EXPECT_EQ(text[8], "You are the **Code-Reviewer** agent.");
  EXPECT_EQ(text[35], "- Do not expand search outside the workspace unless asked.");

  auto again =
      as_json(scaffold_agent("Code Reviewer", std::nullopt, std::nullopt, false, std::nullopt));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "agent already exists: " + path.string() + " (pass force to overwrite)");
  // An empty scope means user. The description's line break and runs of blanks become single
  // spaces, so it fits on the one indented line checked below.
  auto forced = as_json(
      scaffold_agent("Code Reviewer", "", std::nullopt, true, "Reviews\n  pull   requests"));
  ASSERT_TRUE(forced);
  EXPECT_EQ((*forced)["overwritten"], true);
  ASSERT_GE(lines(path).size(), 4u);
  EXPECT_EQ(lines(path)[3], "  Reviews pull requests");

  // No mode is passed to the scaffold, so the saved setting alone moves the user scope from the
  // home to the agent home.
  mode("independent");
  auto own = as_json(scaffold_agent("x", "user", std::nullopt, false, std::nullopt));
  ASSERT_TRUE(own);
  EXPECT_EQ((*own)["path"], (standin.data_root() / "agent-home" / "agents" / "x.md").string());
  EXPECT_EQ(agent_name_from_file((*own)["path"].get<std::string>()), "x");
  auto no_project = as_json(scaffold_agent("x", "project", std::nullopt, false, std::nullopt));
  ASSERT_FALSE(no_project);
  EXPECT_EQ(no_project.error(), "project path required for project scope");
  EXPECT_EQ(scaffold_agent("x", "team", std::nullopt, false, std::nullopt).error(),
            "unknown agent scope: team");
}

TEST_F(WorkflowFilesTest, AgentFileNamesNameAgents) {
  // The name alone decides, since none of these files is created: folders are dropped and the
  // extension may be in any case.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Reviewer.md", "Reviewer"}, {"planner.MARKDOWN", "planner"},
      {"Guide.markdown", "Guide"}, {"/a/b/x.md", "x"},
      {"README.md", std::nullopt}, {".draft.md", std::nullopt},
      {"notes.txt", std::nullopt}, {".md", std::nullopt}};
  for (const auto& [file, name] : cases) EXPECT_EQ(agent_name_from_file(file), name) << file;
}

TEST_F(WorkflowFilesTest, TheCatalogKeepsTheMostSpecificAgentOfEachName) {
  mode("independent");
  // Joins source and name, so one comparison covers order, origin and spelling.
  auto names = [](const Json& c) {
    std::vector<std::string> out;
    for (const auto& a : c["agents"])
      out.push_back(a["source"].get<std::string>() + ":" + a["name"].get<std::string>());
    return out;
  };
  // A blank project path counts as no project. Here the key is then left out, where the workflow
  // listing gives null.
  const auto empty = as_json(catalog(std::string("  "), "independent"));
  EXPECT_EQ(names(empty), (std::vector<std::string>{"builtin:explore", "builtin:general-purpose",
                                                    "builtin:plan"}));
  EXPECT_FALSE(empty.contains("projectDir"));
  EXPECT_FALSE(empty["agents"][0].contains("path"));

  const auto vorrel = standin.home() / ".vorrel";
  const auto project = standin.root() / "proj";
  touch(project / ".vorrel" / "agents" / "Explore.markdown");
  touch(project / ".vorrel" / "agents" / "beta.md");
  touch(vorrel / "agents" / "review.md");
  touch(vorrel / "agents" / "a.md");
  touch(vorrel / "bundled" / "agents" / "Review.md");
  touch(vorrel / "agents" / "README.md");
  fs::create_directories(vorrel / "agents" / "x.md");
  const auto home_agents = standin.data_root() / "agent-home" / "agents";
  touch(home_agents / "a.md");
  touch(home_agents / "Zed.md");
  const auto full = as_json(catalog(project.string(), "independent"));
  // Sorted by name across all sources without regard to case; a plain byte order would put
  // "Explore" and "Zed" first. The project's "Explore" replaces the built-in "explore".
  EXPECT_EQ(names(full), (std::vector<std::string>{"user:a", "project:beta", "project:Explore",
                                                   "builtin:general-purpose", "builtin:plan",
                                                   "user:review", "user:Zed"}));
  // Agents from the agent home are also labelled "user", so only the path tells which of the two
  // "a" files won.
  EXPECT_EQ(full["agents"][0]["path"], (vorrel / "agents" / "a.md").string());
}

TEST_F(WorkflowFilesTest, TheListingReadsEachAgentsDescription) {
  // For a block value the first indented line that is not blank is taken, so "more" is dropped.
  // Quotes are removed and inner blanks reduced to one. Front matter that is never closed gives no
  // description.
  const std::pair<const char*, std::optional<std::string>> heads[] = {
      {"---\nname: x\ndescription: >\n\n  Reviews code\n  more\n---\n", "Reviews code"},
      {"---\ndescription: \"quoted   words\"\n---\n", "quoted words"},
      {"---\ndescription: |\nnot indented\n---\n", std::nullopt},
      {"---\ndescription:\n---\n", std::nullopt},
      {"---\ndescription: never closed\n", std::nullopt},
      {"no front matter", std::nullopt}};
  for (const auto& [head, description] : heads)
    EXPECT_EQ(front_matter_description(head), description) << head;

  mode("shared");
  auto made =
      as_json(scaffold_agent("Code Reviewer", std::nullopt, std::nullopt, false, "Reviews PRs"));
  ASSERT_TRUE(made);
  touch(standin.home() / ".vorrel" / "personas" / "calm.toml");
  const auto listing = as_json(list_agents(std::nullopt, "shared"));
  // Unlike the catalog, this listing has no built-in agents, so the scaffolded one stands alone.
  ASSERT_EQ(listing["agents"].size(), 1u);
  EXPECT_EQ(listing["agents"][0]["description"], "Reviews PRs");
  EXPECT_EQ(listing["personas"][0]["name"], "calm");
  EXPECT_EQ(listing["projectAgentsDir"], nullptr);
}

}  // namespace
}  // namespace vorrel::agents_catalog
