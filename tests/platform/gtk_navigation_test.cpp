// Where the window's views may navigate.
#include <string_view>

#include <gtest/gtest.h>

#include "platform/gtk/navigation.hpp"

namespace vorrel::platform::gtk {
namespace {

TEST(GtkNavigation, OnlyTheApplicationsOwnPageIsShown) {
  const std::pair<std::string_view, bool> cases[] = {
      {"app://vorrel/index.html", true},
      {"app://vorrel/index.html#/settings?tab=about", true},
      {"blob:app://vorrel/0b4c8b62-7c3e-4b6a-9a0e-2f4d3c1b5a6d", true},
      {"about:blank", true},
      {"https://example.com/", false},
      {"http://127.0.0.1:8080/", false},
      {"file:///etc/passwd", false},
      {"app://vorrel.example.com/", false},
      {"app://vorrel", false},
      {"blob:https://example.com/x", false},
      {"about:blank#x", false},
      {"javascript:alert(1)", false},
      {"", false},
  };
  // EXPECT_EQ does not stop the loop, so one run reports each mismatched URI, named by the
  // streamed text.
  for (const auto& [uri, allowed] : cases) EXPECT_EQ(navigation_allowed(uri), allowed) << uri;
}

}  // namespace
}  // namespace vorrel::platform::gtk
