/*
 * Drives the `project_codebase_search` command through a command table and checks its JSON answers
 * against a small project built on disk for each test. The fixture puts the project, an outside
 * folder and a temporary folder under one work folder, trusts the project and registers the
 * commands; a test then sends a payload through `call` or `search` and reads hits, engine and soft
 * failure. PATH picks the engine for content: an `rg` program found there is used, and without
 * one, or after it fails, the files are walked. A derived fixture adds credential and store files,
 * and some tests call helpers directly or register their own handler.
 */
#include "files/codebase_search.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_cli/cli_exec.hpp"
#include "commands/search.hpp"
#include "commands/table.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "settings/path_scope.hpp"
#include "store/projects.hpp"
#include "store/store_fixture.hpp"
#include "support/env_edit.hpp"

namespace vorrel::project_codebase_search {
namespace {

namespace fs = std::filesystem;
using commands::Json;

// Line 12 of src/main.rs holds the needle.
std::string main_rs() {
  std::string text;
  for (int i = 1; i <= 11; ++i) text += "// filler line " + std::to_string(i) + "\n";
  text += "    let found = NEEDLE_value(42);\n";
  text += "// after\n";
  return text;
}

// Changes one environment variable for the length of a scope and then puts the earlier state back.
// Unset and empty are kept apart: with nothing in `saved_` the destructor removes the variable,
// otherwise it writes the old text. The environment belongs to the whole process, so two objects
// for the same name must be nested, or the wrong value is restored last.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The old value is copied into a string before the change, because the pointer from getenv
    // need not stay valid once the variable is set again.
    if (const char* old = ::getenv(name)) saved_ = old;
    vorrel::testing::set_env(name, value.c_str());
  }
  ~ScopedEnv() {
    if (saved_) {
      vorrel::testing::set_env(name_, saved_->c_str());
    } else {
      vorrel::testing::unset_env(name_);
    }
  }

 private:
  // Kept as a plain pointer and read again in the destructor, so the name must outlive the object;
  // the callers here pass string literals.
  const char* name_;
  std::optional<std::string> saved_;
};

