// Editor detection in a fake tree, the list's merge with the cache, and what opening starts:
// fake programs on PATH record their arguments.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "core/app.hpp"
#include "core/emitter.hpp"
#include "core/field_limits.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "media/editors.hpp"
#include "media/media_fixture.hpp"
#include "media/system_fonts.hpp"
#include "support/env_edit.hpp"
#include "support/eventually.hpp"

namespace vorrel::editors {
namespace {

namespace fs = std::filesystem;

// Runs editor detection, the cached list and the open command against a fake file tree and a PATH
// of one folder, so that results come from what a test planted. The fixture redirects process-wide
// state (environment, root prefix, cache), and a test then plants programs or app folders before
// it calls the code. Opening is observed from outside: the started script records its arguments in
// a file that the test waits for. Scans run in the background, so tests poll for their end, and
// the fixture does too before it puts the shared state back. The font test at the end needs none
// of this.
class EditorsTest : public media_testing::MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    tree_ = base_ / "tree";
    bin_ = base_ / "bin";
    fs::create_directories(bin_);
    if (const char* p = ::getenv("PATH")) saved_path_ = p;
    // PATH is replaced, not extended, so a tool installed on the machine is not found through it.
    // Scripts started by a test inherit this PATH too and cannot count on finding system programs
    // by name.
    vorrel::testing::set_env("PATH", bin_.c_str());
    vorrel::testing::unset_env("VORREL_APP_EDITOR");
    // The desktop's own entries and icon themes stay out of the fake tree's scan.
    for (const char* name : {"XDG_DATA_DIRS", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
      const char* v = ::getenv(name);
      // An unset variable is kept as nullopt, apart from an empty one, so that TearDown can unset
      // it again.
      saved_xdg_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      vorrel::testing::set_env(name, (tree_ / "xdg" / name).c_str());
    }
    // Fixed locations are looked up below this prefix: tree_/Applications/Zed.app plays the part
    // of /Applications/Zed.app.
    set_root_prefix_for_tests(tree_.string());
    reset_cache_for_tests();
  }
  void TearDown() override {
    // A scan started by a test ends before the next test's fixture.
    EXPECT_TRUE(vorrel::testing::eventually([] { return !editor_scan_running(); }));
    // The prefix, cache and PATH change only after the wait above. A scan still running could
    // otherwise look at the real system or leave its list behind for the next test.
    set_root_prefix_for_tests("");
    reset_cache_for_tests();
    vorrel::testing::set_env("PATH", saved_path_.c_str());
    vorrel::testing::unset_env("VORREL_APP_EDITOR");
    for (const auto& [name, value] : saved_xdg_)
      if (value)
        vorrel::testing::set_env(name.c_str(), value->c_str());
      else
        vorrel::testing::unset_env(name.c_str());
    MediaTest::TearDown();
  }
  // A program that writes its arguments, one per line, to <name>.argv beside it (whole once it
  // is there).
  fs::path fake_program(const fs::path& at) {
    fs::create_directories(at.parent_path());
    // The loop writes to $0.part and the rename puts it in place, so a reader cannot meet a
    // half-written .argv. mv is called by its full path because PATH holds only the test's folder.
    write_file(at,
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.part\"\n"
               "/bin/mv \"$0.part\" \"$0.argv\"\n");
    ::chmod(at.c_str(), 0755);
    return at;
  }
  // The program runs as a process of its own and may write its record after the open command has
  // returned, hence the polling.
  std::string wait_for_argv(const fs::path& program) {
    const fs::path argv = program.string() + ".argv";
    (void)vorrel::testing::eventually([&] { return fs::exists(argv); });
    return read_file(argv);
  }

