// The skill roots, the allow-list of editable `SKILL.md` files, and creating, reading and saving
// skills from the page.
#include "extensions/skill_files.hpp"

#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "extensions/skill_roots.hpp"
#include "extensions/skills_fixture.hpp"

namespace vorrel::skill_edit {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Works in independent mode with one trusted project, which gives three possible roots: the
// user's, the app's own under the data root, and the project's.
class SkillEditTest : public extensions::testing::SkillsCommandTest {
 protected:
  // The base SetUp fills the command table, so without it the calls to ok and refusal would have
  // no skills commands to run.
  void SetUp() override {
    SkillsCommandTest::SetUp();
    set_mode("independent");
    project = standin.root() / "proj";
    add_project(project);
  }
  fs::path user_root() const { return standin.home() / ".vorrel" / "skills"; }
  fs::path app_root() const { return standin.data_root() / "agent-home" / "skills"; }
  // Puts a skill on disk without going through the commands. Binary mode keeps the bytes exact for
  // the size and encoding tests, and the temporary stream closes at the end of its statement, so
  // the file is complete when the path is returned.
  fs::path write_skill(const fs::path& root, const std::string& name, const std::string& text) {
    fs::create_directories(root / name);
    std::ofstream(root / name / "SKILL.md", std::ios::binary) << text;
    return root / name / "SKILL.md";
  }
  fs::path project;
};

// A project path that does not qualify is left out without an error: the answer is then just the
// two fixed roots.
TEST_F(SkillEditTest, RootsTakeOnlyATrustedAbsoluteProject) {
  // The order counts too: the user root first, then the app root, and a project root after them.
  const json two = {user_root().string(), app_root().string()};
  EXPECT_EQ(ok("skill_roots"), two);
  EXPECT_EQ(ok("skill_roots", {{"projectPath", "   "}}), two);
  EXPECT_EQ(ok("skill_roots", {{"projectPath", (standin.root() / "unknown").string()}}), two);
  EXPECT_EQ(ok("skill_roots", {{"projectPath", "proj"}}), two) << "relative";
  add_project(standin.root() / "untrusted", false);
  EXPECT_EQ(ok("skill_roots", {{"projectPath", (standin.root() / "untrusted").string()}}), two);
  // With the home folder as a trusted project, its root would be home/.vorrel/skills, the same
  // folder as user_root().
  add_project(standin.home());
  EXPECT_EQ(ok("skill_roots", {{"projectPath", standin.home().string()}}), two)
      << "the home folder's project root is the user root, listed once";
  const auto three = ok("skill_roots", {{"projectPath", "  " + project.string() + "  "}});
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[2], (project / ".vorrel" / "skills").string());
}

// Each refused path breaks one rule, and the exact error shows which check caught it.
TEST_F(SkillEditTest, TheAllowListRefusesEverythingButSkillMdTwoLevelsBelowARoot) {
  const auto roots = allowed_skill_roots(project.string());
  fs::create_directories(standin.root() / "outside" / "x");
  std::ofstream(standin.root() / "outside" / "x" / "SKILL.md") << "x";
  // Both links look like a SKILL.md two levels below the user root but lead to a file outside it,
  // one through the file and one through its folder. They are refused only if links are resolved
  // before the place is compared with the roots.
  fs::create_directories(user_root() / "linked");
  fs::create_symlink(standin.root() / "outside" / "x" / "SKILL.md",
                     user_root() / "linked" / "SKILL.md");
  fs::create_directory_symlink(standin.root() / "outside" / "x", user_root() / "folderlink");
  // The path with ".." would come down to b/SKILL.md, an allowed place, and is still refused, so
  // the check looks at the path as written and not just at its result. The last path has the right
  // shape, but its project is not among the roots passed in.
  const struct {
    fs::path path;
    const char* error;
  } cases[] = {
      {user_root() / "a" / "b" / "SKILL.md", "path not allowed: outside known skills roots"},
      {user_root() / "SKILL.md", "path not allowed: outside known skills roots"},
      {user_root() / "a" / "README.md", "path not allowed: only SKILL.md may be edited"},
      {user_root() / "Bundled" / "SKILL.md", "path not allowed: bundled skills are read-only"},
      {user_root() / "a" / ".." / "b" / "SKILL.md", "path not allowed: traversal"},
      {user_root() / "linked" / "SKILL.md", "path not allowed: outside known skills roots"},
      {user_root() / "folderlink" / "SKILL.md", "path not allowed: outside known skills roots"},
      {standin.root() / "other" / ".vorrel" / "skills" / "a" / "SKILL.md",
       "path not allowed: outside known skills roots"},
  };
  for (const auto& c : cases) {
    const auto got = validate_skill_md_path(c.path, roots);
    // Stops the test here on an accepted path, since there would be no error to read on the next
    // line.
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error(), c.error) << c.path;
  }
  // The file name matches in any letter case, and neither the file nor its folder has to exist
  // yet.
  const auto fresh = user_root() / "new" / "skill.MD";
  EXPECT_EQ(validate_skill_md_path(fresh, roots), fresh) << "a file to be created comes back as is";
  // A doubled slash does not count as a level, so the file is still two levels below the root.
  const auto doubled = fs::path(user_root().string() + "//a/SKILL.md");
  EXPECT_TRUE(validate_skill_md_path(doubled, roots));
  EXPECT_TRUE(validate_skill_md_path(project / ".vorrel" / "skills" / "p" / "SKILL.md", roots));

  // Blanks and the trailing slash go, and a path that does not end in the file name is taken as
  // the skill's folder. One that already ends in it, in any case, is kept unchanged.
  EXPECT_EQ(resolve_skill_md_path(" /r/s/ "), fs::path("/r/s/SKILL.md"));
  EXPECT_EQ(resolve_skill_md_path("/r/s/skill.MD"), fs::path("/r/s/skill.MD"));
  EXPECT_EQ(resolve_skill_md_path("./s").error(), "path not allowed: traversal");
  EXPECT_EQ(resolve_skill_md_path("  ").error(), "empty path");
  // The length of 4 is needed to keep the zero byte and the letter after it; a plain literal would
  // end at "/a".
  EXPECT_EQ(resolve_skill_md_path(std::string("/a\0b", 4)).error(), "invalid path");
}