class CodebaseSearchTest : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    path_scope::reset_for_tests();
    // Built on the canonical parent, so that expected paths can be compared as text with answered
    // ones even where the temporary folder is itself reached through a link.
    work_ = fs::canonical(root().parent_path()) / "work";
    project_ = work_ / "proj";
    outside_ = work_ / "outside";
    // The temporary-files folder is an allowed root: keep it away from the test's folders.
    fs::create_directories(work_ / "tmp");
    tmp_env_.emplace("TMPDIR", (work_ / "tmp").string());

    write_file(project_ / "src" / "main.rs", main_rs());
    write_file(project_ / "src" / "util" / "helper.txt", "nothing to see\n");
    write_file(project_ / "docs" / "needle_notes.md", "the name matches, the text does not\n");
    write_file(project_ / "needle_both.txt", "first\nneedle_value again\n");
    write_file(project_ / "flags.txt", "run it with --version-flag set\n");
    // This file and the ones under `.git` and `build` match `needle_value` by name and by content.
    // A search that entered one of these folders would add a hit, which the exact list comparisons
    // below would catch.
    write_file(project_ / "node_modules" / "pkg" / "needle_value.js", "needle_value\n");
    write_file(project_ / ".git" / "needle_value", "needle_value\n");
    write_file(project_ / "build" / "needle_value.txt", "needle_value\n");
    // The length is given because a plain literal would end at the NUL: 12 bytes of
    // `needle_value`, the NUL and one control byte make 14.
    write_file(project_ / "binary.dat", std::string("needle_value\0\x01", 14));
    write_file(outside_ / "secret_needle_value.txt", "needle_value outside\n");
    // Both links lead to the same outside file, whose text holds `needle_value`, so following
    // either of them would show up as an extra hit.
    fs::create_symlink(outside_ / "secret_needle_value.txt", project_ / "link_needle_value.txt");
    fs::create_symlink(outside_, project_ / "linked_dir");

    ASSERT_TRUE(store::testing::trust_project(project_));
    commands::register_settings_search_commands(table_);
  }

  void TearDown() override {
    path_scope::reset_for_tests();
    tmp_env_.reset();
    DataRootTest::TearDown();
  }

  // Runs the command and hands back its raw result, so a test can look at errors as well. Without
  // `table` the fixture's own table is used; passing one lets a test put its own handler behind
  // the same command name.
  commands::Result call(Json payload, const commands::CommandTable* table = nullptr) {
    return commands::invoke_and_wait(table ? *table : table_, app_, "project_codebase_search",
                                     std::move(payload));
  }

  // For tests that expect an answer: a command error is recorded as a test failure and turned into
  // a null JSON value. A soft failure is no error here; it arrives as an ordinary answer with
  // `softFail` set.
  Json search(Json payload) {
    auto got = call(std::move(payload));
    EXPECT_TRUE(got) << got.error();
    return got ? *got : Json();
  }

  static std::vector<std::string> relative_paths(const Json& result) {
    std::vector<std::string> out;
    for (const auto& hit : result["hits"]) out.push_back(hit["relativePath"]);
    return out;
  }

  // Keeps the order in which the object yields its keys. The expected lists are not alphabetical,
  // so comparing with them pins the field order of the answer as well as the set of fields.
  static std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
  }

  // A folder whose only program is an `rg` stand-in running `script`; nothing when empty.
  fs::path fake_rg_dir(const std::string& script) {
    // The folder is meant to become the whole PATH. With an empty script no `rg` is written, so
    // none can be found and the walk has to do the work. A script that runs must name its tools by
    // full path, as `/bin/cat` does below, since nothing else is on that PATH.
    const fs::path dir = work_ / "bin";
    fs::create_directories(dir);
    if (!script.empty()) {
      write_file(dir / "rg", "#!/bin/sh\n" + script);
      fs::permissions(dir / "rg", fs::perms::owner_all);
    }
    return dir;
  }

  static void require_rg() {
    if (!platform::paths::find_in_path("rg")) GTEST_SKIP() << "rg is not installed";
  }

  fs::path work_, project_, outside_;
  std::optional<ScopedEnv> tmp_env_;
  core::Runtime runtime_{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states_;
  core::Emitter emitter_;
  // Built from the three members above. Members are initialised in the order of declaration and
  // destroyed in reverse, so this one has to stay below them.
  App app_{runtime_, states_, emitter_};
  commands::CommandTable table_;
};

// Each bad request still gets a full answer, with a code, the cleaned path and what is known about
// that path. Blank paths come back as an empty string, and blanks around a path are cut before it
// is looked up.
TEST_F(CodebaseSearchTest, BadRequestsAnswerSoftFailures) {
  write_file(work_ / "plain.txt", "x");
  fs::create_directories(outside_ / "sub");
  struct Case {
    std::string path;
    std::string query;
    std::optional<std::string> mode;
    std::string code;
    std::string answered_path;
    bool exists;
    bool is_dir;
  };
  const std::string proj = project_.string();
  for (const Case& c : std::vector<Case>{
           {"", "x", std::nullopt, "no_project", "", false, false},
           {"  \t ", "x", std::nullopt, "no_project", "", false, false},
           {" " + proj + "/missing ", "x", std::nullopt, "path_missing", proj + "/missing", false,
            false},
           {(work_ / "plain.txt").string(), "x", std::nullopt, "not_a_dir",
            (work_ / "plain.txt").string(), true, false},
           {(outside_ / "sub").string(), "x", std::nullopt, "untrusted_project",
            (outside_ / "sub").string(), true, true},
           // A trusted folder reached through a link out of it is placed where the link points.
           {proj + "/linked_dir", "x", std::nullopt, "untrusted_project", proj + "/linked_dir",
            true, true},
           {proj + "/src/../", " ", std::nullopt, "empty_query", proj, true, true},
           {proj, "", "content", "empty_query", proj, true, true},
       }) {
    Json payload{{"projectPath", c.path}, {"query", c.query}};
    // The key is left out when the case has no mode, so these requests also cover a payload
    // without the field, while the next test sends an explicit null.
    if (c.mode) payload["mode"] = *c.mode;
    const Json got = search(payload);
    SCOPED_TRACE(c.code + " " + c.path);
    EXPECT_EQ(got.value("softFail", ""), c.code);
    EXPECT_EQ(got["projectPath"], c.answered_path);
    EXPECT_EQ(got["projectPathExists"], c.exists);
    EXPECT_EQ(got["projectIsDir"], c.is_dir);
    EXPECT_EQ(got["engine"], "none");
    EXPECT_EQ(got["truncated"], false);
    EXPECT_TRUE(got["hits"].empty());
  }
  // Even a request that stops at the missing project echoes its normalised fields: the query loses
  // its blanks and `text` is reported as `content`.
  const Json got = search({{"projectPath", ""}, {"query", " q "}, {"mode", "text"}});
  EXPECT_EQ(keys(got), (std::vector<std::string>{"hits", "projectPath", "projectPathExists",
                                                 "projectIsDir", "query", "mode", "limit",
                                                 "truncated", "engine", "searchKind", "softFail"}));
  EXPECT_EQ(got["query"], "q");
  EXPECT_EQ(got["mode"], "content");
  EXPECT_EQ(got["searchKind"], "keyword");
}

