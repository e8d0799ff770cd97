#pragma once
// The UI languages of the host's own texts (tray, menu, boot script). Placeholder until the tray
// module lands: the language resolution and the few labels the shell needs.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vorrel::tray_i18n {

struct Language {
  const char* locale;    // catalogue id
  const char* document;  // document language
  const char* close;     // the Close label of the menu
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

// The user's language tag from `LC_ALL`, `LC_MESSAGES`, `LANG` (the first that is set and not
// "C"/"POSIX"); "en" when none is.
inline std::string detect_system_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (!v || !*v) continue;
    std::string tag(v);
    tag = tag.substr(0, tag.find_first_of(".@"));
    if (tag == "C" || tag == "POSIX") continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    return tag;
  }
  return "en";
}

// The number (0-14) of the UI language for a `locale` setting; "system" follows the system.
inline std::size_t resolve_ui_language(std::string_view setting) {
  std::string s(setting);
  s.erase(0, s.find_first_not_of(" \t\r\n"));
  s.erase(s.find_last_not_of(" \t\r\n") + 1);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  if (s == "system" || s.empty()) {
    s = detect_system_locale();
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  }
  const std::string primary = s.substr(0, s.find('-'));
  if (primary == "zh")
    return (s.find("tw") != std::string::npos || s.find("hant") != std::string::npos ||
            s.find("hk") != std::string::npos || s.find("mo") != std::string::npos)
               ? 14
               : 13;
  if (primary == "pt") return 9;
  if (primary == "tl") return 3;
  for (std::size_t i = 0; i < kLanguages.size(); ++i) {
    std::string id = kLanguages[i].locale;
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (id == s || id == primary) return i;
  }
  return 1;  // English
}

}  // namespace vorrel::tray_i18n
