// Classifying dropped and pasted paths, opening them, the pickers and the pasteboard's lists.
#include <future>

#include <gtest/gtest.h>

#include "core/app.hpp"
#include "core/emitter.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "media/media_fixture.hpp"
#include "media/media_protocol.hpp"
#include "media/path_commands.hpp"
#include "platform/drops.hpp"
#include "platform/pasteboard.hpp"

namespace vorrel::media_paths {
namespace {

namespace fs = std::filesystem;

// Whether a path was granted is seen from outside: media_status() asks the media protocol for the
// file and gets 200 or 403. Drops and pasteboard are reached through free functions, not through a
// fixture object, so what one test leaves there could reach the next; both are cleared before and
// after each test.
class PathCommandsTest : public media_testing::MediaTest {
 protected:
  void SetUp() override {
    MediaTest::SetUp();
    platform::drops::reset_for_tests();
    platform::pasteboard::set_contents({});
  }
  void TearDown() override {
    platform::drops::reset_for_tests();
    platform::pasteboard::set_contents({});
    MediaTest::TearDown();
  }
  // Turns the callback into a plain return value by blocking on the future, so a request that is
  // never answered hangs the test. The path goes into the URL unescaped, so file names used with
  // it must have no characters that need encoding.
  int media_status(const fs::path& p) {
    std::promise<media_protocol::Response> done;
    auto answer = done.get_future();
    media_protocol::handle_request({{"GET", "media://localhost/" + p.string(), {}},
                                    [&](media_protocol::Response r) { done.set_value(r); }});
    return answer.get().status;
  }

  // The order of these members matters: App is built from the three before it and is destroyed
  // first.
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
};

TEST_F(PathCommandsTest, OnlyFilesTheDesktopReportedAreGranted) {
  const auto file = make_file(outside_ / "shot.png", 10);
  // Classifying an unreported path still tells that the file exists and what it is called, but
  // opens no access to it.
  auto unreported = classify({file.string()});
  ASSERT_EQ(unreported.size(), 1u);
  EXPECT_TRUE(unreported[0].exists);
  EXPECT_EQ(unreported[0].name, "shot.png");
  EXPECT_EQ(media_status(file), 403) << "a path the page merely names stays out";

  // The same classification now follows a report of the path, and that turns the 403 into a 200.
  platform::drops::report({file.string()});
  classify({file.string()});
  EXPECT_EQ(media_status(file), 200);
}

TEST_F(PathCommandsTest, ClassificationOfEveryKind) {
  fs::create_directories(outside_ / "folder");
  // The folder is reported first, so the empty grant list at the end is due to its kind and not to
  // a missing report.
  platform::drops::report({(outside_ / "folder").string()});
  auto out =
      classify({"", "   ", (outside_ / "folder").string(), (outside_ / "nope").string(), "/"});
  // Five inputs give three results: the empty and the blank string are dropped, and the rest keep
  // their order. The root has no last component, so its name is the whole path.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(out[0].is_dir);
  EXPECT_TRUE(out[0].exists);
  EXPECT_FALSE(out[1].exists);
  EXPECT_FALSE(out[1].is_dir);
  EXPECT_EQ(out[2].name, "/");
  EXPECT_TRUE(path_scope::granted_paths().empty()) << "folders and missing files are never granted";
}

// A path the host cannot look at is not told as missing: the page would say "does not exist".
TEST_F(PathCommandsTest, APathTheHostCannotLookAtIsNotMissing) {
  // The two links point at each other. A symlink may be made before its target exists, so the
  // first call succeeds.
  fs::create_symlink(outside_ / "loop-b", outside_ / "loop-a");
  fs::create_symlink(outside_ / "loop-a", outside_ / "loop-b");
  make_file(outside_ / "file.txt", 1);
  struct Case {
    fs::path path;
    bool unreadable;
  };
  // The first two fail to resolve with ELOOP, which says nothing about what is there. The others
  // fail with ENOENT and ENOTDIR, which do prove that nothing is.
  const std::vector<Case> cases = {
      {outside_ / "loop-a", true},               // the link loops
      {outside_ / "loop-a" / "inside", true},    // through a looping link
      {outside_ / "nope", false},                // nothing there
      {outside_ / "file.txt" / "inside", false}  // a file on the way: nothing can be there
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    const auto out = classify({c.path.string()});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].exists);
    EXPECT_EQ(out[0].unreadable, c.unreadable);
    // The flag must also survive into the JSON form.
    EXPECT_EQ(media_attachments::to_json(out[0])["unreadable"], c.unreadable);
  }
}