// The empty project path ends each request early, yet the answer still reports the mode and limit
// that would apply, so no files are needed. A missing limit becomes 50 and others are forced into
// 1 to 100: 0 gives 1, while 101 and 500 give 100. Mode names are trimmed but compared with their
// case, so ` path ` means `name` while `Name` falls back to `all`.
TEST_F(CodebaseSearchTest, ModesAndLimitsAreNormalised) {
  struct Case {
    Json mode;
    Json limit;
    std::string kind;
    std::size_t effective;
  };
  for (const Case& c : std::vector<Case>{{nullptr, nullptr, "all", 50},
                                         {"filename", 0, "name", 1},
                                         {" path ", 500, "name", 100},
                                         {"name", 7, "name", 7},
                                         {"body", 100, "content", 100},
                                         {"text", 101, "content", 100},
                                         {"Name", 1, "all", 1},
                                         {"grep", nullptr, "all", 50}}) {
    const Json got =
        search({{"projectPath", ""}, {"query", "x"}, {"mode", c.mode}, {"limit", c.limit}});
    EXPECT_EQ(got["mode"], c.kind) << c.mode;
    EXPECT_EQ(got["limit"], c.effective) << c.limit;
  }
}

TEST_F(CodebaseSearchTest, ContentHitsFromRgCarryLineSnippetAndMetadata) {
  require_rg();
  // The second entry is the modification time. 1'700'000'000 seconds and 123'456'789 nanoseconds
  // must come back as 1'700'000'000'123 milliseconds, with the rest of the fraction dropped.
  const timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (project_ / "src" / "main.rs").c_str(), times, 0), 0);
  // One query covers three rules: the leading blank is cut, upper and lower case are equal, and
  // the open bracket is plain text. Read as a regular expression, a lone bracket would be a syntax
  // error and `rg` would find nothing.
  const Json got = search(
      {{"projectPath", project_.string()}, {"query", " needle_VALUE("}, {"mode", "content"}});
  EXPECT_EQ(got["engine"], "rg");
  EXPECT_FALSE(got.contains("softFail"));
  EXPECT_EQ(got["projectPath"], project_.string());
  EXPECT_EQ(got["query"], "needle_VALUE(");
  ASSERT_EQ(got["hits"].size(), 1u) << got.dump();
  const Json& hit = got["hits"][0];
  EXPECT_EQ(keys(hit), (std::vector<std::string>{"path", "name", "relativePath", "size", "mtimeMs",
                                                 "snippet", "contentMatch", "line"}));
  EXPECT_EQ(hit["path"], (project_ / "src" / "main.rs").string());
  EXPECT_EQ(hit["name"], "main.rs");
  EXPECT_EQ(hit["relativePath"], "src/main.rs");
  EXPECT_EQ(hit["size"], main_rs().size());
  EXPECT_EQ(hit["mtimeMs"], 1'700'000'000'123ULL);
  EXPECT_EQ(hit["snippet"], "let found = NEEDLE_value(42);");
  EXPECT_EQ(hit["contentMatch"], true);
  EXPECT_EQ(hit["line"], 12);
  EXPECT_EQ(got["truncated"], false);
}

