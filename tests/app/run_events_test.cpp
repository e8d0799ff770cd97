// Links and skin pack files opened by the desktop: the file URL rule and its text fallback, the
// pack extension, the order of the announcements, and the desktop entry that makes the desktop
// hand them to this executable.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "app/desktop_entry.hpp"
#include "app/run_events.hpp"
#include "app/skin_links.hpp"
#include "core/app.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "settings/path_scope.hpp"
#include "skins/skin_deeplink.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::lib {
namespace {

namespace fs = std::filesystem;

TEST(OpenedFiles, FileUrlsBecomePathsAndPacksAreKnownByTheirExtension) {
  struct Case {
    std::string url;
    std::optional<std::string> path;
    bool pack;
  } cases[] = {
      {"file:///home/u/Theme.VORRELSKIN", "/home/u/Theme.VORRELSKIN", true},
      {"file://localhost/tmp/a%20b.vorrelskin", "/tmp/a b.vorrelskin", true},
      {"file:///tmp/.vorrelskin", "/tmp/.vorrelskin", false},  // a dot file has no extension
      {"file://host/share/x.vorrelskin", "host/share/x.vorrelskin", true},  // the text fallback
      {"file:///tmp/notes.txt", "/tmp/notes.txt", false},
      {"file://", "", false},
      {"file:relative.vorrelskin", std::nullopt, false},
      {"https://x/a.vorrelskin", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto path = file_url_path(c.url);
    EXPECT_EQ(path, c.path);
    if (path) {
      EXPECT_EQ(is_skin_pack_path(*path), c.pack);
    }
  }
  // The first argument is the program and is passed over whatever it looks like, as the check
  // after this one shows. Options, web addresses and bare paths drop out; the schemes match in
  // either letter case, and what is kept stays in its order and spelling.
  EXPECT_EQ(
      opened_urls({"/usr/bin/vorrel-app", "--shell=headless", "VORREL-APP://skin?x=1",
                   "file:///t/a.vorrelskin", "https://x", "/t/b.vorrelskin", "vorrel:x"}),
      (std::vector<std::string>{"VORREL-APP://skin?x=1", "file:///t/a.vorrelskin", "vorrel:x"}));
  EXPECT_TRUE(opened_urls({"vorrel://first-is-the-program"}).empty());
}

// Members are destroyed in reverse order, so the runtime, states and emitter declared ahead of app
// outlive it. The slot is shared: code given app finds it in states, and a test takes from its own
// share what that code left. The tests read pending after the emitting call has returned.
struct RunEventsTest : ::testing::Test {
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  std::shared_ptr<PendingSlot> slot = std::make_shared<PendingSlot>();
  std::mutex mutex;
  std::vector<nlohmann::json> pending;
  void SetUp() override {
    states.manage(slot);
    emitter.subscribe([this](const core::Event& e) {
      std::lock_guard lock(mutex);
      if (e.name == "skin://import-pending") pending.push_back(e.payload);
    });
  }
};

TEST_F(RunEventsTest, EachAcceptedUrlIsAnnouncedAndTheLastOneStaysPending) {
  // Two of the four are imports, the link and the pack file; the mail address and the text file
  // are passed over. The slot holds one import, so the second replaces the first, and two events
  // leave one to take.
  on_open_urls(app,
               {"vorrel-app://skin/import?url=https%3A%2F%2Fx%2Fa.vorrelskin", "mailto:someone",
                "file:///tmp/notes.txt", "file:///tmp/My%20Theme.vorrelskin"},
               false);
  // The event only says that something waits; the page takes the newest import from the slot.
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0], nullptr);
  EXPECT_EQ(pending[1], nullptr);
  auto taken = slot->take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::get<skin_deeplink::FileImport>(*taken).path, "/tmp/My Theme.vorrelskin");

  on_open_urls(app, {"vorrel-app://skin/import?url=https%3A%2F%2Fx%2Fa.vorrelskin"}, false);
  taken = slot->take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::get<skin_deeplink::UrlImport>(*taken).href, "https://x/a.vorrelskin");

  // With this flag set nothing is announced or left pending. The count of 3 below is two from the
  // first call and one from the second; the slot is empty because take removed what was there.
  on_open_urls(app, {"file:///tmp/x.vorrelskin"}, true);  // the one-shot schedule mode
  on_open_urls(app, {}, false);
  EXPECT_EQ(pending.size(), 3u);
  EXPECT_FALSE(slot->take());
}