TEST_F(PathCommandsTest, PathOpenRefusesWhatTheScopeRefuses) {
  const auto file = make_file(outside_ / "a.txt", 1);
  // The file exists, so the refusal comes from the scope and not from a failed lookup.
  auto refused = path_open_command({file.string()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "path not allowed: outside trusted project or app data roots");
  auto empty = path_open_command({"  "});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "empty path");
}

// Of nine lines two paths remain. The file URL is decoded (%20 to a space) and loses its carriage
// return, and the second /tmp/x is a duplicate. The word "copy", the note, the relative path, the
// ~ path and the web address are skipped.
TEST_F(PathCommandsTest, PasteboardLinesBecomePaths) {
  EXPECT_EQ(paths_from_pasteboard_text("copy\nfile:///home/a/b%20c.png\r\n/tmp/x\r\n# note\n"
                                       "relative/y\n~/z\nhttps://x/y\n/tmp/x\n"),
            (std::vector<std::string>{"/home/a/b c.png", "/tmp/x"}));
}

TEST_F(PathCommandsTest, TheStandInPasteboardImageBecomesAnAttachment) {
  // The result has two layers: the outer one tells of an error, the inner one is empty when there
  // is no image.
  auto none = clipboard_paste_image_command(app);
  ASSERT_TRUE(none) << "no image: null, not an error";
  EXPECT_FALSE(*none);
  platform::pasteboard::set_contents({std::string("\x89PNG\r\n\x1a\nbytes"), std::nullopt, {}});
  auto saved = clipboard_paste_image_command(app);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(*saved);
  const std::string name = (*saved)->name;
  EXPECT_TRUE(name.ends_with("-paste.png")) << name;
  // "-paste.png" is 10 characters long, which leaves 19 in front of it.
  EXPECT_EQ(name.size(), 19u + 10u);
  EXPECT_TRUE(fs::exists((*saved)->path));
}

// Nothing calls drops::report here: asking for the pasteboard's file list is what makes the later
// classification grant the file.
TEST_F(PathCommandsTest, AFileListedByThePasteboardMayBeGranted) {
  const auto file = make_file(outside_ / "listed.png", 10);
  platform::pasteboard::set_contents({std::nullopt, std::nullopt, {"file://" + file.string()}});
  auto listed = clipboard_file_paths_command(app);
  ASSERT_TRUE(listed);
  // The file URL comes back as a plain path.
  EXPECT_EQ(*listed, std::vector<std::string>{file.string()});
  classify({file.string()});
  EXPECT_EQ(media_status(file), 200);
}

TEST_F(PathCommandsTest, WritingAnImagePathIsDecidedByTheScope) {
  const auto outside = make_file(outside_ / "o.png", 10);
  auto refused = clipboard_write_image_path_command(app, {outside.string()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "path not allowed: outside trusted project or app data roots");
  // The refused call must leave the pasteboard as SetUp cleared it.
  EXPECT_FALSE(platform::pasteboard::stand_in_contents().image_png);
  const auto inside = make_file(inside_ / "i.png", 10);
  ASSERT_TRUE(clipboard_write_image_path_command(app, {inside.string()}));
  // Ten bytes is the size of the file just made.
  EXPECT_EQ(platform::pasteboard::stand_in_contents().image_png->size(), 10u);
}

}  // namespace
}  // namespace vorrel::media_paths