  fs::path tree_, bin_;
  std::string saved_path_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_xdg_;
};

TEST_F(EditorsTest, DetectionFollowsTheTableAndEachWayOfFindingATool) {
  fake_program(bin_ / "code");
  // The same tool exists in two places; commands[0] below shows that the one on PATH wins.
  write_file(tree_ / "usr/local/bin/code", "also here");
  fs::create_directories(tree_ / "Applications/Zed.app");
  write_file(tree_ / "opt/homebrew/bin/subl", "subl");
  fs::create_directories(tree_ / "usr/local/bin/kitty");  // a folder at a program path
  fake_program(bin_ / "wt");
  fake_program(bin_ / "pwsh");
  fs::create_directories(tree_ / "System/Applications/Utilities/Terminal.app");
  const auto list = quick_pass();
  std::vector<std::string> ids, commands;
  for (const auto& e : list) {
    ids.push_back(e.id);
    commands.push_back(e.command);
  }
  // The order is not that of planting: pwsh is planted before Terminal.app but listed after it.
  // kitty is absent because a folder is no program.
  EXPECT_EQ(ids, (std::vector<std::string>{"code", "zed", "sublime", "terminal", "pwsh"}));
  EXPECT_EQ(commands[0], (bin_ / "code").string());
  // An app bundle gives no path but a marker followed by the bundle's name without .app.
  EXPECT_EQ(commands[1], "__mac_open__:Zed");
  EXPECT_EQ(commands[2], (tree_ / "opt/homebrew/bin/subl").string());
}

TEST_F(EditorsTest, TheStartUpScanAnnouncesItsListOnce) {
  fake_program(bin_ / "code");
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  // The subscriber may be called on a scan thread while the test thread reads seen, so both take
  // this lock.
  std::mutex m;
  std::vector<commands::Json> seen;
  auto token = emitter.subscribe([&](const core::Event& e) {
    if (e.name != kUpdatedEvent) return;
    std::lock_guard lock(m);
    seen.push_back(e.payload);
  });
  spawn_editor_scan(&app);
  // Whether the first scan is still running or already done at this point, the second call must
  // not lead to a second event.
  spawn_editor_scan(&app);
  ASSERT_TRUE(vorrel::testing::eventually([&] {
    std::lock_guard lock(m);
    return !seen.empty();
  }));
  spawn_editor_scan(&app);  // the list is fresh: no second scan
  EXPECT_FALSE(editor_scan_running());
  std::lock_guard lock(m);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["editors"][0]["id"], "code");
  EXPECT_TRUE(fs::exists(root() / "cache" / "editors-list.json"));
  // The handler refers to seen and m, which are destroyed before emitter, so it is removed while
  // they still exist.
  emitter.unsubscribe(token);
}

TEST_F(EditorsTest, AToolRemovedSinceTheLastScanIsListedUnavailable) {
  // Both cached entries say they are available, and neither tool is planted in the tree, so the
  // answer has to correct what the cache claims.
  write_file(root() / "cache" / "editors-list.json",
             R"({"editors":[{"id":"fork","label":"Fork","command":"/gone/fork","available":true,
                 "iconDataUrl":"data:image/png;base64,AA=="},
                {"id":"retired","label":"Old","command":"/x","available":true}],
                "scannedAt":1})");
  fake_program(bin_ / "code");
  auto list = editors_list_command();
  ASSERT_TRUE(list);
  const auto answer = core::records::to_json(*list);
  const auto& editors = answer["editors"];
  // Tools found now come first, then those known only from the cache. fork loses its availability
  // but keeps its cached icon.
  ASSERT_EQ(editors.size(), 3u);
  EXPECT_EQ(editors[0]["id"], "code");
  EXPECT_EQ(editors[1]["id"], "fork");
  EXPECT_FALSE(editors[1]["available"].get<bool>());
  EXPECT_EQ(editors[1]["iconDataUrl"], "data:image/png;base64,AA==");
  EXPECT_EQ(editors[2]["id"], "retired");
}

TEST_F(EditorsTest, OpeningACodeEditorPassesTheLine) {
  const auto code = fake_program(bin_ / "code");
  write_file(inside_ / "src" / "main.cpp", "int main() {}\n");
  fs::create_symlink(inside_ / "src" / "main.cpp", inside_ / "link.cpp");
  // The choice is trimmed and compared without regard to case: " CODE " means code.
  auto opened = open_in_editor_command({(inside_ / "link.cpp").string(), 42, " CODE "});
  ASSERT_TRUE(opened) << opened.error();
  // Two arguments, so two lines: the flag, then path:line. The path is the symlink's target, not
  // link.cpp.
  EXPECT_EQ(wait_for_argv(code), "-g\n" + (inside_ / "src" / "main.cpp").string() + ":42\n");
}