// The default mode joins two result lists. `needle_both.txt` and `src/main.rs` hold the word in
// their text and come first; `docs/needle_notes.md` matches by name alone and follows with an
// empty snippet and no line number.
TEST_F(CodebaseSearchTest, AllModeListsContentHitsFirstAndEachFileOnce) {
  require_rg();
  const Json got = search({{"projectPath", project_.string()}, {"query", "needle"}});
  EXPECT_EQ(got["engine"], "rg");
  EXPECT_EQ(got["mode"], "all");
  // needle_both.txt matches by name and content: listed once, as a content hit. Links out of
  // the project, ignored and hidden folders and the binary file never appear.
  EXPECT_EQ(relative_paths(got),
            (std::vector<std::string>{"needle_both.txt", "src/main.rs", "docs/needle_notes.md"}));
  EXPECT_EQ(got["hits"][0]["contentMatch"], true);
  const Json& name_only = got["hits"][2];
  EXPECT_EQ(name_only["contentMatch"], false);
  EXPECT_EQ(name_only["snippet"], "");
  EXPECT_FALSE(name_only.contains("line"));
}

// Both modes give the same two files, because no file that the walk may list has `needle_value` in
// its name. `needle_both.txt` holds it only in its second line.
TEST_F(CodebaseSearchTest, WithoutRgTheWalkSearchesContent) {
  ScopedEnv path("PATH", fake_rg_dir("").string());
  for (const std::string mode : {"content", "all"}) {
    const Json got =
        search({{"projectPath", project_.string()}, {"query", "needle_value"}, {"mode", mode}});
    SCOPED_TRACE(mode);
    EXPECT_EQ(got["engine"], "walk");
    // The walk sees hidden files and names too, but never links, skipped folders or binary data.
    EXPECT_EQ(relative_paths(got), (std::vector<std::string>{"needle_both.txt", "src/main.rs"}));
    EXPECT_EQ(got["hits"][0]["line"], 2);
    EXPECT_EQ(got["hits"][1]["line"], 12);
    EXPECT_EQ(got["hits"][1]["snippet"],
              "\u2026iller line 10 // filler line 11 let found = NEEDLE_value(42); // after");
  }
}

TEST_F(CodebaseSearchTest, RgFailureFallsBackToTheWalk) {
  ScopedEnv path("PATH", fake_rg_dir("echo './src/main.rs:12:needle_value'\nexit 2\n").string());
  const Json got =
      search({{"projectPath", project_.string()}, {"query", "needle_value"}, {"mode", "content"}});
  EXPECT_EQ(got["engine"], "walk");
  EXPECT_EQ(relative_paths(got), (std::vector<std::string>{"needle_both.txt", "src/main.rs"}));
}

TEST_F(CodebaseSearchTest, RgLinesOutsideTheProjectOrMalformedAreSkipped) {
  write_file(project_ / "README.md", "readme\n");
  // The first three paths lead out of the project: an absolute one, one through `..` and one
  // through a linked folder. Then come a line without a colon, a path without a number and, at the
  // end, a file that does not exist; none of these yields a hit. `+12` is read as 12, the second
  // line for `src/main.rs` is dropped because a file is listed once, and line number 0 keeps the
  // hit but leaves out `line`.
  const std::string out =
      "/etc/hostname:1:needle\n"
      "./../outside/secret_needle_value.txt:1:needle\n"
      "./linked_dir/secret_needle_value.txt:1:needle\n"
      "no colon at all\n"
      "./README.md\n"
      "./src/main.rs:+12:\t  found   NEEDLE here \r\n"
      "./src/main.rs:3:again\n"
      "./README.md:0:readme needle\n"
      "./missing.txt:4:needle\n";
  ScopedEnv path("PATH", fake_rg_dir("/bin/cat <<'EOF'\n" + out + "EOF\n").string());
  const Json got =
      search({{"projectPath", project_.string()}, {"query", "needle"}, {"mode", "content"}});
  EXPECT_EQ(got["engine"], "rg");
  ASSERT_EQ(relative_paths(got), (std::vector<std::string>{"src/main.rs", "README.md"}));
  EXPECT_EQ(got["hits"][0]["line"], 12);
  EXPECT_EQ(got["hits"][0]["snippet"], "found NEEDLE here");
  EXPECT_FALSE(got["hits"][1].contains("line"));
  EXPECT_EQ(got["hits"][1]["snippet"], "readme needle");
}

