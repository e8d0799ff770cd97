// The tray's texts and languages, its menu from the session index and the projects, the usage
// line from the billing cache, and the busy tooltip.
#include "desktop/tray.hpp"

#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.hpp"
#include "core/emitter.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "desktop/tray_i18n.hpp"
#include "settings/file.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"
#include "store/store_fixture.hpp"
#include "support/env_edit.hpp"

namespace vorrel::tray_test {
namespace {

using tray_i18n::UiLanguage;
using Item = platform::MenuItem;

// Sets (or unsets) environment variables for the scope of a test and puts them back after.
class EnvScope {
 public:
  // An empty optional means the variable is unset for the scope. Old values are saved before
  // anything is changed, name by name, so list each name once: a repeat would save the value just
  // set. The closing tzset makes the C library read TZ again, without which local times could keep
  // the former zone.
  EnvScope(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) {
      const char* old = ::getenv(name);
      // Copied into a string because the pointer from getenv may not survive the change that
      // follows.
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      if (value)
        vorrel::testing::set_env(name, value->c_str());
      else
        vorrel::testing::unset_env(name);
    }
    ::tzset();
  }
  // A variable that did not exist before is unset again rather than left empty, and the time zone
  // is read once more.
  ~EnvScope() {
    for (const auto& [name, value] : saved_) {
      if (value)
        vorrel::testing::set_env(name, value->c_str());
      else
        vorrel::testing::unset_env(name);
    }
    ::tzset();
  }