TEST_F(EditorsTest, AChoiceOutsideTheTableStartsOnlyTheConfiguredEditor) {
  write_file(inside_ / "a.txt", "a");
  auto refused =
      open_in_editor_command({(inside_ / "a.txt").string(), std::nullopt, "/usr/bin/env"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "unknown editor: /usr/bin/env");

  const auto mine = fake_program(base_ / "mine" / "my-editor");
  // Once the variable names this program, its full path is accepted as a choice, while
  // /usr/bin/env was refused above.
  vorrel::testing::set_env("VORREL_APP_EDITOR", mine.c_str());
  ASSERT_TRUE(open_in_editor_command({(inside_ / "a.txt").string(), 3, mine.string()}));
  EXPECT_EQ(wait_for_argv(mine), (inside_ / "a.txt").string() + "\n");

  // No code program is planted in this test, yet the error names the path: the path is checked
  // before the program matters.
  auto missing = open_in_editor_command({(inside_ / "none.txt").string(), std::nullopt, "code"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "path not found: " + core::limits::quoted((inside_ / "none.txt").string()));
}

TEST_F(EditorsTest, TerminalsAndGitClientsOpenTheFolder) {
  const auto kitty = fake_program(bin_ / "kitty");
  const auto fork = fake_program(bin_ / "fork");
  write_file(inside_ / "repo" / "f.txt", "x");
  // The request names a file, but what the program gets is the folder that holds it.
  ASSERT_TRUE(open_in_editor_command({(inside_ / "repo" / "f.txt").string(), 1, "fork"}));
  EXPECT_EQ(wait_for_argv(fork), (inside_ / "repo").string() + "\n");
  ASSERT_TRUE(open_in_editor_command({(inside_ / "repo" / "f.txt").string(), 1, "kitty"}));
  EXPECT_EQ(wait_for_argv(kitty), "") << "a terminal starts in the folder, without arguments";
}

// The fake sips shifts its arguments until --out is first, which makes $2 the output path. It then
// prints 8 signature bytes and 62 zeros.
TEST_F(EditorsTest, TheScanGivesIconsThatSipsMade) {
  // The stand-in of the image tool writes a PNG of 70 bytes at --out.
  write_file(bin_ / "sips",
             "#!/bin/sh\nwhile [ \"$1\" != --out ]; do shift; done\n"
             "printf '\\211PNG\\r\\n\\032\\n%062d' 0 > \"$2\"\n");
  ::chmod((bin_ / "sips").c_str(), 0755);
  fs::create_directories(tree_ / "Applications/Zed.app/Contents/Resources");
  write_file(tree_ / "Applications/Zed.app/Contents/Resources/Zed.icns", "icns");
  // Fork.app has no icns of its own name, unlike Zed.app, so its icon has to come from one of the
  // other files.
  fs::create_directories(tree_ / "Applications/Fork.app/Contents/Resources");
  write_file(tree_ / "Applications/Fork.app/Contents/Resources/small.icns", "s");
  write_file(tree_ / "Applications/Fork.app/Contents/Resources/big.icns", "bigger");
  write_file(tree_ / "Applications/Fork.app/Contents/Resources/Document.icns",
             "the largest of all");
  // There is no App to announce the list to; the result is read from the cache file once the scan
  // has ended.
  spawn_editor_scan(nullptr);
  const fs::path cache_file = root() / "cache" / "editors-list.json";
  ASSERT_TRUE(vorrel::testing::eventually([] { return !editor_scan_running(); }));
  const auto list = from_json(commands::Json::parse(read_file(cache_file)));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->editors.size(), 2u);
  for (const auto& e : list->editors) {
    ASSERT_TRUE(e.icon_data_url) << e.id;
    EXPECT_TRUE(e.icon_data_url->starts_with("data:image/png;base64,iVBORw0KGgo"))
        << *e.icon_data_url;
  }
  EXPECT_TRUE(fs::exists(root() / "cache" / "app-icons" / "zed.png"));
  EXPECT_FALSE(list->system_icon) << "no generic icon without its system file";
}

TEST(SystemFonts, NamesAreSplitCleanedSortedAndDeduplicated) {
  // Names starting with a dot or @ are dropped, and "b, A" is split at its comma. arial and Arial
  // count as one name, kept in the capitalised spelling.
  EXPECT_EQ(system_fonts::clean_families({".Hidden", "@Vert", "b, A", "arial", "Arial"}),
            (std::vector<std::string>{"A", "Arial", "b"}));
  // Sorting ignores case: by bytes, B would come before a. Blank pieces, as in "x, ,y", vanish.
  EXPECT_EQ(system_fonts::clean_families({"c", "B", "a", "x, ,y", "  "}),
            (std::vector<std::string>{"a", "B", "c", "x", "y"}));
  EXPECT_TRUE(system_fonts::clean_families({}).empty());
}

}  // namespace
}  // namespace vorrel::editors