// Passed on unguarded, this query would be taken for an option. `rg` would reject it and the
// search would fall back to the walk, so the engine check matters here as much as the hit.
TEST_F(CodebaseSearchTest, AQueryStartingWithADashIsSearchedAsText) {
  require_rg();
  const Json got = search(
      {{"projectPath", project_.string()}, {"query", "--version-flag"}, {"mode", "content"}});
  EXPECT_EQ(got["engine"], "rg");
  EXPECT_EQ(relative_paths(got), (std::vector<std::string>{"flags.txt"}));
}

// rg prints "path:line:text" with the path as it is, so a colon in a file name comes before
// the one that ends the path.
TEST_F(CodebaseSearchTest, ContentHitsInFilesWithColonsInTheirNames) {
  require_rg();
  // Printed as `./meet 10:30.md:2:colonword here`, so cutting at the first colon would leave the
  // path `./meet 10`.
  write_file(project_ / "meet 10:30.md", "agenda\ncolonword here\n");
  // The opposite trap: the text itself holds `:4:`, so taking the last number between colons as
  // the line would swallow part of the text into the path. `plain.txt` below does the same with
  // `:7:`.
  write_file(project_ / "notes" / "a:b", "colonword: 3:4: x\n");
  write_file(project_ / "plain.txt", "x\ny\ncolonword:7:z\n");
  const Json got =
      search({{"projectPath", project_.string()}, {"query", "colonword"}, {"mode", "content"}});
  EXPECT_EQ(got["engine"], "rg");
  // Keyed by path, so the order of the hits does not matter. A hit without a line number would
  // show as 0 and fail the comparison.
  std::map<std::string, std::pair<int, std::string>> found;
  for (const auto& hit : got["hits"])
    found[hit["relativePath"]] = {hit.value("line", 0), hit["snippet"]};
  EXPECT_EQ(found, (std::map<std::string, std::pair<int, std::string>>{
                       {"meet 10:30.md", {2, "colonword here"}},
                       {"notes/a:b", {1, "colonword: 3:4: x"}},
                       {"plain.txt", {3, "colonword:7:z"}}}))
      << got.dump();
}

// Truncation is reported as soon as the list is full, even when nothing was left out: five
// matching files with limit 5 give `true`, and only limit 6 gives `false`.
TEST_F(CodebaseSearchTest, LimitsCutTheListAndReportTruncation) {
  require_rg();
  for (int i = 0; i < 5; ++i)
    write_file(project_ / "many" / ("m" + std::to_string(i) + ".txt"), "manyword\n");
  struct Case {
    std::string mode;
    int limit;
    std::size_t hits;
    bool truncated;
  };
  for (const Case& c : std::vector<Case>{{"content", 3, 3, true},
                                         {"content", 5, 5, true},  // the limit reached exactly
                                         {"content", 6, 5, false},
                                         {"name", 2, 2, true},
                                         {"name", 6, 5, false},
                                         {"all", 4, 4, true}}) {
    // The files are named `m0.txt` to `m4.txt`, so `manyword` would find none of them by name.
    // `many/m` matches because names are compared as paths relative to the project, folder
    // included.
    const std::string query = c.mode == "name" ? "many/m" : "manyword";
    const Json got = search({{"projectPath", project_.string()},
                             {"query", query},
                             {"mode", c.mode},
                             {"limit", c.limit}});
    SCOPED_TRACE(c.mode + " " + std::to_string(c.limit));
    EXPECT_EQ(got["hits"].size(), c.hits);
    EXPECT_EQ(got["truncated"], c.truncated);
  }
}

