// The asset scheme's scope: what a page may load from local folders, over a small home with a
// key folder, a data root and links that lead out of the scope or into a denied folder.
#include <cctype>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/asset_scope.hpp"
#include "platform/headless_app.hpp"
#include "store/store_fixture.hpp"
#include "support/standin_env.hpp"

namespace vorrel::platform::asset_scope {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, since a stream does not create them. An existing file is
// replaced.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Lays out a home below the test's root, so that root() / "outside" is a real place the scope does
// not cover.
class AssetScopeTest : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    store::testing::DataRootTest::SetUp();
    home = root() / "home";
    data = home / "dataroot";
    write(home / "Documents/page.html", "<p>hi</p>");
    write(home / ".ssh/id_ed25519", "KEY");
    write(home / ".config/gh/hosts.yml", "token");
    // The neighbour of the denied gh folder: it must be served, which shows that .config is not
    // closed as a whole.
    write(home / ".config/other/ok.txt", "ok");
    write(home / ".vorrel/auth.json", "{}");
    // The secrets files lie several folders deep, each beside a harmless note, so a rule that
    // looks only at the top level or closes the whole folder would be noticed.
    write(home / ".local/share/app.id/deep/er/secrets.json", "{}");
    write(home / ".local/share/app.id/deep/er/notes.txt", "n");
    write(data / "a/b/secrets.json", "{}");
    write(data / "a/b/notes.txt", "n");
    write(data / "agent-home/auth.json", "{}");
    write(data / "agent-home/config.toml", "");
    write(root() / "outside/secret.txt", "S");
    // The links take the target first. One leads out of the home, two lead from open places into
    // the key folder, by file and by folder, and the last stays within Documents and must keep
    // working.
    fs::create_symlink(root() / "outside/secret.txt", home / "out-link");
    fs::create_symlink(home / ".ssh/id_ed25519", home / "Documents/key-link");
    fs::create_symlink(home / ".ssh", home / "ssh-dir");
    fs::create_symlink(home / "Documents/page.html", home / "Documents/page-link.html");
    // Download and desktop stay unset; the scope has to be made without them.
    Folders f;
    f.home = home;
    f.document = home / "Documents";
    f.appdata = home / ".local/share/app.id";
    f.data_root = data;
    f.agent_home = data / "agent-home";
    scope = make_scope(f);
  }
  // Turns the result into one word so that the table can compare served files and refusals alike;
  // a refusal is given by its own error text.
  std::string outcome(const fs::path& p) const {
    auto r = resolve(scope, p);
    return r ? "served" : r.error();
  }
  fs::path home, data;
  Scope scope;
};

