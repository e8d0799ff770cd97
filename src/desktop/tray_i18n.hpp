#pragma once
// The UI languages of the host's own texts (tray menu, tooltip, usage line, application menu,
// boot script of the web views): the fifteen languages, their tray texts, the system's language
// tag and the resolution of the `locale` setting.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vorrel::tray_i18n {

// Declared in this order; the value indexes `kLanguages` and `kTrayTexts`.
enum UiLanguage : std::size_t {
  De,
  En,
  Es,
  Fil,
  Fr,
  Id,
  It,
  Ja,
  Ko,
  Pt,
  Ru,
  Ta,
  Uk,
  ZhHans,
  ZhHant
};

struct Language {
  const char* locale;    // the front-end code
  const char* document;  // the document language tag
  const char* close;     // the Close label of the application menu
};

inline constexpr std::array<Language, 15> kLanguages = {{
    {"de", "de", "Schließen"},
    {"en", "en", "Close"},
    {"es", "es", "Cerrar"},
    {"fil", "fil", "Isara"},
    {"fr", "fr", "Fermer"},
    {"id", "id", "Tutup"},
    {"it", "it", "Chiudi"},
    {"ja", "ja", "閉じる"},
    {"ko", "ko", "닫기"},
    {"pt-BR", "pt-BR", "Fechar"},
    {"ru", "ru", "Закрыть"},
    {"ta", "ta", "மூடு"},
    {"uk", "uk", "Закрити"},
    {"zh", "zh-CN", "关闭"},
    {"zh-TW", "zh-TW", "關閉"},
}};
inline constexpr const char* kTooltip = "Vorrel";

inline const char* code(UiLanguage language) {
  return kLanguages[language].locale;
}
inline const char* html_lang(UiLanguage language) {
  return kLanguages[language].document;
}

struct TrayTexts {
  const char* recent;
  const char* no_recent;
  const char* untitled;
  const char* more;
  const char* settings;
  const char* doctor;
  const char* account;
  const char* new_chat;
  const char* open_app;
  const char* quit;
  const char* app_name;
  const char* usage_with_time;
  const char* usage_without_time;
  const char* usage_unavailable;
  const char* reset_time_format;
};

const TrayTexts& tray_texts(UiLanguage language);

// The user's language tag from the environment (`LC_ALL`, `LC_MESSAGES`, `LANG`: the first one
// set whose language part is not "C"/"POSIX", returned whole, "fr_FR.UTF-8"); "" when none is.
std::string detect_system_locale();
// The language of a tag: its language subtag ("de-AT", "pt_BR.UTF-8"), Chinese by script or
// region, "in" for Indonesian and "tl" for Filipino; English for anything else.
UiLanguage ui_language_for_tag(std::string_view tag);
// The UI language of a `locale` setting; "system" (any case, blanks around) follows the system.
UiLanguage resolve_ui_language(std::string_view setting);

}  // namespace vorrel::tray_i18n