// An empty query is allowed in name mode, where it lists files, while content mode and the default
// mode answer `empty_query`.
TEST_F(CodebaseSearchTest, AnEmptyNameQueryListsFilesNewestFirst) {
  const fs::path listing = work_ / "listing";
  for (int i = 0; i < 4; ++i) {
    const fs::path file = listing / ("f" + std::to_string(i) + ".txt");
    write_file(file, "x");
    // Times ten seconds apart fix the order whatever the speed of the test: `f3.txt` is the newest
    // of the four and must come first.
    const timespec t[2] = {{1'000'000 + i * 10, 0}, {1'000'000 + i * 10, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), t, 0), 0);
  }
  // Written last and left with the current time, this file would head the list if hidden folders
  // were listed.
  write_file(listing / ".hidden" / "f9.txt", "x");
  // The folder lies beside the trusted project, not in it, so it needs a grant of its own before
  // it can be searched.
  path_scope::grant_user_path(listing.string());
  const Json got = search({{"projectPath", listing.string()}, {"query", ""}, {"mode", "path"}});
  EXPECT_EQ(got["engine"], "walk");
  EXPECT_EQ(got["query"], "");
  EXPECT_EQ(relative_paths(got),
            (std::vector<std::string>{"f3.txt", "f2.txt", "f1.txt", "f0.txt"}));
  for (const auto& hit : got["hits"]) {
    EXPECT_EQ(hit["snippet"], "");
    EXPECT_FALSE(hit.contains("line"));
  }
  const Json cut =
      search({{"projectPath", listing.string()}, {"query", ""}, {"mode", "name"}, {"limit", 2}});
  EXPECT_EQ(cut["hits"].size(), 2u);
  EXPECT_EQ(cut["truncated"], true);
}

// The offset counts bytes while the match length and the window count characters. Up to 48
// characters are kept before the match and 64 after it, with an ellipsis on each side that was
// cut: 1 + 48 + 5 + 64 + 1 = 119 here.
TEST(CodebaseSearchSnippetTest, KeepsAWindowAroundTheMatch) {
  const std::string before(100, 'b');
  const std::string after(100, 'a');
  const std::string long_line = before + "MATCH" + after;
  const std::string deep = match_snippet(long_line, before.size(), 5);
  EXPECT_EQ(deep, "\u2026" + std::string(48, 'b') + "MATCH" + std::string(64, 'a') + "\u2026");
  EXPECT_EQ(core::text::char_count(deep), 1 + 48 + 5 + 64 + 1);

  struct Case {
    std::string text;
    std::size_t offset;
    std::size_t chars;
    std::string snippet;
  };
  // In the second case the match starts at byte 8 and the blanks are squeezed afterwards. In the
  // third, byte 2 lies inside the first two-byte letter and moves back to byte 1. In the fourth,
  // the leading letter takes two bytes, so `Q` is at byte 62 although it is the 62nd character,
  // and 48 of the 60 `z` remain. In the last, an offset at the very end of the text is accepted.
  for (const Case& c : std::vector<Case>{
           {"short match here", 6, 5, "short match here"},
           {"  a\n\tb  match\r\n c  ", 8, 5, "a b match c"},
           // Offsets inside a character move back to its start; the match ends on a boundary.
           {"x\u00e9\u00e9y", 2, 1, "x\u00e9\u00e9y"},
           {"\u00fc" + std::string(60, 'z') + "Q", 62, 1, "\u2026" + std::string(48, 'z') + "Q"},
           {"abc", 3, 1, "abc"},
       }) {
    EXPECT_EQ(match_snippet(c.text, c.offset, c.chars), c.snippet) << c.text;
  }
  // A match too long for the window is cut to 159 characters and an ellipsis.
  const std::string huge(400, 'q');
  const std::string cut = match_snippet(huge, 0, 300);
  EXPECT_EQ(cut, std::string(159, 'q') + "\u2026");
}