TEST_F(AssetScopeTest, AllowedDeniedAndTraversalPaths) {
  struct Case {
    fs::path path;
    const char* expected;
  };
  // Links and ".." are judged by where they end, not by how the path is spelled. A missing file is
  // "not found" only within the scope; outside it the answer is "forbidden", as for a file that
  // exists, so it does not tell which files are there. A folder is not served and counts as not
  // found.
  const Case cases[] = {
      {home / "Documents/page.html", "served"},
      {home / "Documents/page-link.html", "served"},
      {home / ".config/other/ok.txt", "served"},
      {data / "a/b/notes.txt", "served"},
      {data / "agent-home/config.toml", "served"},
      {home / ".local/share/app.id/deep/er/notes.txt", "served"},
      {home / ".ssh/id_ed25519", "forbidden"},
      {home / ".config/gh/hosts.yml", "forbidden"},
      {home / ".vorrel/auth.json", "forbidden"},
      {home / ".local/share/app.id/deep/er/secrets.json", "forbidden"},
      {data / "a/b/secrets.json", "forbidden"},
      {data / "agent-home/auth.json", "forbidden"},
      {home / "Documents/../.ssh/id_ed25519", "forbidden"},
      {home / "Documents/../../outside/secret.txt", "forbidden"},
      {root() / "outside/secret.txt", "forbidden"},
      {home / "out-link", "forbidden"},
      {home / "Documents/key-link", "forbidden"},
      {home / "ssh-dir/id_ed25519", "forbidden"},
      {home / "Documents/missing.html", "not found"},
      {root() / "outside/missing.txt", "forbidden"},
      {"Documents/page.html", "not absolute"},
      {home / "Documents", "not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(outcome(c.path), c.expected);
  }
}

TEST_F(AssetScopeTest, TheUserDirsFileNamesTheDocumentsDownloadsAndDesktop) {
  const fs::path config = root() / "xdg-config";
  // The lines cover the forms the reader must take: $HOME at the start, blanks before the name, an
  // absolute path with escaped quotes, and a name it has no use for.
  write(config / "user-dirs.dirs",
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
        "  XDG_DOWNLOAD_DIR=\"" +
            (root() / "elsewhere/Down \\\"q\\\"").string() +
            "\"\n"
            "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
            "XDG_MUSIC_DIR=\"$HOME/Musik\"\n");
  write(home / "Dokumente/brief.txt", "b");
  write(home / "Documents-not/x.txt", "x");
  vorrel::testing::ScopedEnv env;
  // current_folders reads both variables, so they are set before the call and point at this test's
  // own folders.
  env.set("HOME", home.string());
  env.set("XDG_CONFIG_HOME", config.string());
  const auto f = current_folders(data, data / "agent-home");
  EXPECT_EQ(f.document, home / "Dokumente");
  // The backslashes before the quotes belong to the file's notation and are gone from the path.
  EXPECT_EQ(f.download, root() / "elsewhere/Down \"q\"");
  EXPECT_EQ(f.desktop, home / "Schreibtisch");
  // the home folder's own globs aside, a documents folder elsewhere is served as well
  Folders only_docs;
  // Only the documents folder is set, so a file served here cannot have been let through by the
  // patterns for the home.
  only_docs.document = f.document;
  EXPECT_TRUE(resolve(make_scope(only_docs), home / "Dokumente/brief.txt"));
  EXPECT_FALSE(resolve(make_scope(only_docs), home / "Documents-not/x.txt"));

  // without the file, or with lines in another form, the usual names stand
  const struct {
    std::string file;
    // The expected documents folder. A line without quotes, one with no closing quote and a longer
    // name are all passed over; a bare $HOME is valid and gives the home itself.
    fs::path document;
  } cases[] = {
      {"", home / "Documents"},
      {"XDG_DOCUMENTS_DIR=relative/docs\n", home / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"unterminated\n", home / "Documents"},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", home},
      {"XDG_DOCUMENTS_DIRX=\"/x\"\n", home / "Documents"},
  };
  for (const auto& c : cases) {
    // Removed first, so that the empty case really runs without a file and does not read the one
    // from the case before.
    fs::remove(config / "user-dirs.dirs");
    if (!c.file.empty()) write(config / "user-dirs.dirs", c.file);
    // Takes the home and the configuration folder as arguments, so the environment plays no part
    // in these cases.
    const auto dirs = user_dirs(home, config);
    EXPECT_EQ(dirs.document, c.document) << c.file;
    // No case names the download folder, so its usual name must stand even where the documents
    // line was accepted.
    EXPECT_EQ(dirs.download, home / "Downloads") << c.file;
  }
  // the configuration folder defaults to ~/.config
  env.unset("XDG_CONFIG_HOME");
  write(home / ".config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  // HOME is still set to the test's home, so this file is found below its .config.
  EXPECT_EQ(current_folders(data, data / "agent-home").desktop, home / "Bureau");
}

TEST(AssetGlob, DoubleStarSpansWholeComponentsAndStarStaysInOne) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  const Case cases[] = {
      {"/h/**", "/h/a/b.txt", true},
      {"/h/**", "/h", true},
      {"/h/**", "/hx/a", false},
      {"/h/**/secrets.json", "/h/secrets.json", true},
      {"/h/**/secrets.json", "/h/a/b/secrets.json", true},
      {"/h/**/secrets.json", "/h/a/secrets.json.bak", false},
      {"/h/*.txt", "/h/.hidden.txt", true},
      {"/h/*.txt", "/h/a/b.txt", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.path), c.match) << c.pattern << " " << c.path;
}

TEST_F(AssetScopeTest, TheHandlerAnswersTheEncodedPathWithinTheScopeOnly) {
  // The media type comes from a fixed function, so the header check shows that its answer is
  // passed on.
  auto handler = make_handler(scope, [](const fs::path&) { return std::string("text/html"); });
  auto ask = [&](const std::string& url) {
    // Filled by reference from the callback and returned at once, so ask relies on the handler
    // answering before it returns.
    schemes::SchemeResponse got;
    handler(schemes::SchemeRequest{.url = url},
            [&](schemes::SchemeResponse r) { got = std::move(r); });
    return got;
  };
  // Encodes as encodeURIComponent does: the slash is encoded too, so /home becomes %2Fhome and the
  // whole path is one piece of the address.
  auto encode = [](const fs::path& p) {
    std::string out;
    // Read as unsigned char, because isalnum is undefined for negative values, which bytes of
    // non-ASCII names could otherwise be.
    for (unsigned char c : p.string()) {
      if (std::isalnum(c) ||
          std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos)
        out.push_back(static_cast<char>(c));
      else
        out += fmt::format("%{:02X}", c);
    }
    return out;
  };
  auto page = ask("asset://localhost/" + encode(home / "Documents/page.html"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<p>hi</p>");
  EXPECT_EQ(page.header("content-type"), "text/html");
  // The dots stay as they are and the slashes around them are encoded, so the ".." only shows
  // after decoding and must be judged then.
  EXPECT_EQ(ask("asset://localhost/" + encode(home / "Documents/../.ssh/id_ed25519")).status, 403);
  EXPECT_EQ(ask("asset://localhost/" + encode(home / "out-link")).status, 403);
  // The same handler also takes addresses under the headless prefix.
  EXPECT_EQ(ask(std::string(kHeadlessAssetPrefix) + encode(home / "Documents/page.html")).body,
            "<p>hi</p>");
}

// The headless page server answers the asset links of its pages, behind the launch's secret.
TEST_F(AssetScopeTest, TheHeadlessPageServerServesAssetsBehindItsSecret) {
  // The page server gets its home through the environment, so its scope covers the folders laid
  // out in SetUp.
  auto app = vorrel::testing::start_headless(
      root(), {{"HOME", home.string()}, {"TMPDIR", (home / "tmp").string()}});
  ASSERT_TRUE(app) << "no serving line";
  const auto host = fmt::format("Host: 127.0.0.1:{}", app->served.port);
  const auto cookie = "Cookie: vorrel_token=" + app->served.token;
  auto get = [&](const fs::path& p, bool with_cookie) {
    std::string target(kHeadlessAssetPrefix);
    for (unsigned char c : p.string())
      target += std::isalnum(c) ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
    // The Host header is sent in both cases, so the cookie is the only difference between 401 and
    // 200.
    std::vector<std::string> headers{host};
    if (with_cookie) headers.push_back(cookie);
    return vorrel::testing::http_request(app->served.port, "GET", target, headers);
  };
  // The file is one the scope allows, so this refusal can only come from the missing cookie.
  EXPECT_EQ(vorrel::testing::status_of(get(home / "Documents/page.html", false)), 401);
  const auto page = get(home / "Documents/page.html", true);
  EXPECT_EQ(vorrel::testing::status_of(page), 200) << page;
  // The reply is the raw response with its headers, so only its end is compared with the file.
  EXPECT_TRUE(page.ends_with("<p>hi</p>")) << page;
  // A valid cookie does not widen the scope: denied folders, links into them and files outside are
  // still refused.
  EXPECT_EQ(vorrel::testing::status_of(get(home / ".ssh/id_ed25519", true)), 403);
  EXPECT_EQ(vorrel::testing::status_of(get(home / "Documents/key-link", true)), 403);
  EXPECT_EQ(vorrel::testing::status_of(get(root() / "outside/secret.txt", true)), 403);
}

}  // namespace
}  // namespace vorrel::platform::asset_scope