TEST_F(RunEventsTest, OfficialLinksWaitOnlyForAConfiguredCatalogueAndBrokenOnesAreDropped) {
  // The first link is dropped only while no catalogue address is set, so that is checked first.
  // The second fails for http in place of https, the third for leading somewhere other than
  // skin/import.
  ASSERT_TRUE(skin_deeplink::official_catalog_url().empty());
  handle_skin_link(app, "vorrel://skin/import?repo=official&id=neon");
  handle_skin_link(app, "vorrel://skin/import?url=http%3A%2F%2Fexample.com%2Fa");
  handle_skin_link(app, "vorrel://elsewhere?url=https%3A%2F%2Fexample.com%2Fa");
  EXPECT_TRUE(pending.empty());
  EXPECT_FALSE(slot->take());

  handle_skin_link(app, "vorrel-app:skin/import?url=https%3A%2F%2Fexample.com%2Fa.vorrelskin");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0], nullptr);
  auto taken = slot->take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::get<skin_deeplink::UrlImport>(*taken).href, "https://example.com/a.vorrelskin");
}

TEST_F(RunEventsTest, APackFileTheSystemOpenedIsGrantedToTheInspection) {
  // The process id keeps the path apart from another run's. The test creates no file there: the
  // grant goes by the path alone, given when the import is announced.
  const std::string pack = "/var/tmp/opened-" + std::to_string(::getpid()) + ".vorrelskin";
  EXPECT_FALSE(path_scope::is_within_allowed_roots(pack));
  emit_import_pending(app, skin_deeplink::FileImport{pack});
  EXPECT_TRUE(path_scope::is_within_allowed_roots(pack));
  EXPECT_EQ(pending.size(), 1u);
}

TEST_F(RunEventsTest, AFirstLaunchWithAPackFileUrlLeavesItsPathPending) {
  EXPECT_EQ(
      take_skin_import_from_args(app, {"/usr/bin/vorrel-app", "file:///tmp/A%20b.vorrelskin"}),
      TakeOutcome::Taken);
  auto taken = slot->take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(std::get<skin_deeplink::FileImport>(*taken).path, "/tmp/A b.vorrelskin");
  EXPECT_EQ(take_skin_import_from_args(app, {"/usr/bin/vorrel-app", "file:///tmp/a.txt"}),
            TakeOutcome::None);
}