 private:
  // The names are kept as pointers, not copies, so they must outlive the scope; string literals
  // do.
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(TrayLanguage, EachLanguageHasItsOwnHeaderAndQuit) {
  struct Case {
    UiLanguage language;
    const char* code;
    const char* recent;
    const char* quit;
  };
  const Case cases[] = {
      {tray_i18n::De, "de", "Zuletzt", "Vorrel beenden"},
      {tray_i18n::En, "en", "Recent", "Quit Vorrel"},
      {tray_i18n::Es, "es", "Recientes", "Salir de Vorrel"},
      {tray_i18n::Fil, "fil", "Kamakailan", "Isara ang Vorrel"},
      {tray_i18n::Fr, "fr", "Récents", "Quitter Vorrel"},
      {tray_i18n::Id, "id", "Terbaru", "Keluar dari Vorrel"},
      {tray_i18n::It, "it", "Recenti", "Esci da Vorrel"},
      {tray_i18n::Ja, "ja", "最近", "Vorrel を終了"},
      {tray_i18n::Ko, "ko", "최근", "Vorrel 종료"},
      {tray_i18n::Pt, "pt-BR", "Recentes", "Sair do Vorrel"},
      {tray_i18n::Ru, "ru", "Недавние", "Выйти из Vorrel"},
      {tray_i18n::Ta, "ta", "சமீபத்தியவை", "Vorrel இலிருந்து வெளியேறு"},
      {tray_i18n::Uk, "uk", "Нещодавні", "Вийти з Vorrel"},
      {tray_i18n::ZhHans, "zh", "最近", "退出 Vorrel"},
      {tray_i18n::ZhHant, "zh-TW", "最近", "結束 Vorrel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(tray_i18n::code(c.language), c.code);
    const auto& texts = tray_i18n::tray_texts(c.language);
    EXPECT_STREQ(texts.recent, c.recent);
    EXPECT_STREQ(texts.quit, c.quit);
    EXPECT_STREQ(texts.app_name, "Vorrel");
    // The round trip: the code a language reports must lead back to that language when used as a
    // setting.
    EXPECT_EQ(tray_i18n::resolve_ui_language(c.code), c.language);
  }
  // The tag for HTML differs from the language's own code here: zh-CN against zh.
  EXPECT_STREQ(tray_i18n::html_lang(tray_i18n::ZhHans), "zh-CN");
}

TEST(TrayLanguage, SettingsAndTagsResolveToTheirLanguage) {
  // LANG alone decides the system language here. The other two are unset because they are asked
  // first and a value from the machine running the test would win.
  EnvScope env{{"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "ja_JP.UTF-8"}};
  struct Case {
    const char* setting;
    UiLanguage language;
  };
  // Case, '-' or '_', and an encoding suffix make no difference. For Chinese the region can
  // outweigh the script: zh-Hans-HK gives the traditional texts. The older codes in and tl still
  // lead to Indonesian and Filipino. Unknown and empty settings fall back to English, not to the
  // system language; that is used only for the word system, trimmed and in either case.
  const Case cases[] = {
      {"de-AT", tray_i18n::De},
      {"pt_BR", tray_i18n::Pt},
      {"zh-Hant", tray_i18n::ZhHant},
      {"zh_TW", tray_i18n::ZhHant},
      {"zh-Hans-HK", tray_i18n::ZhHant},
      {"zh", tray_i18n::ZhHans},
      {"in", tray_i18n::Id},
      {"tl-PH", tray_i18n::Fil},
      {"xx", tray_i18n::En},
      {"", tray_i18n::En},
      {"fr_FR.UTF-8", tray_i18n::Fr},
      {"  System ", tray_i18n::Ja},
      {"system", tray_i18n::Ja},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(tray_i18n::resolve_ui_language(c.setting), c.language);
  }
}

TEST(TrayLanguage, TheSystemTagComesWholeFromTheFirstUsableVariable) {
  struct Case {
    std::optional<std::string> lc_all, lc_messages, lang;
    std::string tag;
    UiLanguage language;
  };
  // The order is LC_ALL, LC_MESSAGES, LANG. Unset, blank, C, C.UTF-8 and POSIX are passed over, so
  // in the first row LANG supplies the tag. The chosen value is returned with its suffix, as in
  // it_IT@euro. When nothing usable is left the tag is empty and the language is English.
  const Case cases[] = {
      {std::nullopt, "C.UTF-8", "fr_FR.UTF-8", "fr_FR.UTF-8", tray_i18n::Fr},
      {"  ", "POSIX", "de_DE", "de_DE", tray_i18n::De},
      {"it_IT@euro", "fr_FR", "de_DE", "it_IT@euro", tray_i18n::It},
      {std::nullopt, std::nullopt, std::nullopt, "", tray_i18n::En},
      {"C", std::nullopt, "C", "", tray_i18n::En},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    // Made anew for each row and undone at its end, so no row sees the variables of the one
    // before.
    EnvScope env{{"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}};
    EXPECT_EQ(tray_i18n::detect_system_locale(), c.tag);
    EXPECT_EQ(tray_i18n::resolve_ui_language("system"), c.language);
  }
}

class TrayMenuTest : public store::testing::DataRootTest {
 protected:
  core::Runtime runtime;
  core::StateRegistry states;
  core::Emitter emitter;
  // Built from the three members above, so it must stay declared after them: members are
  // initialized in the order of declaration.
  App app{runtime, states, emitter};

  // Goes through the store's own path and writer, so the menu reads the index in the format the
  // app uses.
  void write_sessions(const std::vector<store::SessionMeta>& rows) {
    write_file(store::sessions_index_path(), store::sessions_to_pretty_json(rows));
  }
  // A larger age means an older chat. Created and updated times are equal, so a test's order does
  // not depend on which of the two is used for sorting.
  static store::SessionMeta session(std::string id, std::string title, int age_minutes,
                                    bool archived = false,
                                    std::optional<std::string> project = std::nullopt) {
    store::SessionMeta row;
    row.id = std::move(id);
    row.title = std::move(title);
    row.archived = archived;
    row.project_id = std::move(project);
    row.created_at = row.updated_at =
        std::chrono::system_clock::now() - std::chrono::minutes(age_minutes);
    return row;
  }
  std::vector<Item> menu() {
    auto m = tray::build_tray_menu(app);
    EXPECT_TRUE(m) << m.error();
    return m ? *m : std::vector<Item>{};
  }
  // The ids of the items between the header and the first separator.
  static std::vector<std::string> recent_ids(const std::vector<Item>& m) {
    std::vector<std::string> ids;
    // Starts at 1 to pass over the header and stops at the first entry that is not a plain item.
    for (std::size_t i = 1; i < m.size() && m[i].kind == Item::Kind::Item; ++i)
      ids.push_back(m[i].id);
    return ids;
  }
  // Looks at the top level only, so entries inside the "more" submenu are not found. The result
  // points into the given vector, which must stay alive while it is used.
  static const Item* find(const std::vector<Item>& m, const std::string& id) {
    for (const auto& i : m)
      if (i.id == id) return &i;
    return nullptr;
  }
};

TEST_F(TrayMenuTest, ShowsTheEightLatestChatsThatAreNotArchived) {
  std::vector<store::SessionMeta> rows;
  // Chat i is i minutes old and the first three are archived. That leaves s4 to s12, nine chats,
  // one more than the menu shows, so s12, the oldest, drops out.
  for (int i = 1; i <= 12; ++i)
    rows.push_back(session("s" + std::to_string(i), "Chat " + std::to_string(i), i, i <= 3));
  write_sessions(rows);
  const auto m = menu();
  EXPECT_EQ(recent_ids(m),
            (std::vector<std::string>{"session:s4", "session:s5", "session:s6", "session:s7",
                                      "session:s8", "session:s9", "session:s10", "session:s11"}));
  EXPECT_EQ(find(m, "session:s4")->label, "Chat 4");
  EXPECT_EQ(find(m, "recent_empty"), nullptr);
  // The fixed part, in order.
  std::vector<std::string> tail;
  // Index 9 is the first entry after the header and the eight chats.
  for (std::size_t i = 9; i < m.size(); ++i)
    tail.push_back(m[i].kind == Item::Kind::Separator ? "-" : m[i].id);
  EXPECT_EQ(tail, (std::vector<std::string>{"-", "more", "usage", "-", "new_chat", "open_app", "-",
                                            "quit"}));
  // The submenu's entries are reached through its items, as find does not go into them.
  const Item* more = find(m, "more");
  ASSERT_EQ(more->items.size(), 3u);
  EXPECT_EQ(more->items[0].label, "Settings…");
  EXPECT_EQ(more->items[2].id, "more_account");
  // The usage line and the header only show text, so neither can be clicked.
  EXPECT_FALSE(find(m, "usage")->enabled);
  EXPECT_FALSE(m[0].enabled);
  EXPECT_EQ(m[0].label, "Recent");
}

TEST_F(TrayMenuTest, LabelsNameTheProjectAndBlankTitlesAreUntitled) {
  // The new projects are added to whatever the store already holds, so saving does not drop
  // existing ones.
  auto projects = store::load_projects();
  store::Project web;
  web.id = "p-web";
  web.name = "web";
  web.path = root().string();
  store::Project nameless = web;
  nameless.id = "p-none";
  nameless.name = "";
  projects.push_back(web);
  projects.push_back(nameless);
  ASSERT_TRUE(store::save_projects(projects));
  // Only the first row gains a project suffix. A project with an empty name and an id that no
  // project has both leave the title alone, and a title of blanks becomes the untitled text.
  write_sessions({session("a", "Fix login", 1, false, "p-web"), session("b", "   ", 2),
                  session("c", "Plain", 3, false, "p-none"),
                  session("d", "Lost", 4, false, "p-gone")});
  const auto m = menu();
  EXPECT_EQ(find(m, "session:a")->label, "Fix login  ·  web");
  EXPECT_EQ(find(m, "session:b")->label, "Untitled");
  EXPECT_EQ(find(m, "session:c")->label, "Plain");
  EXPECT_EQ(find(m, "session:d")->label, "Lost");
}

TEST_F(TrayMenuTest, OnlyArchivedChatsShowTheDisabledEmptyLineInTheChosenLanguage) {
  write_sessions({session("a", "Old", 1, true)});
  // Loaded, changed and saved as a whole, so the other settings keep their values and only the
  // language differs.
  auto settings = store::load_settings();
  settings.locale = "de";
  ASSERT_TRUE(store::save_settings(settings));
  const auto m = menu();
  const Item* empty = find(m, "recent_empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(empty->enabled);
  EXPECT_EQ(empty->label, "Keine kürzlichen Chats");
  // The chosen language reaches the header and the quit entry too, not just the empty line.
  EXPECT_EQ(m[0].label, "Zuletzt");
  EXPECT_EQ(m.back().label, "Vorrel beenden");
}

TEST_F(TrayMenuTest, TheUsageLineReadsTheBillingCache) {
  // Reset times are shown in local time, so the zone is fixed to make the expected hours hold on
  // any machine.
  EnvScope env{{"TZ", "UTC"}};
  const auto& en = tray_i18n::tray_texts(tray_i18n::En);
  const auto cache = root() / "account_billing_cache.json";
  // No cache file has been written yet; a missing file gives the dash, not an error.
  EXPECT_EQ(tray::usage_line_text(en), "Usage  ·  —");
  struct Case {
    const char* file;
    const char* line;
  };
  // Halves round to the even number: 37.5 gives 38 but 36.5 gives 36. Used percentages are turned
  // around, 25 to 75, with a floor at 0, so 120 used leaves 0; a remaining value of 140 is shown
  // as it is. A null remainingPercent lets usedPercent step in, but not the remaining_percent
  // spelling. An unreadable reset time drops just that part, while a missing percentage gives the
  // dash even with a valid time. The +02:00 row moves 03:04 back to 01:04 UTC.
  const Case cases[] = {
      {R"({"remainingPercent":37.5,"resetsAt":"2025-01-02T03:04:05Z"})",
       "Usage  ·  38% left  ·  01/02 03:04 AM"},
      {R"({"remainingPercent":36.5,"resetsAt":"2025-01-02T15:04:05.250Z"})",
       "Usage  ·  36% left  ·  01/02 03:04 PM"},
      {R"({"remainingPercent":10,"resetsAt":"2025-01-02T03:04:05+02:00"})",
       "Usage  ·  10% left  ·  01/02 01:04 AM"},
      {R"({"creditUsagePercent":120})", "Usage  ·  0% left"},
      {R"({"remainingPercent":null,"usedPercent":25})", "Usage  ·  75% left"},
      {R"({"remainingPercent":null,"remaining_percent":40})", "Usage  ·  —"},
      {R"({"remaining_percent":140,"resetsAt":"  "})", "Usage  ·  140% left"},
      {R"({"resetsAt":"2025-01-02T03:04:05Z"})", "Usage  ·  —"},
      {R"({"usedPercent":30,"resetsAt":"soon"})", "Usage  ·  70% left"},
      {R"([1,2])", "Usage  ·  —"},
      {R"(not json)", "Usage  ·  —"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The same file is overwritten for each row, so the line must come from the file's present
    // content, not from an earlier read.
    write_file(cache, c.file);
    EXPECT_EQ(tray::usage_line_text(en), c.line);
  }
  // German changes more than the words: the day comes first and the clock runs to 24 hours, so
  // 14:05 has no AM or PM.
  write_file(cache, R"({"remainingPercent":12,"resetsAt":"2025-03-03T14:05:00Z"})");
  EXPECT_EQ(tray::usage_line_text(tray_i18n::tray_texts(tray_i18n::De)),
            "Nutzung  ·  12% übrig  ·  03.03. 14:05");
}

TEST(TrayBusy, TheTooltipCarriesTheCountWithSingleSpaces) {
  const auto& en = tray_i18n::tray_texts(tray_i18n::En);
  // With nothing running the count and its separator are left out. Large counts get no thousands
  // separator.
  EXPECT_EQ(tray::busy_tooltip(en, 0), "Vorrel");
  EXPECT_EQ(tray::busy_tooltip(en, 3), "Vorrel · 3");
  EXPECT_EQ(tray::busy_tooltip(en, 1234), "Vorrel · 1234");
}

}  // namespace
}  // namespace vorrel::tray_test
