// Desktop notifications: the cleaning of their texts, and the whole road through the headless
// application to a fake notification service on a private bus and back on a click. Also the
// busy count and the tray refresh, through the same application.
#include "desktop/desktop_notify.hpp"

#include <gtest/gtest.h>

#include "desktop/desktop_app.hpp"
#include "settings/file.hpp"
#include "store/sessions_index.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::desktop_notify_test {
namespace {

using desktop_testing::Control;
using desktop_testing::FakeDesktopBus;
using Json = nlohmann::json;

// Each row checks trimming and collapsing together: a run of white space or control characters
// counts as one gap, and a gap at either end disappears. A text made only of such characters
// therefore comes out empty.
TEST(DesktopNotifyText, ControlCharactersAndWhiteSpaceRunsBecomeOneSpace) {
  struct Case {
    std::string in, out;
  };
  // Literals are cut after a hex escape because the escape takes in each hex digit that follows
  // it. Without the cut, \x83 would run on into the b of "break".
  const Case cases[] = {
      {"a\n\t\tb", "a b"},
      {"  spaced   out  ", "spaced out"},
      {"bell\x07here", "bell here"},
      {"del\x7fzone", "del zone"},
      {"c1\xc2\x85"
       "next",
       "c1 next"},
      {"no\xe2\x80\x83"
       "break",
       "no break"},
      {"quote \" and \\ stay", "quote \" and \\ stay"},
      {"\n\t ", ""},
      {std::string(300, 'x'), std::string(200, 'x')},
      // Characters, not bytes: 250 two-byte letters keep 200 of them.
      {[] {
         // These letters take 500 bytes in UTF-8. A limit counted in bytes would keep 100 of them,
         // and one falling on an odd byte would cut a letter in half.
         std::string s;
         for (int i = 0; i < 250; ++i) s += "é";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "é";
         return s;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(desktop_notify::clean_text(c.in), c.out);
  }
  // The & that escaping itself writes must not be escaped again: "<" has to end as "&lt;" and not
  // as "&amp;lt;", so & is either replaced first or handled in a single pass.
  EXPECT_EQ(desktop_notify::escape_markup("<b>x</b> & y"), "&lt;b&gt;x&lt;/b&gt; &amp; y");
  EXPECT_EQ(desktop_notify::clicked_payload_json("  s1 "), R"({"sessionId":"s1"})");
  // A blank id and an absent one give the same empty object, so the page never receives an empty
  // sessionId.
  EXPECT_EQ(desktop_notify::clicked_payload_json("   "), "{}");
  EXPECT_EQ(desktop_notify::clicked_payload_json(std::nullopt), "{}");
}

// Runs the application as a child process and talks to it over its control socket. Members are
// destroyed in reverse order, so the control connection closes before the child's handle goes.
class DesktopBusAppTest : public store::testing::DataRootTest {
 protected:
  // The application on the fake's bus (none when `bus` is null).
  void start(FakeDesktopBus* bus) {
    desktop_testing::EnvList env;
    if (bus) env.push_back({"DBUS_SESSION_BUS_ADDRESS", bus->address()});
    // The same root goes to the child and to control_socket() below; that is how the test finds
    // the socket of its own child.
    auto child = desktop_testing::start_app(root(), env);
    ASSERT_TRUE(child);
    app_.emplace(std::move(*child));
    control_.emplace(desktop_testing::control_socket(root()));
    ASSERT_TRUE(control_->connected());
  }
  // Valid only after start() has succeeded, since it dereferences the optional without a check.
  Control& c() { return *control_; }

  std::optional<core::process::Child> app_;
  std::optional<Control> control_;
};

// Three notifications are shown with the ids s1, s2 and a blank one. Their events are then told
// apart by order: each event read is the next one waiting, so an unwanted event would turn up in
// place of the expected payload.
TEST_F(DesktopBusAppTest, AClickOpensTheMainWindowAndNamesTheSessionADismissSaysNothing) {
  auto settings = store::AppSettings::defaults();
  settings.close_to_tray = true;  // a close hides the main window
  ASSERT_TRUE(store::save_settings(settings));
  // body-markup among the capabilities is what makes the application escape the body; the next
  // test leaves it out.
  FakeDesktopBus bus(root() / "bus.jsonl", {"--caps", "actions,body,body-markup"});
  ASSERT_FALSE(bus.address().empty());
  start(&bus);
  auto first =
      c().invoke("desktop_notify_show",
                 {{"title", "a\n\t\tb"}, {"body", "<b>x</b> & y"}, {"sessionId", "  s1 "}});
  ASSERT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["result"], "freedesktop");
  auto second = c().invoke("desktop_notify_show", {{"title", "Waiting"}, {"sessionId", "s2"}});
  ASSERT_EQ(second["ok"], true) << second.dump();
  // The id is a single space, so the click on this one must later answer an empty object.
  auto third = c().invoke("desktop_notify_show", {{"title", "Done"}, {"sessionId", " "}});
  ASSERT_EQ(third["ok"], true) << third.dump();

  // The indexes below rely on the records standing in the order of the three calls.
  const auto shown = bus.records("notify");
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0]["summary"], "a b");
  EXPECT_EQ(shown[0]["body"], "&lt;b&gt;x&lt;/b&gt; &amp; y");
  EXPECT_EQ(shown[0]["app"], "Vorrel");
  EXPECT_EQ(shown[0]["actions"][0], "default");
  EXPECT_EQ(shown[0]["hints"]["desktop-entry"], "zuz.urorazadi.vorrel-app");
  // The second call gave no body, and the service still receives an empty string for it.
  EXPECT_EQ(shown[1]["body"], "");

