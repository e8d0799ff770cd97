#include "platform/user_path.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "core/field_limits.hpp"
#include "platform/opener.hpp"
#include "support/standin_env.hpp"

namespace vorrel::platform {
namespace {

namespace fs = std::filesystem;

TEST(NormalizeUserPath, FormsFromThePage) {
  vorrel::testing::ScopedEnv env;
  env.set("HOME", "/home/me");
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  ~/Documents/  ", "/home/me/Documents"},
      {"~", "/home/me"},
      {"~/", "/home/me"},
      {"~//x", "/home/me/x"},
      {"~foo/x", "~foo/x"},
      {"a/~/b", "a/~/b"},
      {"file:///Users/a%20b/c.png", "/Users/a b/c.png"},
      {"file://localhost/Users/a%20b/c.png", "/Users/a b/c.png"},
      {"file:///tmp/a+b", "/tmp/a+b"},
      {"file:///tmp/a+b%21", "/tmp/a b!"},
      {"file:///tmp/%zz", "/tmp/%zz"},
      {"file:///tmp/%4", "/tmp/%4"},
      {"file:///tmp/%", "/tmp/%"},
      {"file:///tmp/%FF", "/tmp/%FF"},
      {"file://server/share/x", "server/share/x"},
      {"FILE:///x", "FILE:///x"},
      {"file://", ""},
      {"file://localhost", ""},
      {"   ", ""},
      {"\\\\?\\C:\\dir\\", "C:\\dir"},
      {"\\\\?\\UNC\\srv\\share", "\\\\srv\\share"},
      {"\\\\?\\", ""},
      {"C:\\", "C:\\"},
      {"C:\\\\", "C:\\"},
      {"/", "/"},
      {"///", "/"},
      {"/a/b//", "/a/b"},
      {"relative/x/", "relative/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_user_path(c.in).string(), c.out) << c.in;
}

TEST(NormalizeUserPath, HomeFallsBackToTheCurrentFolder) {
  vorrel::testing::ScopedEnv env;
  env.unset("HOME");
  env.unset("USERPROFILE");
  // With neither variable set, "~" turns into ".", so the rest stays a relative path and does not
  // land under the root.
  EXPECT_EQ(normalize_user_path("~/x").string(), "./x");
}

TEST(CanonicalPathString, BytesThatAreNotUtf8BecomeReplacementsNeverOtherCharacters) {
  // Paths that do not exist come back as they are, as text.
  const std::string root = "/no-such-folder-of-vorrel-tests/";
  const std::string r = "\xef\xbf\xbd";
  // Replacement goes byte by byte: c0 af gives two marks, not one and not a slash, and the Z after
  // a lone c3 survives.
  struct Case {
    std::string name, shown;
  } cases[] = {
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xc0\xaf..\xc0\xafz", "a" + r + r + ".." + r + r + "z"},  // overlong "/"
      {"\xc3Z", r + "Z"},                                          // a character cut short
      {"x\xff", "x" + r},
  };
  for (const auto& c : cases)
    EXPECT_EQ(canonical_path_string(fs::path(root + c.name)), root + c.shown)
        << ::testing::PrintToString(c.name);
}

TEST(FileUri, EncodesEverythingThatCouldEndAQuotedLiteral) {
  EXPECT_EQ(file_uri("/tmp/a b/it's\\x.txt"), "file:///tmp/a%20b/it%27s%5Cx.txt");
}

struct OpenerTest : vorrel::testing::StandinTest {
  void SetUp() override { standin.unset_env("DBUS_SESSION_BUS_ADDRESS"); }
  // Waits up to ten seconds for a first start, then returns one argument list per start, without
  // the program name.
  std::vector<std::vector<std::string>> opened() {
    // The stand-in records its start once it runs; the opener does not wait for it.
    auto starts = standin.wait_for_events("start", 1, std::chrono::seconds(10), "xdg-open");
    std::vector<std::vector<std::string>> out;
    for (const auto& s : starts) out.push_back(s.at("argv").get<std::vector<std::string>>());
    return out;
  }
};

TEST_F(OpenerTest, RevealOpensTheHoldingFolderWithoutAFileManager) {
  const fs::path file = standin.write_file("proj/sub/a.txt", "x");
  ASSERT_TRUE(reveal_path(file.string()).has_value());
  const auto calls = opened();
  ASSERT_EQ(calls.size(), 1u);
  // The expected folder is canonical because the temporary root may itself be reached through a
  // link.
  EXPECT_EQ(calls[0], std::vector<std::string>{fs::canonical(file.parent_path()).string()});
}

TEST_F(OpenerTest, RefusalsNameThePath) {
  EXPECT_EQ(reveal_path("  ").error(), "empty path");
  const std::string missing = (standin.root() / "nope").string();
  EXPECT_EQ(reveal_path(missing).error(), "path not found: " + core::limits::quoted(missing));
  // The trailing slash is gone from the message, so the path is normalised before it is looked up
  // and quoted.
  EXPECT_EQ(path_open(missing + "/").error(), "path not found: " + core::limits::quoted(missing));
  // A dangling link counts as missing.
  fs::create_symlink(standin.root() / "gone", standin.root() / "dangling");
  // Paths are quoted as refusals show them (cut when long, as under a deep TMPDIR).
  EXPECT_EQ(reveal_path((standin.root() / "dangling").string()).error(),
            "path not found: " + core::limits::quoted((standin.root() / "dangling").string()));
  // None of the refusals above may have started the opener.
  EXPECT_TRUE(standin.events("start", "xdg-open").empty());
}

TEST_F(OpenerTest, OpenHandsTheNormalisedPathToTheOpener) {
  const fs::path file = standin.write_file("doc.md", "x");
  // The file path is absolute, so the joined text has three slashes and an empty host.
  ASSERT_TRUE(path_open("file://" + file.string()).has_value());
  const auto calls = opened();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::vector<std::string>{file.string()});
}

}  // namespace
}  // namespace vorrel::platform