// A number out of range is clamped, as 0 and 500 are above, but a value that is no unsigned
// integer is refused. The empty project path would give an ordinary soft failure, so an error here
// can only come from decoding the arguments, and the counter confirms that the handler never ran.
TEST_F(CodebaseSearchTest, BadLimitsFailDecodingBeforeAnySearch) {
  int calls = 0;
  commands::CommandTable counting;
  commands::project_search::register_codebase_search_command(
      counting, [&](std::string_view p, std::string_view q, const std::optional<std::string>& m,
                    std::optional<std::uint64_t> l) {
        ++calls;
        return project_codebase_search::search(p, q, m, l);
      });
  for (const Json& limit : {Json(-1), Json(1.5), Json("5")}) {
    auto got = call({{"projectPath", ""}, {"query", "x"}, {"limit", limit}}, &counting);
    ASSERT_FALSE(got) << limit;
    EXPECT_TRUE(got.error().starts_with(
        "invalid args `limit` for command `project_codebase_search`: invalid "))
        << got.error();
  }
  auto missing = call({{"projectPath", ""}}, &counting);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("invalid args `query`")) << missing.error();
  EXPECT_EQ(calls, 0);
}

// The two ways to fail read differently: an exception is caught and its text gets the `task
// failed` prefix, while a returned error is passed on word for word. The third call uses the same
// table and app to show that neither failure blocks later searches.
TEST_F(CodebaseSearchTest, AFailedSearchTaskIsReportedAndTheCommandStaysUsable) {
  commands::CommandTable failing;
  commands::project_search::register_codebase_search_command(
      failing,
      [](std::string_view p, std::string_view q, const std::optional<std::string>& m,
         std::optional<std::uint64_t> l) -> std::expected<CodebaseSearchResult, std::string> {
        if (q == "boom") throw std::runtime_error("disk on fire");
        if (q == "error") return std::unexpected("search said no");
        return project_codebase_search::search(p, q, m, l);
      });
  auto failed = call({{"projectPath", project_.string()}, {"query", "boom"}}, &failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "project codebase search task failed: disk on fire");
  auto refused = call({{"projectPath", project_.string()}, {"query", "error"}}, &failing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "search said no");
  auto next =
      call({{"projectPath", project_.string()}, {"query", "helper"}, {"mode", "name"}}, &failing);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(relative_paths(*next), (std::vector<std::string>{"src/util/helper.txt"}));
}

// Both calls share the table, the app and its runtime. Each thread writes only its own result, and
// the results are read after both joins, so the checks need no lock.
TEST_F(CodebaseSearchTest, ConcurrentSearchesEachAnswerTheirOwnResult) {
  commands::Result first, second;
  std::thread a([&] {
    first = call({{"projectPath", project_.string()}, {"query", "helper"}, {"mode", "name"}});
  });
  std::thread b([&] {
    second = call({{"projectPath", project_.string()}, {"query", "flags"}, {"mode", "name"}});
  });
  a.join();
  b.join();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(relative_paths(*first), (std::vector<std::string>{"src/util/helper.txt"}));
  EXPECT_EQ(relative_paths(*second), (std::vector<std::string>{"flags.txt"}));
}

}  // namespace
}  // namespace vorrel::project_codebase_search

namespace vorrel::project_codebase_search {
namespace {

// Credentials and store files lie in the project under their own names and as a hard link; none
// of them may show in a hit, with `rg` or with the walk.
class SecretFilesSearchTest : public CodebaseSearchTest {
 protected:
  void SetUp() override {
    CodebaseSearchTest::SetUp();
    write_file(root() / "secrets.json", "{\"relayApiKey\":\"needle_value-relay\"}");
    for (const char* name : {"auth.json", "secrets.json", "channel-secrets.json", ".env",
                             ".env.local", "nested/auth.json"})
      write_file(project_ / "keys" / name, "token=needle_value\n");
    // A hard link has no target to resolve, and its new name looks harmless. It can only be
    // recognised as the store file by the identity of the file itself.
    fs::create_hard_link(root() / "secrets.json", project_ / "keys" / "old-config.txt");
  }

