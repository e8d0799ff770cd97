// The skills panel's listing: the CLI's skills merged with the project folder's, the switches,
// and the external-skills switch mirrored into the agent's configuration.
#include "extensions/skills_listing.hpp"

#include <fstream>
#include <utility>

#include <gtest/gtest.h>

#include "extensions/skills_fixture.hpp"

namespace vorrel::extensions {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Works in independent mode, where the agent's configuration belongs to the app and may be
// written, with one trusted project to hold skills.
class SkillsListTest : public testing::SkillsCommandTest {
 protected:
  void SetUp() override {
    SkillsCommandTest::SetUp();
    set_mode("independent");
    project = standin.root() / "proj";
    add_project(project);
  }
  void project_skill(const std::string& folder, const std::string& text) {
    standin.write_file(fs::path("proj/.vorrel/skills") / folder / "SKILL.md", text);
  }
  fs::path agent_config() const { return standin.data_root() / "agent-home" / "config.toml"; }
  fs::path project;
};

TEST_F(SkillsListTest, CompatSwitchWritesBothTablesOnceAndNothingInSharedMode) {
  const auto state = ok("skills_compat_set", {{"enabled", false}});
  // Parsing the reply again makes the comparison ignore the order of its keys.
  EXPECT_EQ(json::parse(state.dump()),
            json::parse(R"({"appPref":false,"claudeSkills":false,"cursorSkills":false,
      "effective":false,"hiddenCount":0,"mode":"independent","writable":true,"path":")" +
                        agent_config().string() + R"(","fileExists":true})"));
  // Setting the same value twice must leave one copy of each table; the exact text below would
  // show a second one.
  ok("skills_compat_set", {{"enabled", false}});
  EXPECT_EQ(read_file(agent_config()),
            "[compat.claude]\nskills = false\n[compat.cursor]\nskills = false\n");

  // The stored mode is trimmed and compared in any letter case, so " Shared" counts as shared.
  set_mode(" Shared");
  const auto user_config = standin.home() / ".vorrel" / "config.toml";
  const auto shared = ok("skills_compat_set", {{"enabled", true}});
  EXPECT_EQ(shared["mode"], "shared");
  EXPECT_EQ(shared["writable"], false);
  EXPECT_EQ(shared["appPref"], true);
  // In shared mode the switch is read from the user's configuration, which does not exist here, so
  // it is null and not false.
  EXPECT_EQ(shared["claudeSkills"], nullptr);
  EXPECT_EQ(shared["path"], user_config.string());
  EXPECT_FALSE(fs::exists(user_config)) << "the user's own configuration is never written";
  // The choice is not lost in shared mode: it is kept in the app's own extensions.json even though
  // the agent's configuration is left alone.
  EXPECT_NE(
      read_file(standin.data_root() / "extensions.json").find("\"discoverExternalSkills\": true"),
      std::string::npos);
}

TEST_F(SkillsListTest, AConfigThatIsNotTextIsNeverReplaced) {
  // The byte 0xff is never valid UTF-8. Rewriting such a file could damage what the user has in
  // it, so the command refuses and the bytes must stay the same.
  standin.write_file("data/agent-home/config.toml", "model = \"\xff\"\n");
  const auto error = refusal("skills_compat_set", {{"enabled", false}});
  EXPECT_TRUE(error.starts_with("write config: ")) << error;
  EXPECT_EQ(read_file(agent_config()), "model = \"\xff\"\n");
}

// A folder where the agent's configuration should be (in either mode) holds no switches: the
// listing still answers, as for a missing file.
TEST_F(SkillsListTest, AnUnreadableConfigListsAsAMissingOne) {
  const std::pair<std::string, fs::path> cases[] = {
      {"independent", agent_config()},
      {"shared", standin.home() / ".vorrel" / "config.toml"},
  };
  for (const auto& [mode, config] : cases) {
    set_mode(mode);
    // Makes a folder at the path of the file itself, so the path exists but cannot be read as a
    // configuration.
    fs::create_directories(config);
    const auto list = ok("skills_list", {{"projectPath", project.string()}});
    EXPECT_EQ(list["discoverExternal"]["mode"], mode);
    EXPECT_EQ(list["discoverExternal"]["claudeSkills"], nullptr) << mode;
    // With no switch to read, external skills count as shown.
    EXPECT_EQ(list["discoverExternal"]["effective"], true) << mode;
    EXPECT_EQ(list["discoverExternal"]["fileExists"], false) << mode;
    fs::remove_all(config);
  }
}

TEST_F(SkillsListTest, ListingMergesHidesAndSwitches) {
  // The three skills of the CLI cover the cases to merge: one that the project also has, one from
  // a .claude folder, and one inside an installed plugin.
  standin.write_config(
      {{"vorrel",
        {{"inspect",
          {{"skills",
            {{{"name", "deploy"}, {"source", "user"}},
             {{"name", "claude-thing"}, {"path", "/h/.claude/skills/claude-thing"}},
             {{"name", "kit"}, {"path", "/h/.vorrel/installed-plugins/toolkit/skills/kit"}}}}}}}}});
  // Differs from the CLI's "deploy" only in its capital. The two are merged into one entry, which
  // takes the project's spelling, source and description.
  project_skill("Deploy", "---\nname: Deploy\ndescription: \"ship it\"\n---\nbody");
  // Begins with a UTF-8 byte order mark, which must not hide the opening fence. It has no name, so
  // the folder's name is used, and "No" counts as false in any letter case.
  project_skill("alpha", "\xEF\xBB\xBF---\nuser-invocable: No\n---\n");
  standin.write_file("data/extensions.json", R"({"mcp": {}, "skills": {"alpha": false}})");

  auto list = ok("skills_list", {{"projectPath", project.string()}});
  EXPECT_FALSE(list.contains("error")) << list.dump();
  std::vector<std::string> names;
  for (const auto& s : list["skills"]) names.push_back(s["name"]);
  // Sorted without regard to case: in plain byte order "Deploy" would come first.
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "claude-thing", "Deploy", "kit"}));
  EXPECT_EQ(list["skills"][0]["enabled"], false);
  EXPECT_EQ(list["skills"][0]["userInvocable"], false);
  EXPECT_EQ(list["skills"][2]["source"], "project") << "the project skill wins";
  EXPECT_EQ(list["skills"][2]["description"], "ship it");
  // The plugin's name is the folder that follows installed-plugins in the path.
  EXPECT_EQ(list["skills"][3]["pluginName"], "toolkit");
  EXPECT_EQ(list["skillRoots"].size(), 3u);
  EXPECT_EQ(list["discoverExternal"]["hiddenCount"], 0);

  // Turning external skills off hides claude-thing, the one under .claude. The list drops from
  // four to three, and the hidden one is still counted.
  ok("skills_compat_set", {{"enabled", false}});
  list = ok("skills_list", {{"projectPath", project.string()}});
  EXPECT_EQ(list["skills"].size(), 3u);
  EXPECT_EQ(list["discoverExternal"]["hiddenCount"], 1);
  EXPECT_EQ(list["discoverExternal"]["effective"], false);
}

