// Session windows: the label, page and title derived from the arguments, one window per session,
// and a second request bringing the open window forward.
#include <gtest/gtest.h>

#include <map>

#include "commands/sessions/window_commands.hpp"

namespace vorrel::commands::session_window_tests {
namespace {

using session_p1::SessionWindowSpec;

// Every row goes through session_window_spec alone, with no window involved. The rows fix the
// order of the work: outer blanks are trimmed before the id is judged, so "  abc-1 " passes as
// abc-1 while "a b", with its blank inside, is refused. A title of blanks counts as no title and
// leaves plain "Vorrel".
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
    auto spec = session_p1::session_window_spec(c.id, c.title);
    // A refused row ends here, because a failed result holds no spec for the checks further down
    // to read.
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
  std::map<std::string, SessionWindowSpec> open;
  std::vector<std::string> calls;
  std::optional<std::string> build_error;
  // The callbacks capture this, so the FakeWindows must outlive each port made from it. Ports
  // share its state: what build stores in open is what exists answers from on the next request.
  session_p1::WindowPort port() {
    return {
        .exists = [this](const std::string& l) { return open.contains(l); },
        .set_title = [this](const std::string& l,
                            const std::string& t) { calls.push_back("title " + l + " " + t); },
        .show = [this](const std::string& l) { calls.push_back("show " + l); },
        .unminimize = [this](const std::string& l) { calls.push_back("unminimize " + l); },
        .focus = [this](const std::string& l) { calls.push_back("focus " + l); },
        .build = [this](const SessionWindowSpec& s) -> std::expected<void, std::string> {
          // Recorded before the error check, so a failing build still shows in calls but adds
          // nothing to open.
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
  const auto first = *session_p1::session_window_spec("s1", "One");
  ASSERT_TRUE(session_p1::open_session_window(w.port(), first));
  ASSERT_TRUE(
      session_p1::open_session_window(w.port(), *session_p1::session_window_spec(" s1 ", "Two")));
  ASSERT_TRUE(
      session_p1::open_session_window(w.port(), *session_p1::session_window_spec("s2", {})));
  // Comparing the whole list checks order and absence together. " s1 " trims to the label already
  // open, so the second request makes no build entry; s2 has a new label and gets only a build.
  EXPECT_EQ(w.calls, (std::vector<std::string>{"build session-s1", "title session-s1 Vorrel · Two",
                                               "show session-s1", "unminimize session-s1",
                                               "focus session-s1", "build session-s2"}));
  EXPECT_EQ(w.open.at("session-s1").url, "index.html#/session/s1");  // the page is not reloaded

  // s3 is not open yet, so the request has to reach build, whose error comes back behind the "open
  // session window: " prefix.
  w.build_error = "no display";
  auto failed =
      session_p1::open_session_window(w.port(), *session_p1::session_window_spec("s3", {}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "open session window: no display");
}

}  // namespace
}  // namespace vorrel::commands::session_window_tests
