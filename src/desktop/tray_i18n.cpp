/*
 * Maps a locale setting or an environment tag to one of the UI languages and hands out that
 * language's tray strings. resolve_ui_language is the way in from the settings: "system" goes
 * through detect_system_locale first, any other value straight to ui_language_for_tag. No step
 * reports an error, since an unrecognised tag ends in English. The table rows are positional:
 * their order must match UiLanguage and their columns the fields of TrayTexts. The usage columns
 * hold the placeholders {pct} and {time}, and the last column is a strftime pattern.
 */
#include "desktop/tray_i18n.hpp"

#include <cstdlib>
#include <vector>

#include "core/text.hpp"

namespace vorrel::tray_i18n {

namespace {

// clang-format off
constexpr std::array<TrayTexts, 15> kTrayTexts = {{
    {"Zuletzt", "Keine kürzlichen Chats", "Ohne Titel", "Mehr", "Einstellungen…", "Doctor",
     "Konto", "Neuer Chat", "Vorrel öffnen", "Vorrel beenden", "Vorrel",
     "Nutzung  ·  {pct}% übrig  ·  {time}", "Nutzung  ·  {pct}% übrig", "Nutzung  ·  —",
     "%d.%m. %H:%M"},
    {"Recent", "No recent chats", "Untitled", "More", "Settings…", "Doctor", "Account",
     "New Chat", "Open Vorrel", "Quit Vorrel", "Vorrel", "Usage  ·  {pct}% left  ·  {time}",
     "Usage  ·  {pct}% left", "Usage  ·  —", "%m/%d %I:%M %p"},
    {"Recientes", "No hay chats recientes", "Sin título", "Más", "Ajustes…", "Doctor",
     "Cuenta", "Nuevo chat", "Abrir Vorrel", "Salir de Vorrel", "Vorrel",
     "Uso  ·  {pct}% restante  ·  {time}", "Uso  ·  {pct}% restante", "Uso  ·  —",
     "%d/%m %H:%M"},
    {"Kamakailan", "Walang kamakailang chat", "Walang pamagat", "Higit pa", "Mga setting…",
     "Doctor", "Account", "Bagong chat", "Buksan ang Vorrel", "Isara ang Vorrel", "Vorrel",
     "Paggamit  ·  {pct}% natitira  ·  {time}", "Paggamit  ·  {pct}% natitira",
     "Paggamit  ·  —", "%m/%d %I:%M %p"},
    {"Récents", "Aucune conversation récente", "Sans titre", "Plus", "Réglages…", "Doctor",
     "Compte", "Nouvelle conversation", "Ouvrir Vorrel", "Quitter Vorrel", "Vorrel",
     "Usage  ·  {pct}% restants  ·  {time}", "Usage  ·  {pct}% restants", "Usage  ·  —",
     "%d/%m %H:%M"},
    {"Terbaru", "Tidak ada obrolan terbaru", "Tanpa judul", "Lainnya", "Pengaturan…", "Doctor",
     "Akun", "Obrolan baru", "Buka Vorrel", "Keluar dari Vorrel", "Vorrel",
     "Pemakaian  ·  sisa {pct}%  ·  {time}", "Pemakaian  ·  sisa {pct}%", "Pemakaian  ·  —",
     "%d/%m %H:%M"},
    {"Recenti", "Nessuna chat recente", "Senza titolo", "Altro", "Impostazioni…", "Doctor",
     "Account", "Nuova chat", "Apri Vorrel", "Esci da Vorrel", "Vorrel",
     "Utilizzo  ·  {pct}% rimasto  ·  {time}", "Utilizzo  ·  {pct}% rimasto", "Utilizzo  ·  —",
     "%d/%m %H:%M"},
    {"最近", "最近のチャットはありません", "無題", "その他", "設定…", "ドクター", "アカウント",
     "新しいチャット", "Vorrel を開く", "Vorrel を終了", "Vorrel", "使用量  ·  残り {pct}%  ·  {time}",
     "使用量  ·  残り {pct}%", "使用量  ·  —", "%m/%d %H:%M"},
    {"최근", "최근 대화 없음", "제목 없음", "더 보기", "설정…", "닥터", "계정", "새 대화",
     "Vorrel 열기", "Vorrel 종료", "Vorrel", "사용량  ·  {pct}% 남음  ·  {time}",
     "사용량  ·  {pct}% 남음", "사용량  ·  —", "%m. %d. %H:%M"},
    {"Recentes", "Nenhuma conversa recente", "Sem título", "Mais", "Configurações…", "Doctor",
     "Conta", "Nova conversa", "Abrir o Vorrel", "Sair do Vorrel", "Vorrel",
     "Uso  ·  {pct}% restante  ·  {time}", "Uso  ·  {pct}% restante", "Uso  ·  —",
     "%d/%m %H:%M"},
    {"Недавние", "Нет недавних чатов", "Без названия", "Ещё", "Настройки…", "Диагностика",
     "Аккаунт", "Новый чат", "Открыть Vorrel", "Выйти из Vorrel", "Vorrel",
     "Лимит  ·  осталось {pct}%  ·  {time}", "Лимит  ·  осталось {pct}%", "Лимит  ·  —",
     "%d.%m %H:%M"},
    {"சமீபத்தியவை", "சமீபத்திய உரையாடல்கள் இல்லை", "தலைப்பில்லாதது", "மேலும்", "அமைப்புகள்…",
     "Doctor", "கணக்கு", "புதிய உரையாடல்", "Vorrel ஐத் திற", "Vorrel இலிருந்து வெளியேறு", "Vorrel",
     "பயன்பாடு  ·  {pct}% மீதம்  ·  {time}", "பயன்பாடு  ·  {pct}% மீதம்", "பயன்பாடு  ·  —",
     "%d/%m %H:%M"},
    {"Нещодавні", "Немає нещодавніх чатів", "Без назви", "Ще", "Налаштування…", "Діагностика",
     "Обліковий запис", "Новий чат", "Відкрити Vorrel", "Вийти з Vorrel", "Vorrel",
     "Ліміт  ·  залишилось {pct}%  ·  {time}", "Ліміт  ·  залишилось {pct}%", "Ліміт  ·  —",
     "%d.%m %H:%M"},
    {"最近", "暂无最近会话", "未命名", "更多", "设置…", "Doctor", "账户", "新对话", "打开 Vorrel",
     "退出 Vorrel", "Vorrel", "额度  ·  剩余 {pct}%  ·  {time}", "额度  ·  剩余 {pct}%",
     "额度  ·  —", "%m/%d %H:%M"},
    {"最近", "尚無最近對話", "未命名", "更多", "設定…", "Doctor", "帳戶", "新對話", "開啟 Vorrel",
     "結束 Vorrel", "Vorrel", "額度  ·  剩餘 {pct}%  ·  {time}", "額度  ·  剩餘 {pct}%",
     "額度  ·  —", "%m/%d %H:%M"},
}};
// clang-format on

std::string lower(std::string_view s) {
  return core::text::ascii_lower(s);
}

}  // namespace

// The enum value is used directly as the row index, without a bounds check, so a language added to
// UiLanguage needs its row at the same position. The table is static, so the returned reference
// stays valid for the whole run.
const TrayTexts& tray_texts(UiLanguage language) {
  return kTrayTexts[language];
}

std::string detect_system_locale() {
  // The order is the POSIX precedence for message locales: LC_ALL overrides LC_MESSAGES, which
  // overrides LANG.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* raw = std::getenv(name);
    if (!raw) continue;
    const std::string value(core::text::trim_unicode(raw));
    // A blank or badly encoded variable is treated as unset, and the next one gets its turn.
    if (value.empty() || !core::text::is_valid_utf8(value)) continue;
    // The normalised copy serves only the test for "C" and "POSIX". "C.UTF-8" is cut to "C",
    // lowered to "c" and skipped, while "de_DE.UTF-8" passes and is returned with its encoding and
    // original case.
    std::string language = value.substr(0, value.find('.'));
    for (auto& c : language)
      if (c == '_') c = '-';
    language = lower(language);
    if (language == "c" || language == "posix") continue;
    return value;
  }
  return {};
}