// A failed CLI costs only its own skills. The reply carries the error together with what was found
// in the project folder.
TEST_F(SkillsListTest, AFailedInspectionStillListsTheProjectSkills) {
  standin.write_config(
      {{"vorrel", {{"commands", {{{"words", {"inspect"}}, {"exit", 1}, {"stderr", "no auth"}}}}}}});
  // An empty SKILL.md is still a skill, named after its folder.
  project_skill("one", "");
  const auto list = ok("skills_list", {{"projectPath", project.string()}});
  EXPECT_EQ(list["error"], "no auth");
  ASSERT_EQ(list["skills"].size(), 1u);
  EXPECT_EQ(list["skills"][0]["name"], "one");
}

TEST_F(SkillsListTest, OnAnSshHostTheHostsSkillsAreListedWithoutRoots) {
  standin.write_config(
      {{"vorrel", {{"inspect", {{"skills", {{{"name", "deploy"}, {"source", "user"}}}}}}}}});
  project_skill("Deploy", "---\nname: Deploy\n---\n");
  project_skill("remote-only", "");
  // The alias is trimmed before use, since " box " works here.
  const auto list = ok("skills_list", {{"projectPath", project.string()}, {"sshAlias", " box "}});
  EXPECT_FALSE(list.contains("error")) << list.dump();
  EXPECT_EQ(list["skillRoots"], json::array());
  ASSERT_EQ(list["skills"].size(), 2u) << list.dump();
  EXPECT_EQ(list["skills"][0]["name"], "Deploy");
  EXPECT_EQ(list["skills"][0]["source"], "project") << "the host's project skill wins";
  EXPECT_EQ(list["skills"][1]["name"], "remote-only");
  // Two ssh runs serve the whole listing, so an added round trip to the host would show here.
  EXPECT_EQ(standin.events("ssh", "ssh").size(), 2u);

  // Clears the runs recorded above, so the last check sees only the second call.
  standin.clear_transcript();
  // ssh would read an argument that starts with a dash as an option and not as a host. Such an
  // alias is refused before any ssh process is started, and the list stays empty.
  const auto bad =
      ok("skills_list", {{"projectPath", project.string()}, {"sshAlias", "-oProxyCommand=x"}});
  EXPECT_EQ(bad["error"], "invalid alias");
  EXPECT_EQ(bad["skills"], json::array());
  EXPECT_TRUE(standin.events("ssh", "ssh").empty()) << "no ssh run for a malformed alias";
}

