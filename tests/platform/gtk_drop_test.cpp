// A URI list dropped on a window from another program: the local files it names, decoded, in
// order; other hosts and other schemes are left out. And the drop's report to the page.
#include <gtest/gtest.h>

#include "core/emitter.hpp"
#include "platform/drops.hpp"
#ifdef VORREL_HAVE_GTK
#include "platform/glib/drop_uris.hpp"
#endif

namespace vorrel::platform {
namespace {

#ifdef VORREL_HAVE_GTK
TEST(GtkDrop, AUriListGivesTheLocalPathsItNames) {
  struct Case {
    std::vector<std::string> uris, paths;
  };
  const std::vector<Case> cases = {
      {{"file:///home/a/b%20c.png", "file:///tmp/x"}, {"/home/a/b c.png", "/tmp/x"}},
      {{"file://localhost/tmp/%C3%A9t%C3%A9.txt"}, {"/tmp/\xC3\xA9t\xC3\xA9.txt"}},
      {{"https://example.com/a.png", "file://otherhost/srv/z", "file:///srv/ok"}, {"/srv/ok"}},
      {{"/not/a/uri", "", "file:relative"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.uris));
    EXPECT_EQ(glib::paths_from_drop_uris(c.uris), c.paths);
  }
}
#endif

TEST(WindowDrop, TheDroppedPathsAreReportedAndToldToThePage) {
  drops::reset_for_tests();
  core::Emitter emitter;
  std::vector<std::string> told;
  emitter.subscribe([&](const core::Event& e) { told.push_back(e.name + " " + e.payload_text()); });
  drops::tell_dropped(emitter, {"/tmp/dropped one.png"});
  EXPECT_EQ(told, std::vector<std::string>{R"(window://drop {"paths":["/tmp/dropped one.png"]})"});
  EXPECT_TRUE(drops::was_reported("/tmp/dropped one.png"));
  EXPECT_FALSE(drops::was_reported("/tmp/other.png"));
  drops::reset_for_tests();
}

}  // namespace
}  // namespace vorrel::platform