  // Every hit path of a content search under both engines.
  std::vector<std::string> hits_of(const fs::path& project) {
    std::vector<std::string> out;
    for (const bool with_rg : {true, false}) {
      // Declared inside the loop body, so the old PATH is back at the end of each pass. The first
      // pass leaves PATH alone and uses `rg` where it is installed.
      std::optional<ScopedEnv> path;
      if (!with_rg) path.emplace("PATH", fake_rg_dir("").string());
      const Json got =
          search({{"projectPath", project.string()}, {"query", "needle_value"}, {"mode", "all"}});
      for (const auto& hit : got["hits"]) out.push_back(hit["path"]);
    }
    return out;
  }
};

TEST_F(SecretFilesSearchTest, SecretLookingAndStoreFilesNeverAppearInHits) {
  // The secret files of the project all lie under `keys`, so one look at the path covers each of
  // them, the nested one and the hard link included.
  for (const auto& hit : hits_of(project_)) {
    EXPECT_EQ(hit.find("/keys/"), std::string::npos) << hit;
  }
}

// The data root and the agent homes are allowed roots of the file commands, but a search in
// them, in a folder inside them or in a trusted folder above them would show their keys and
// transcripts in its snippets.
TEST_F(SecretFilesSearchTest, RootsHoldingApplicationFilesAreNoProjects) {
  const fs::path home = work_ / "home";
  const ScopedEnv home_env("HOME", home.string());
  write_file(root() / "accounts" / "a1" / "auth.json", "{\"token\":\"needle_value\"}");
  write_file(root() / "sessions_index.json", "[{\"title\":\"needle_value\"}]");
  write_file(root() / "agent-home" / "config.toml", "api_key = \"needle_value\"\n");
  write_file(root() / "agent-home" / "sessions" / "s1.jsonl", "{\"token\":\"needle_value\"}\n");
  write_file(root() / "agent-home-official" / "auth.json", "{\"token\":\"needle_value\"}");
  write_file(root() / "agent-home-official" / "config.toml", "api_key = \"needle_value\"\n");
  write_file(root() / "logs" / "app.log", "provider key needle_value\n");
  write_file(home / ".vorrel" / "history" / "h.jsonl", "{\"token\":\"needle_value\"}\n");
  write_file(home / "notes" / "needle_value.txt", "needle_value\n");
  // Both parents are trusted on purpose. The refusals below then cannot come from missing trust,
  // only from the application files that lie in or under the folder.
  ASSERT_TRUE(store::testing::trust_project(root().parent_path()));
  ASSERT_TRUE(store::testing::trust_project(home));
  path_scope::reset_for_tests();
  for (const fs::path& folder :
       {root(), root() / "accounts", root() / "accounts" / "a1", root() / "agent-home",
        root() / "agent-home" / "sessions", root() / "agent-home-official", root() / "logs",
        root().parent_path(), home / ".vorrel", home / ".vorrel" / "history", home}) {
    // Name mode is refused too, although it shows no text: `home` holds `notes/needle_value.txt`,
    // which would otherwise match.
    for (const char* mode : {"all", "content", "name"}) {
      const Json got =
          search({{"projectPath", folder.string()}, {"query", "needle_value"}, {"mode", mode}});
      EXPECT_EQ(got.value("softFail", std::string()), "untrusted_project") << folder << " " << mode;
      EXPECT_TRUE(got.value("hits", Json::array()).empty()) << folder << " " << mode;
    }
  }
  // A trusted folder beside them is searched as usual.
  EXPECT_EQ(relative_paths(search({{"projectPath", (home / "notes").string()},
                                   {"query", "needle_value"},
                                   {"mode", "name"}})),
            (std::vector<std::string>{"needle_value.txt"}));
}

// Checks the arguments instead of the hits, since a filter on the results would hide such files
// only after `rg` had read them. A leading `!` makes a glob exclude, and `.env.*` is needed beside
// `.env` because the latter does not cover `.env.local`.
TEST(CodebaseSearchArgumentsTest, RgNeverReadsSecretLookingFiles) {
  const auto args = ripgrep_arguments("x");
  for (const char* glob :
       {"!auth.json", "!secrets.json", "!channel-secrets.json", "!.env", "!.env.*"}) {
    EXPECT_NE(std::find(args.begin(), args.end(), glob), args.end()) << glob;
  }
}

}  // namespace
}  // namespace vorrel::project_codebase_search
