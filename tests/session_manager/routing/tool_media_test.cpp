// Media references found in tool output: their normal form, the text scan, and which local files
// are accepted (only inside the project or the allowed roots, judged after resolving links).
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "session_manager/routing/tool_media.hpp"
#include "settings/path_scope.hpp"
#include "support/env_edit.hpp"

namespace vorrel::session_manager::types {
namespace {

namespace fs = std::filesystem;

// Covers the way from a string in tool output to a media file that may be shown. The plain tests
// take pure string work: normalizing a reference, judging it by its extension, scanning prose for
// it and deriving a display name. The MediaAcceptance tests then use real files and links in a
// temporary tree, because acceptance depends on what a path resolves to. That fixture also changes
// process-wide environment variables and the path scope's roots, which it must put back after each
// test.
TEST(ToolMedia, NormalForm) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  // Repeated slashes collapse and a trailing one is dropped, but a "." segment stays. Exactly two
  // leading slashes mean a host, which needs a dot or must be localhost in any case, so
  // "//intranet/a.png" is refused; three slashes are an ordinary path. Braces and angle brackets
  // mark a template, not a file.
  const Case cases[] = {
      {"  /tmp//out//a.png/ ", "/tmp/out/a.png"},
      {"/", "/"},
      {"///x/./y.png", "/x/./y.png"},
      {"//cdn.example.com/a.png", "https://cdn.example.com/a.png"},
      {"//LocalHost/a.png", "https://LocalHost/a.png"},
      {"//intranet/a.png", std::nullopt},
      {"http://x/y.gif", "http://x/y.gif"},
      {"C:\\pics\\a.png", "C:\\pics\\a.png"},
      {"relative/a.png", std::nullopt},
      {"/tmp/{x}.png", std::nullopt},
      {"/tmp/<x>.png", std::nullopt},
      {"ftp://x/a.png", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_media_reference(c.in), c.out) << c.in;
}

TEST(ToolMedia, NamesAndLocalPaths) {
  struct Case {
    const char* in;
    bool media, local;
  };
  // The two answers differ on purpose: "/a.png" has a media name but is not taken for a local
  // file, as it sits directly under the root. The extension must end the string, so a query hides
  // it, and it must match whole: "a.mp" is not a shortened "mpeg".
  const Case cases[] = {
      {"/tmp/a.png", true, true},
      {"/a.png", true, false},
      {"/tmp/a.PNG", true, true},
      {"https://x/a.png", true, false},
      {"https://x/a.png?s=1", false, false},
      {"/tmp/clip.MPEG", true, true},
      {"a.mp", false, false},
      {"D:\\v.mkv", true, true},
      {"/tmp/notes.txt", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_media_name(c.in), c.media) << c.in;
    EXPECT_EQ(is_local_media_path(c.in), c.local) << c.in;
  }
  EXPECT_TRUE(is_video_path("/x/CLIP.Mpeg"));
  EXPECT_FALSE(is_video_path("a.mp"));
}

TEST(ToolMedia, OutputTextScan) {
  struct Case {
    const char* text;
    std::optional<std::string> found;
  };
  // Backticks let a path contain a space; without them a blank ends it. The closing full stop of a
  // sentence is dropped, and the escaped bytes are the ideographic full stop and full-width
  // brackets, which end a path like their ASCII forms.
  const Case cases[] = {
      {"Saved the chart to /srv/out/chart.png.", "/srv/out/chart.png"},
      {"see `/srv/out/a b.png` for it", "/srv/out/a b.png"},
      {"(https://cdn.example.com/p.webp)", "https://cdn.example.com/p.webp"},
      {"wrote x/srv/out/a.png", std::nullopt},  // a "/" after a letter begins no path
      {"path=/srv/out/a.png\xE3\x80\x82", "/srv/out/a.png"},
      {"file \xEF\xBC\x88/srv/o/a.png\xEF\xBC\x89", "/srv/o/a.png"},
      {"only /a.png here", std::nullopt},
      {"src=//cdn.example.com/z.gif", "https://cdn.example.com/z.gif"},
      {"nothing to see", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(media_ref_from_output_text(c.text), c.found) << c.text;
  EXPECT_EQ(media_ref_from_output_path(" /srv//a.png "), "/srv/a.png");
  EXPECT_EQ(media_ref_from_output_path("/srv/a.txt"), std::nullopt);
}

TEST(ToolMedia, DisplayNames) {
  struct Case {
    const char* ref;
    MediaFileRef expected;
  };
  // The reference itself stays untouched; only the last segment is decoded for display. Malformed
  // escapes such as "%zz" and "%4." stay as written, and decoded bytes that are not UTF-8 become
  // the replacement character. A URL keeps its query in the name, and one that ends in a slash has
  // an empty name.
  const Case cases[] = {
      {"/srv/out/My%20Plot.png", {"/srv/out/My%20Plot.png", "My Plot.png", false}},
      {"https://x.org/a/b.png?x=1", {"https://x.org/a/b.png?x=1", "b.png?x=1", false}},
      {"https://x.org/a/", {"https://x.org/a/", "", false}},
      {"/", {"/", "/", false}},
      {"/srv/%zz%4.png", {"/srv/%zz%4.png", "%zz%4.png", false}},
      {"/srv/bad%FF.png", {"/srv/bad%FF.png", "bad\xEF\xBF\xBD.png", false}},
      // a lead byte cut short keeps the character after it
      {"/srv/a%C3Z.png", {"/srv/a%C3Z.png", "a\xEF\xBF\xBDZ.png", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(file_ref_with_name(c.ref), c.expected) << c.ref;
}

class MediaAcceptance : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so it needs a writable string, which afterwards holds the
    // real directory name.
    std::string pattern = (fs::temp_directory_path() / "vorrel-media-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // The temporary directory may itself lie behind a link. Accepted paths are compared with paths
    // built from base_, so base_ has to be resolved first.
    base_ = fs::canonical(pattern);
    // Saved before the first change below. An unset variable is kept as nullopt, so that TearDown
    // can unset it again instead of leaving it empty.
    for (const char* name : {"VORREL_APP_HOME", "TMPDIR", "HOME"})
      saved_.emplace_back(
          name, ::getenv(name) ? std::optional<std::string>(::getenv(name)) : std::nullopt);
    for (const char* dir : {"root", "tmp", "home", "proj/shots.png", "outside"})
      fs::create_directories(base_ / dir);
    vorrel::testing::set_env("VORREL_APP_HOME", (base_ / "root").c_str());
    vorrel::testing::set_env("TMPDIR", (base_ / "tmp").c_str());
    vorrel::testing::set_env("HOME", (base_ / "home").c_str());
    // Has to come after the variables are set, since the allowed roots are to be those of this
    // tree and not the user's own directories.
    path_scope::reset_for_tests();
    path_scope::refresh_allowed_roots();
    touch(base_ / "proj/in.png");
    touch(base_ / "outside/out.png");
    touch(base_ / "tmp/allowed.png");
    fs::create_symlink(base_ / "outside/out.png", base_ / "proj/escape.png");
    fs::create_symlink(base_ / "proj/in.png", base_ / "proj/alias.png");
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value)
        vorrel::testing::set_env(name.c_str(), value->c_str());
      else
        vorrel::testing::unset_env(name.c_str());
    }
    path_scope::reset_for_tests();
    std::error_code ec;
    // With an error code, a failed removal does not throw out of the teardown.
    fs::remove_all(base_, ec);
  }
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }
  std::string at(const char* rel) const { return (base_ / rel).string(); }

  fs::path base_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(MediaAcceptance, LocalFilesOnlyInsideTheProjectOrTheAllowedRootsAfterResolvingLinks) {
  const std::string project = at("proj");
  struct Case {
    std::string candidate;
    bool accepted;
  };
  const Case cases[] = {
      {at("proj/in.png"), true},
      {at("proj/alias.png"), true},            // a link that stays inside
      {at("proj/escape.png"), false},          // a link out of the project
      {at("proj/../outside/out.png"), false},  // lexically under the project, really not
      {at("proj/../proj/in.png"), true},
      {at("outside/out.png"), false},
      {at("tmp/allowed.png"), true},  // an allowed root
      {at("proj/shots.png"), false},  // a folder, not a file
      {at("proj/missing.png"), false},
      {"https://cdn.example.com/A.PNG", true},  // a URL is judged by its name
      {"https://cdn.example.com/a.png?x=1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(accept_media_reference(c.candidate, project).has_value(), c.accepted) << c.candidate;
  // Without a project the allowed roots alone decide. The accepted path comes back in normal form,
  // with the doubled slash gone.
  EXPECT_EQ(accept_media_reference(at("outside/out.png"), std::nullopt), std::nullopt);
  EXPECT_EQ(accept_media_reference(at("tmp//allowed.png"), std::nullopt), at("tmp/allowed.png"));
}

TEST_F(MediaAcceptance, AnAcceptedProjectFileIsGrantedToThePathScope) {
  const auto file = at("proj/in.png");
  // Proves that the file is outside the roots beforehand; otherwise the check after acceptance
  // would show nothing. The last line makes sure that the grant does not spread to the outside
  // file.
  ASSERT_FALSE(path_scope::is_within_allowed_roots(file));
  ASSERT_EQ(accept_media_reference(file, at("proj")), file);
  EXPECT_TRUE(path_scope::is_within_allowed_roots(file));
  EXPECT_FALSE(path_scope::is_within_allowed_roots(at("outside/out.png")));
}

}  // namespace
}  // namespace vorrel::session_manager::types
