// Session windows: the label, page and title derived from the arguments, one window per session,
// and a second request bringing the open window forward.
#include <gtest/gtest.h>

#include <map>

#include "desktop/session_windows.hpp"

namespace vorrel::session_windows {
namespace {

// Surrounding blanks are cut from both id and title first, so "  abc-1 " gives the label
// session-abc-1. A missing title and one of blanks alone both leave the bare app name. In the
// accepted rows ids use letters, digits, '-' and '_'. A dot, slash, inner space or accented letter
// refuses the id as a whole; nothing is replaced or dropped to make it fit.
TEST(SessionWindowSpec, DerivesLabelPageAndTitleFromTheTrimmedArguments) {
  struct Case {
    std::string id;
    std::optional<std::string> title;
    std::string label, url, window_title;  // label empty: refused
  } cases[] = {
      {"abc-1", "Plan", "session-abc-1", "index.html#/session/abc-1", "Vorrel · Plan"},
      {"  abc-1 ", "  Plan  ", "session-abc-1", "index.html#/session/abc-1", "Vorrel · Plan"},
      {"A_b", std::nullopt, "session-A_b", "index.html#/session/A_b", "Vorrel"},
      {"x", "   ", "session-x", "index.html#/session/x", "Vorrel"},
      {"", "t", "", "", ""},
      {"a.b", "t", "", "", ""},
      {"a/b", "t", "", "", ""},
      {"a b", "t", "", "", ""},
      {"caf\u00e9", "t", "", "", ""},
      {"../x", "t", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto spec = session_window_spec(c.id, c.title);
    // An empty expected label marks a refusal. An empty id and one with a bad character share the
    // same message.
    if (c.label.empty()) {
      ASSERT_FALSE(spec);
      EXPECT_EQ(spec.error(), "invalid session id for window label");
      continue;
    }
    ASSERT_TRUE(spec) << spec.error();
    EXPECT_EQ(spec->label, c.label);
    EXPECT_EQ(spec->url, c.url);
    EXPECT_EQ(spec->title, c.window_title);
  }
}

// A window registry standing in for the shell, recording every call.
struct FakeWindows {
  // Keyed by label. The exists callback looks here and build adds to it, so a built window counts
  // as open for the next request.
  std::map<std::string, SessionWindowSpec> open;
  std::vector<std::string> calls;
  // When set, build fails with this text and adds no window.
  std::optional<std::string> build_error;
  // Every callback captures this, so the fake must outlive the ports it hands out. Each call makes
  // a new port over the same map and call list, which is why the tests may ask for one per
  // request.
  WindowPort port() {
    return {
        .exists = [this](const std::string& l) { return open.contains(l); },
        .set_title = [this](const std::string& l,
                            const std::string& t) { calls.push_back("title " + l + " " + t); },
        .show = [this](const std::string& l) { calls.push_back("show " + l); },
        .unminimize = [this](const std::string& l) { calls.push_back("unminimize " + l); },
        .focus = [this](const std::string& l) { calls.push_back("focus " + l); },
        .build = [this](const SessionWindowSpec& s) -> std::expected<void, std::string> {
          // Logged before the error check, so a failed attempt also shows up in calls.
          calls.push_back("build " + s.label);
          if (build_error) return std::unexpected(*build_error);
          open[s.label] = s;
          return {};
        },
    };
  }
};

TEST(SessionWindowOpen, OneWindowPerSessionAndASecondRequestBringsItForward) {
  FakeWindows w;
  const auto first = *session_window_spec("s1", "One");
  ASSERT_TRUE(open_session_window(w.port(), first));
  // The blanks around s1 are trimmed, so this request has the label of the first window. It takes
  // the path for an open window and brings a new title with it.
  ASSERT_TRUE(open_session_window(w.port(), *session_window_spec(" s1 ", "Two")));
  ASSERT_TRUE(open_session_window(w.port(), *session_window_spec("s2", {})));
  // The whole list is compared, order included: s1 is built once, the repeat sets the title before
  // show, unminimize and focus, and s2, being another label, gets a build of its own.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"build session-s1", "title session-s1 Vorrel · Two",
                                               "show session-s1", "unminimize session-s1",
                                               "focus session-s1", "build session-s2"}));
  EXPECT_EQ(w.open.at("session-s1").url, "index.html#/session/s1");  // the page is not reloaded

  // s3 has not been opened yet, so the request reaches build and meets the error, which comes back
  // with a prefix naming the action.
  w.build_error = "no display";
  auto failed = open_session_window(w.port(), *session_window_spec("s3", {}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "open session window: no display");
}

TEST(FocusMainWindow, RestoresShowsAndFocusesTheMainWindowOrSaysItIsGone) {
  FakeWindows w;
  auto missing = focus_main_window(w.port());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "main window not found");
  EXPECT_TRUE(w.calls.empty());