  // With close_to_tray saved, this hides the window. It has to be hidden first, or the visible
  // check after the click would prove nothing.
  ASSERT_EQ(c().call({{"inject", "window"}, {"label", "main"}, {"kind", "close_requested"}})["ok"],
            true);
  ASSERT_EQ(c().window("main")["visible"], false);
  // The first is dismissed, so the next event belongs to the second's click.
  bus.send("dismiss " + shown[0]["id"].dump());
  bus.send("click " + shown[1]["id"].dump());
  auto clicked = c().event("notify://clicked");
  EXPECT_EQ(clicked["payload"], (Json{{"sessionId", "s2"}}));
  // Asked only after the event has arrived, because the click passes through the bus and the
  // application on its own time.
  EXPECT_EQ(c().window("main")["visible"], true);
  EXPECT_EQ(c().window("main")["focused"], true);

  bus.send("click " + shown[2]["id"].dump());
  EXPECT_EQ(c().event("notify://clicked")["payload"], Json::object());
  // A click on a notification already clicked (and so forgotten) does nothing: the next event
  // is the one of a fresh notification.
  bus.send("click " + shown[1]["id"].dump());
  ASSERT_EQ(c().invoke("desktop_notify_show", {{"title", "Again"}, {"sessionId", "s4"}})["ok"],
            true);
  // The last record is the notification just shown. Had the repeated click on the second one sent
  // an event, the line below would read s2 instead of s4.
  bus.send("click " + bus.records("notify").back()["id"].dump());
  EXPECT_EQ(c().event("notify://clicked")["payload"], (Json{{"sessionId", "s4"}}));
}

// A service without body-markup shows the text literally, so an escaped body would appear to the
// user as "&lt;b&gt;".
TEST_F(DesktopBusAppTest, WithoutBodyMarkupTheBodyIsSentAsItIs) {
  FakeDesktopBus bus(root() / "bus.jsonl", {"--caps", "actions,body"});
  start(&bus);
  ASSERT_EQ(c().invoke("desktop_notify_show", {{"title", "T"}, {"body", "<b>x</b> & y"}})["ok"],
            true);
  EXPECT_EQ(bus.records("notify").at(0)["body"], "<b>x</b> & y");
}

// The command succeeds in all three cases: a missing service is the result false, not an error.
// The first row also shows that a service without actions counts as available.
TEST_F(DesktopBusAppTest, NotificationsAreAvailableOnlyWhenAServiceAnswers) {
  struct Case {
    std::vector<std::string> options;  // empty: no bus at all
    bool available;
  };
  const Case cases[] = {
      {{"--caps", "body"}, true},
      {{"--no-notifications"}, false},
      {{}, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.options));
    std::optional<FakeDesktopBus> bus;
    // The fake lives inside the loop body, so each round gets a new one and the round without
    // options has none.
    if (!k.options.empty()) bus.emplace(root() / "bus.jsonl", k.options);
    start(bus ? &*bus : nullptr);
    auto answer = c().invoke("desktop_notify_available");
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["result"], k.available) << answer.dump();
    // Connection and child handle are dropped before the fake bus leaves scope, and the next
    // start() begins with empty members.
    control_.reset();
    app_.reset();
  }
}

// A bus without the service and no bus at all share one text. The row with a delay of 10 outlasts
// the 5 s limit, so it holds the test up for about that long.
TEST_F(DesktopBusAppTest, FailuresAnswerTheirTexts) {
  struct Case {
    std::vector<std::string> options;  // empty: no bus at all
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {{"--caps", "body"}, {{"title", "  "}}, "notification title is empty"},
      {{"--no-notifications"},
       {{"title", "T"}},
       "no desktop notification service on the session bus"},
      {{}, {{"title", "T"}}, "no desktop notification service on the session bus"},
      {{"--delay", "10"},
       {{"title", "T"}},
       "desktop notification service did not answer within 5s"},
      {{"--caps", "body"},
       {{"body", "b"}},
       "invalid args `title` for command `desktop_notify_show`: command desktop_notify_show "
       "missing required key title"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // The slow service answers its capabilities at once and its Notify late.
    std::optional<FakeDesktopBus> bus;
    if (!c.options.empty()) bus.emplace(root() / "bus.jsonl", c.options);
    start(bus ? &*bus : nullptr);
    // control_ is used directly because the loop variable c hides the helper c() here.
    auto answer = control_->invoke("desktop_notify_show", c.args);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["error"], c.error);
    control_.reset();
    app_.reset();
  }
}

