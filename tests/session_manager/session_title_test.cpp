/*
 * Checks two title helpers against literal tables: one recognises titles that count as unset, in
 * several languages, and the other derives a short title from a text.
 */
#include "session_manager/session_title.hpp"

#include <gtest/gtest.h>

namespace vorrel::session_title {
namespace {

TEST(SessionTitle, Placeholders) {
  // Surrounding spaces and ASCII case are ignored, and a blank title counts as a placeholder.
  for (const char* t : {"", "   ", "New Chat", " new chat ", "UNTITLED", "新对话", "Новый чат",
                        "Sin título", "제목 없음"})
    EXPECT_TRUE(is_placeholder_title(t)) << t;
  // The whole title must match, so a trailing " 2" is enough to fail; the capital Í stays unequal
  // to í.
  for (const char* t : {"New Chat 2", "Fix the build", "SIN TÍTULO"})  // only ASCII folds
    EXPECT_FALSE(is_placeholder_title(t)) << t;
}

TEST(SessionTitle, FallbackTitleFromTheFirstNonBlankLine) {
  // The limit is 28 characters, not bytes: 28 pass unchanged, while a longer line keeps 27 and
  // gains "…", as the two-byte é row shows. Text with no non-blank line gives "Chat".
  struct Case {
    const char* text;
    const char* title;
  } cases[] = {
      {"\n  \r\n   fix   the\tbuild  \r\nsecond", "fix the build"},
      {"", "Chat"},
      {" \n\t\n", "Chat"},
      {"exactly twenty-eight chars!!", "exactly twenty-eight chars!!"},
      {"this line is longer than twenty-eight", "this line is longer than tw…"},
      {"ééééééééééééééééééééééééééééé", "ééééééééééééééééééééééééééé…"},
  };
  for (const auto& c : cases) EXPECT_EQ(fallback_title(c.text), c.title) << c.text;
}

}  // namespace
}  // namespace vorrel::session_title