UiLanguage ui_language_for_tag(std::string_view tag) {
  // The encoding suffix is dropped first, so "pt_BR.UTF-8" is split as "pt_br" into "pt" and "br".
  std::string s = lower(tag.substr(0, tag.find('.')));
  std::vector<std::string> subtags;
  std::size_t start = 0;
  // The loop runs one step past the last character to close the final subtag. An empty tag
  // therefore still yields one empty subtag, which keeps front() valid and leads to English.
  for (std::size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == '-' || s[i] == '_') {
      subtags.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  const std::string& primary = subtags.front();
  if (primary == "zh") {
    // Any later subtag may decide, so script and region both work: "zh-Hant" and "zh_TW" give
    // ZhHant, "zh-CN" and a bare "zh" give ZhHans.
    for (std::size_t i = 1; i < subtags.size(); ++i)
      if (subtags[i] == "tw" || subtags[i] == "hk" || subtags[i] == "mo" || subtags[i] == "hant")
        return ZhHant;
    return ZhHans;
  }
  if (primary == "in") return Id;
  if (primary == "tl") return Fil;
  // Portuguese needs its own case because its table code is "pt-BR", which a lone "pt" would not
  // equal in the loop below. The Chinese tags have already returned by then.
  if (primary == "pt") return Pt;
  // The position in kLanguages doubles as the enum value, so the cast is right only while both
  // keep the same order.
  for (std::size_t i = 0; i < kLanguages.size(); ++i)
    if (primary == kLanguages[i].locale) return static_cast<UiLanguage>(i);
  return En;
}

UiLanguage resolve_ui_language(std::string_view setting) {
  const std::string s = lower(core::text::trim_unicode(setting));
  // When the environment names no language the detected tag is empty, and the result is English.
  if (s == "system") return ui_language_for_tag(detect_system_locale());
  // Not only the exact table codes are accepted: a setting such as "de-AT" resolves by its primary
  // subtag to German.
  return ui_language_for_tag(s);
}

}  // namespace vorrel::tray_i18n