TEST_F(SkillsListTest, AtMostFiveHundredProjectSkills) {
  // The loop includes 500 and so makes 501 skills, one more than the scan returns.
  for (int i = 0; i <= 500; ++i) project_skill("s" + std::to_string(i), "");
  EXPECT_EQ(scan_project_skills(project.string()).size(), 500u);
}

TEST(SkillFrontMatter, Table) {
  // Blanks around a fence are allowed, but other text after it means there is no front matter. An
  // empty name counts as none, and the last of two names wins. "2" is not a known false word, so
  // the skill stays invocable. A block without a closing fence is still read, while lines after a
  // closing fence are not.
  const struct {
    const char* text;
    std::optional<std::string> name;
    std::string description;
    bool invocable;
  } cases[] = {
      {"  ---  \nname: x\n---", "x", "", true},
      {"--- x\nname: x\n---", std::nullopt, "", true},
      {"---\nname: \"Quoted\"\ndescription: 'd'\n---", "Quoted", "d", true},
      {"---\nname:\n---", std::nullopt, "", true},
      {"---\r\nuser_invocable: 2\r\nname: a\r\nname: b\r\n---", "b", "", true},
      {"---\nuserInvocable: off\n# c: d\nplain\n", std::nullopt, "", false},
      {"---\n---\nname: after\n", std::nullopt, "", true},
  };
  for (const auto& c : cases) {
    const auto fm = parse_skill_front_matter(c.text);
    EXPECT_EQ(fm.name, c.name) << c.text;
    EXPECT_EQ(fm.description, c.description) << c.text;
    EXPECT_EQ(fm.user_invocable, c.invocable) << c.text;
  }
}

TEST(SkillsFromInspect, SourcesPathsAndPlugins) {
  // The skill with a blank name is dropped, so six entries give five and the later indexes move
  // down by one. A skill's own path wins over the path in its source, as "b" shows.
  const auto doc = json::parse(R"({"skills": [
      {"name": "a", "source": {"type": "user", "path": "/p/a"}},
      {"name": "b", "source": {"path": "/p/b"}, "path": "/own/b"},
      {"name": " ", "source": "x"},
      {"name": "c", "plugin": " ", "path": "C:\\u\\installed-plugins\\Kit\\skills\\c"},
      {"name": "d", "path": "/x/plugins/skills/d", "userInvocable": "no", "user_invocable": false},
      {"name": "e", "pluginName": " named "}
  ]})");
  const auto e = skills_from_inspect(doc);
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].source, "user");
  EXPECT_EQ(e[0].path, "/p/a");
  EXPECT_EQ(e[1].source, "unknown");
  EXPECT_EQ(e[1].path, "/own/b");
  // The blank plugin field is passed over, and the name is then taken from the path, which may use
  // backslashes.
  EXPECT_EQ(e[2].plugin_name, "Kit");
  // A folder called just "plugins" does not mark an installed plugin, so "d" has no plugin name.
  EXPECT_EQ(e[3].plugin_name, std::nullopt);
  EXPECT_TRUE(e[3].user_invocable) << "the first key present decides, and it is not a boolean";
  EXPECT_EQ(e[4].plugin_name, "named");
  EXPECT_TRUE(skills_from_inspect(json::array()).empty());
}

TEST(ParseTomlBool, Table) {
  // Quotes of either kind are dropped and the letter case is ignored, so a quoted word reads as a
  // boolean too.
  EXPECT_EQ(parse_toml_bool("\"TRUE\""), true);
  EXPECT_EQ(parse_toml_bool(" 'false' "), false);
  EXPECT_EQ(parse_toml_bool("True"), true);
  EXPECT_EQ(parse_toml_bool("yes"), std::nullopt);
  // A trailing comment is not cut off, so the value counts as neither true nor false. An
  // unreadable value gives nothing, which callers can tell apart from false.
  EXPECT_EQ(parse_toml_bool("false # note"), std::nullopt);
  EXPECT_EQ(parse_toml_bool(""), std::nullopt);
}

}  // namespace
}  // namespace vorrel::extensions