TEST_F(SkillEditTest, CreateFromTheTemplate) {
  // The description is used twice. The front matter needs a single line, so all runs of blanks and
  // line breaks become one space and the quotes are escaped. The body keeps its paragraphs and
  // inner double spaces, with the four CRLF breaks reduced to one empty line.
  const auto made = ok("skill_create", {{"name", "My Cool Skill"},
                                        {"description", "Say \"hi\"\r\n\r\n\r\n\r\nthen  stop  "}});
  EXPECT_EQ(made["name"], "my-cool-skill");
  EXPECT_EQ(made["created"], true);
  EXPECT_EQ(made["alreadyExisted"], false);
  // Without a scope the skill goes to the app root, not to the user's own folder.
  EXPECT_EQ(made["root"], app_root().string());
  const auto path = made["path"].get<std::string>();
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(
      text.starts_with("---\nname: my-cool-skill\ndescription: Say \\\"hi\\\" then stop\n---\n\n# "
                       "My Cool Skill\n\nSay \"hi\"\n\nthen  stop\n\n## Steps\n"))
      << text;
  EXPECT_TRUE(text.ends_with("\n3. Summarize what you did and any follow-ups.\n")) << text;
  for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
    EXPECT_EQ(e.path().filename(), "SKILL.md") << "no temporary file is left";

  // "my_cool skill" sanitizes to my-cool-skill as well, so this meets the file just overwritten.
  // An existing skill is reported as success and its text is left alone.
  std::ofstream(path) << "mine";
  const auto again = ok("skill_create", {{"name", "my_cool skill"}});
  EXPECT_EQ(again["alreadyExisted"], true);
  EXPECT_EQ(again["created"], false);
  std::ifstream kept(path);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "mine");
}