class DesktopEntryTest : public store::testing::DataRootTest {
 protected:
  desktop_entry::Folders folders() const { return {root() / "xdg-data", root() / "xdg-config"}; }
  fs::path entry() const {
    return folders().data / "applications" / desktop_entry::entry_file_name();
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
};

TEST_F(DesktopEntryTest, TheEntryNamesTheSchemesAndThePackTypeAndIsWrittenOnlyWhenItChanges) {
  auto wrote = desktop_entry::register_handlers(folders(), "/opt/Vorrel App/bin/vorrel-app");
  ASSERT_TRUE(wrote) << wrote.error();
  EXPECT_TRUE(*wrote);
  const auto text = read(entry());
  EXPECT_NE(text.find("Exec=\"/opt/Vorrel App/bin/vorrel-app\" %U\n"), std::string::npos) << text;
  EXPECT_NE(text.find("MimeType=x-scheme-handler/vorrel;x-scheme-handler/vorrel-app;"
                      "application/x-vorrelskin;\n"),
            std::string::npos);
  EXPECT_NE(read(folders().data / "mime" / "packages" / "zuz.urorazadi.vorrel-app.xml")
                .find("<glob pattern=\"*.vorrelskin\"/>"),
            std::string::npos);
  EXPECT_EQ(read(folders().config / "mimeapps.list"),
            "[Default Applications]\n"
            "x-scheme-handler/vorrel=zuz.urorazadi.vorrel-app.desktop\n"
            "x-scheme-handler/vorrel-app=zuz.urorazadi.vorrel-app.desktop\n");

  // A file replaced by rename gets a new inode number, which shows a rewrite that equal timestamps
  // could hide.
  struct stat before {};
  ASSERT_EQ(::stat(entry().c_str(), &before), 0);
  auto again = desktop_entry::register_handlers(folders(), "/opt/Vorrel App/bin/vorrel-app");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  struct stat after {};
  ASSERT_EQ(::stat(entry().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged entry is not rewritten";

  ASSERT_TRUE(desktop_entry::register_handlers(folders(), "/usr/bin/vorrel-app"));
  EXPECT_NE(read(entry()).find("Exec=\"/usr/bin/vorrel-app\" %U\n"), std::string::npos);

  // The desktop's own lookup finds the entry as the handler of both schemes.
  const char* path = std::getenv("PATH");
  // Without xdg-mime the test ends here and passes, so checks that do not need the tool belong
  // above this line.
  if (!core::process::find_program("xdg-mime", path ? path : "/usr/bin:/bin")) return;
  for (const char* scheme : {"x-scheme-handler/vorrel", "x-scheme-handler/vorrel-app"}) {
    // The system's data folders are replaced too, so an installed entry cannot answer for the one
    // just written.
    auto query = core::process::run({.program = "xdg-mime",
                                     .args = {"query", "default", scheme},
                                     .env = {{"XDG_CONFIG_HOME", folders().config.string()},
                                             {"XDG_DATA_HOME", folders().data.string()},
                                             {"XDG_DATA_DIRS", folders().data.string()}}},
                                    {.deadline = std::chrono::seconds(20)});
    ASSERT_TRUE(query) << query.error();
    EXPECT_EQ(core::text::trim(query->out), desktop_entry::entry_file_name()) << scheme;
  }
}

TEST(DesktopEntryText, ExecQuotingAndTheUsersOwnDefaultsAreKept) {
  // Two layers of escaping meet here. Quoting puts a backslash before the dollar sign, the quote
  // and the backslash, then the entry's string rules double every backslash, so one backslash in
  // the path becomes four. A percent sign is doubled because a single one starts a field code such
  // as %U.
  EXPECT_NE(desktop_entry::entry_text("/a/$b\"c%d\\e").find(R"(Exec="/a/\\$b\\"c%%d\\\\e" %U)"),
            std::string::npos);
  // The rows run from an empty file to one with both schemes set. A missing section is added at
  // the end after a blank line, a missing scheme right under the section's header, and a handler
  // the user chose stays, even when written with spaces around the equals sign; with both present
  // the text comes back unchanged.
  struct Case {
    std::string before, after;
  } cases[] = {
      {"",
       "[Default Applications]\nx-scheme-handler/vorrel=v.desktop\n"
       "x-scheme-handler/vorrel-app=v.desktop\n"},
      {"[Added Associations]\ntext/plain=ed.desktop;\n",
       "[Added Associations]\ntext/plain=ed.desktop;\n\n[Default Applications]\n"
       "x-scheme-handler/vorrel=v.desktop\nx-scheme-handler/vorrel-app=v.desktop\n"},
      {"[Default Applications]\nx-scheme-handler/vorrel = other.desktop\ntext/html=b.desktop\n",
       "[Default Applications]\nx-scheme-handler/vorrel-app=v.desktop\n"
       "x-scheme-handler/vorrel = other.desktop\ntext/html=b.desktop\n"},
      {"[Default Applications]\nx-scheme-handler/vorrel=o.desktop\n"
       "x-scheme-handler/vorrel-app=o.desktop\n",
       "[Default Applications]\nx-scheme-handler/vorrel=o.desktop\n"
       "x-scheme-handler/vorrel-app=o.desktop\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    EXPECT_EQ(desktop_entry::with_scheme_defaults(c.before, "v.desktop"), c.after);
  }
}

}  // namespace
}  // namespace vorrel::lib