  // An empty spec will do, since exists looks only at the key.
  w.open["main"] = {};
  ASSERT_TRUE(focus_main_window(w.port()));
  EXPECT_EQ(w.calls, (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
}

TEST(ThemeEditorWindow, BuiltOnceAtTheMainWindowsTopRightCornerWithItsBootScript) {
  FakeWindows w;
  std::vector<platform::WindowConfig> built;
  std::vector<std::vector<std::string>> scripts;
  // Captured by reference in the geometry callback below, so later changes to it are seen by the
  // same port.
  std::optional<platform::WindowState> main;
  auto port = w.port();
  port.geometry = [&](const std::string& label) {
    return label == "main" ? main : std::optional<platform::WindowState>();
  };
  std::optional<std::string> build_error;
  // Replaces only the window builder; exists, show, unminimize and focus still come from the fake.
  // Adding the label to w.open is what makes the second request find the editor.
  port.build_window = [&](const platform::WindowConfig& c,
                          std::vector<std::string> s) -> std::expected<void, std::string> {
    if (build_error) return std::unexpected(*build_error);
    built.push_back(c);
    scripts.push_back(std::move(s));
    w.open[c.label] = {};
    return {};
  };

  // No main window geometry is set yet, and the request still gets as far as the builder, whose
  // error is passed on with a prefix.
  build_error = "no display";
  auto failed = open_theme_editor_window(port, "boot();");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "theme editor window: no display");
  build_error.reset();

  main = platform::WindowState{.label = "main", .x = 100, .y = 50, .width = 1200, .height = 800};
  ASSERT_TRUE(open_theme_editor_window(port, "boot();"));
  ASSERT_EQ(built.size(), 1u);
  const auto& c = built[0];
  EXPECT_EQ(std::tie(c.label, c.url, c.title),
            std::tie("theme-editor", "index.html#/theme-editor", "Vorrel"));
  EXPECT_EQ(std::tie(c.width, c.height, *c.min_width, *c.min_height),
            std::make_tuple(840.0, 600.0, 560.0, 400.0));
  // The editor sits 16 inside the main window's top right corner: x is 100 + 1200 - 840 - 16 = 444
  // and y is 50 + 16 = 66. With a position given, centering is off.
  EXPECT_EQ(std::make_tuple(*c.x, *c.y, c.center),
            std::make_tuple(100.0 + 1200 - 840 - 16, 66.0, false));
  EXPECT_EQ(scripts[0], std::vector<std::string>{"boot();"});

  ASSERT_TRUE(open_theme_editor_window(port, "boot();"));
  EXPECT_EQ(built.size(), 1u) << "the open editor is brought forward";
  // The build_window callback writes nothing to w.calls, so the last three entries belong to the
  // second request.
  EXPECT_EQ(std::vector<std::string>(w.calls.end() - 3, w.calls.end()),
            (std::vector<std::string>{"unminimize theme-editor", "show theme-editor",
                                      "focus theme-editor"}));

  // A main window narrower than the editor keeps the editor's left edge on the main window's.
  w.open.clear();
  // The corner formula would give 100 + 500 - 840 - 16 = -256, left of the main window, so x is
  // held at 100. Clearing w.open first lets the editor be built again.
  main->width = 500;
  ASSERT_TRUE(open_theme_editor_window(port, "boot();"));
  EXPECT_EQ(*built.back().x, 100.0);
}

TEST(BootScript, DefinesTheGlobalsAndTheDocumentAttributes) {
  // The last value contains a double quote, which must reach the script escaped or it would end
  // the string literal early.
  const BootValues v{"dark", "en", "de-DE", "en\"x"};
  const auto page = boot_script(v, false);
  const auto editor = boot_script(v, true);
  for (
      const auto* part :
      {R"(Object.defineProperty(window,"__VORREL_BOOT_THEME__",{value:"dark",writable:false,configurable:false});)",
       R"("__VORREL_BOOT_LOCALE__",{value:"en",)", R"("__VORREL_BOOT_OS_LANG__",{value:"de-DE",)",
       R"(d.setAttribute("data-theme","dark");d.setAttribute("lang","en\"x");)", "catch(e){}"}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
    EXPECT_NE(editor.find(part), std::string::npos) << part;
  }
  // The shell attribute is the one part that depends on the flag; the parts above must be in both
  // scripts.
  EXPECT_EQ(page.find("data-theme-editor-shell"), std::string::npos);
  EXPECT_NE(editor.find(R"(d.setAttribute("data-theme-editor-shell","1");)"), std::string::npos);
}

}  // namespace
}  // namespace vorrel::session_windows