TEST_F(SkillEditTest, CreateRefusals) {
  // A folder sits where the file should go, so "taken" passes the name checks and fails only when
  // the file is made.
  fs::create_directories(app_root() / "taken" / "SKILL.md");
  // The length is judged after sanitizing, so "___" counts as too short although it has three
  // characters, while a blank name is reported as missing. "Project" gets as far as the missing
  // path, which shows that the scope is matched in any letter case.
  const struct {
    json args;
    std::string error;
  } cases[] = {
      {{{"name", "a"}}, "skill name too short (min 2 characters after sanitize)"},
      {{{"name", "___"}}, "skill name too short (min 2 characters after sanitize)"},
      {{{"name", "  "}}, "skill name is required"},
      {{{"name", std::string(65, 'x')}}, "skill name too long (max 64 characters)"},
      {{{"name", "Bundled"}}, "skill name is reserved"},
      {{{"name", "ok"}, {"scope", "team"}},
       "invalid skill scope 'team' (expected user or project)"},
      {{{"name", "ok"}, {"scope", "Project"}}, "project scope requires an active project path"},
      {{{"name", "ok"},
        {"scope", "project"},
        {"projectPath", (standin.root() / "unknown").string()}},
       "path not allowed: outside known skills roots"},
      {{{"name", "ok"}, {"scope", "project"}, {"projectPath", "rel/dir"}},
       "path not allowed: outside known skills roots"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal("skill_create", c.args), c.error) << c.args.dump();
  EXPECT_FALSE(fs::exists(standin.root() / "unknown" / ".vorrel"))
      << "nothing made outside the roots";
  EXPECT_TRUE(refusal("skill_create", {{"name", "taken"}}).starts_with("create SKILL.md: "));
  // Letters outside ASCII are not kept, and they leave no dash at the start and no double dash
  // inside: "Ünï Ok" becomes n-ok. The scope is trimmed before it is compared.
  const auto made =
      ok("skill_create",
         {{"name", "Ünï Ok"}, {"scope", " project "}, {"projectPath", project.string()}});
  EXPECT_EQ(made["name"], "n-ok");
  EXPECT_EQ(made["path"], (project / ".vorrel" / "skills" / "n-ok" / "SKILL.md").string());
}

// The modification time returned by a read or a save is the token for the next save, which is
// refused if the file's time has moved since.
TEST_F(SkillEditTest, ReadAndSaveWithChangeDetection) {
  const auto file = write_skill(user_root(), "s", "one");
  // Reading takes the skill's folder as well as the file itself.
  const auto read = ok("skill_read", {{"path", (user_root() / "s").string()}});
  EXPECT_EQ(read["content"], "one");
  EXPECT_EQ(read["name"], "s");
  EXPECT_EQ(read["truncated"], false);
  const auto mtime = read["mtimeMs"].get<std::uint64_t>();
  EXPECT_EQ(mtime, mtime_ms(file));

  const auto saved =
      ok("skill_write", {{"path", file.string()}, {"content", "two"}, {"expectedMtimeMs", mtime}});
  EXPECT_EQ(saved["size"], 3);
  const auto saved_mtime = saved["mtimeMs"].get<std::uint64_t>();

  // Stands for an edit by another program. Setting the time five seconds ahead makes the change
  // certain to show, where a quick second write could fall within the same millisecond.
  const fs::file_time_type later = fs::last_write_time(file) + std::chrono::seconds(5);
  fs::last_write_time(file, later);
  const auto current = mtime_ms(file);
  EXPECT_EQ(
      refusal("skill_write",
              {{"path", file.string()}, {"content", "three"}, {"expectedMtimeMs", saved_mtime}}),
      "CONFLICT: file changed on disk (mtime " + std::to_string(current) + ", expected " +
          std::to_string(saved_mtime) + ")");
  EXPECT_EQ(ok("skill_read", {{"path", file.string()}})["content"], "two")
      << "the file is left alone";
  // An expected time of 0 turns the check off, so this save goes through although the file's real
  // time is different.
  ok("skill_write", {{"path", file.string()}, {"content", "four"}, {"expectedMtimeMs", 0}});
  for (const auto& e : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(e.path().filename(), "SKILL.md") << "no temporary file is left";

  // Saving only replaces files that exist. A missing one is refused, and its folder is not made
  // along the way.
  EXPECT_EQ(refusal("skill_write",
                    {{"path", (user_root() / "nope" / "SKILL.md").string()}, {"content", "x"}}),
            "not a file: " + (user_root() / "nope" / "SKILL.md").string());
  EXPECT_FALSE(fs::exists(user_root() / "nope"));
}

TEST_F(SkillEditTest, SizeAndEncodingLimits) {
  // The limit is inclusive: 2097152 bytes can be read, and one byte more is refused.
  const auto big = write_skill(user_root(), "big", std::string(kMaxSkillFileBytes + 1, 'x'));
  EXPECT_EQ(refusal("skill_read", {{"path", big.string()}}),
            "file too large to edit in-app (max 2097152 bytes)");
  const auto edge = write_skill(user_root(), "edge", std::string(kMaxSkillFileBytes, 'x'));
  EXPECT_EQ(ok("skill_read", {{"path", edge.string()}})["size"], kMaxSkillFileBytes);
  // Saving measures the new content, so an oversized text is refused even though the file on disk
  // is within the limit.
  EXPECT_EQ(refusal("skill_write", {{"path", edge.string()},
                                    {"content", std::string(kMaxSkillFileBytes + 1, 'y')}}),
            "file too large to save in-app (max 2097152 bytes)");
  // These two bytes are not valid UTF-8, so the content could not be passed on as JSON text.
  const auto bad = write_skill(user_root(), "bad", "\xff\xfe");
  EXPECT_TRUE(refusal("skill_read", {{"path", bad.string()}}).starts_with("read: "));
}

TEST(SkillTemplate, NamesAndTexts) {
  EXPECT_EQ(sanitize_skill_name("  Foo--Bar  "), "foo-bar");
  EXPECT_EQ(sanitize_skill_name("My Skill_Name"), "my-skill-name");
  // An overlong description is cut to the limit and not refused: 3000 bytes go in and
  // kMaxDescriptionBytes come out.
  EXPECT_EQ(normalize_skill_text(std::string(3000, 'd')).size(), kMaxDescriptionBytes);
  // An empty description gets one placeholder in the front matter and a different one in the body,
  // so neither place is left blank.
  const auto empty = render_skill_template("ab", "");
  EXPECT_NE(empty.find("description: Describe what this skill does and when to use it (include "
                       "trigger phrases).\n"),
            std::string::npos);
  EXPECT_NE(empty.find("\nDescribe the workflow this skill should automate.\n"), std::string::npos);
  // The heading is made from the name: dashes become spaces and each word gets a capital, while a
  // word that starts with a digit stays as it is.
  EXPECT_NE(render_skill_template("2x-y", "").find("# 2x Y\n"), std::string::npos);
}

}  // namespace
}  // namespace vorrel::skill_edit