TEST_F(DesktopBusAppTest, TheBusyCountReachesTheTrayAndTheLauncherIcon) {
  start(nullptr);
  // Asks again at each use, so every check sees the tray as it is at that moment.
  auto tray = [&] { return c().call({{"query", "tray"}})["result"]; };
  ASSERT_EQ(c().invoke("tray_set_busy_count", {{"count", 3}})["ok"], true);
  EXPECT_EQ(tray()["tooltip"], "Vorrel · 3");
  EXPECT_EQ(tray()["title"], "3");
  EXPECT_EQ(c().call({{"query", "badge"}})["result"]["count"], 3);
  // The count must fit an unsigned 32-bit integer: 4294967296 is 2^32, one more than the largest
  // value. A fraction, a string and null are refused as well.
  for (const Json& bad : {Json(-1), Json(2.5), Json(4294967296LL), Json("3"), Json(nullptr)}) {
    SCOPED_TRACE(bad.dump());
    auto answer = c().invoke("tray_set_busy_count", {{"count", bad}});
    EXPECT_EQ(answer["ok"], false);
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with(
        "invalid args `count` for command `tray_set_busy_count`"))
        << answer.dump();
  }
  // After five refused calls the count is still 3, so a bad argument changes nothing.
  EXPECT_EQ(tray()["tooltip"], "Vorrel · 3");
  // Zero clears the count instead of showing it: the tooltip loses its suffix, the title is empty
  // and the badge is null, not 0.
  ASSERT_EQ(c().invoke("tray_set_busy_count", {{"count", 0}})["ok"], true);
  EXPECT_EQ(tray()["tooltip"], "Vorrel");
  EXPECT_EQ(tray()["title"], "");
  EXPECT_TRUE(c().call({{"query", "badge"}})["result"]["count"].is_null());
}

TEST_F(DesktopBusAppTest, TheTaskbarOverlayTakesOnlyAnUnsignedCount) {
  start(nullptr);
  auto tray = [&] { return c().call({{"query", "tray"}})["result"]; };
  // Taken before the first call and compared at the end, to show that neither accepted nor refused
  // counts touch the tray.
  const auto before = tray();
  for (const Json& good : {Json(0), Json(5)}) {
    auto answer = c().invoke("tray_set_windows_overlay", {{"count", good}});
    EXPECT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_TRUE(answer["result"].is_null());
  }
  for (const Json& bad : {Json(-1), Json(2.5), Json("3")}) {
    SCOPED_TRACE(bad.dump());
    auto answer = c().invoke("tray_set_windows_overlay", {{"count", bad}});
    EXPECT_EQ(answer["ok"], false);
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with(
        "invalid args `count` for command `tray_set_windows_overlay`"))
        << answer.dump();
  }
  EXPECT_EQ(tray(), before);
}

TEST_F(DesktopBusAppTest, TheSystemThemeIsLightWhenNoSystemQueryAnswers) {
  // No session bus, so no appearance portal; GTK_THEME is the only other source.
  const char* gtk_theme = std::getenv("GTK_THEME");
  // A value such as "Adwaita:dark" selects the dark variant, and the light answer expected below
  // would not hold.
  if (gtk_theme && std::string(gtk_theme).find(":dark") != std::string::npos)
    GTEST_SKIP() << "GTK_THEME asks for a dark theme here";
  start(nullptr);
  auto answer = c().invoke("os_theme_current");
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["result"], "light");
}

TEST_F(DesktopBusAppTest, ARefreshShowsTheChatsOfTheIndex) {
  start(nullptr);
  store::SessionMeta row;
  row.id = "abc";
  row.title = "Fix login";
  // Written after the child has started, so the row gets into the menu through the refresh and not
  // through the reading at startup.
  write_file(store::sessions_index_path(), store::sessions_to_pretty_json({row}));
  ASSERT_EQ(c().invoke("tray_refresh")["result"], nullptr);
  const auto menu = c().call({{"query", "tray"}})["result"]["menu"];
  EXPECT_EQ(menu[1]["id"], "session:abc");
  EXPECT_EQ(menu[1]["label"], "Fix login");
  // The menu id is the session id behind "session:". The event carries the bare id again, so
  // "session:abc" comes back as "abc".
  ASSERT_EQ(c().call({{"inject", "tray_menu"}, {"item", "session:abc"}})["ok"], true);
  EXPECT_EQ(c().event("tray://open-session")["payload"], (Json{{"sessionId", "abc"}}));
}

}  // namespace
}  // namespace vorrel::desktop_notify_test
