/*
 * Tells placeholder titles from real ones and makes a short title from a message's first non-blank
 * line. The functions keep no state; lengths are counted in characters and not bytes, so a
 * multi-byte letter is not cut in half.
 */
#include "session_manager/session_title.hpp"

#include <array>
#include <vector>

#include "core/text.hpp"

namespace vorrel::session_title {

namespace {

// The size is part of the type: one entry too many does not compile, one too few leaves an empty
// view at the end.
constexpr std::array<std::string_view, 41> kPlaceholders = {
    "new chat", "untitled", "新会话", "新对话", "新對話", "未命名", "新建会话",
    "New conversation", "Новый чат", "Новая беседа", "Без названия",
    // The new-chat and untitled labels of the interface languages.
    "New Chat", "Untitled", "Neuer Chat", "Ohne Titel", "Nuevo chat", "Sin título",
    "Bagong chat", "Walang pamagat", "Nouvelle conversation", "Sans titre", "Obrolan baru",
    "Tanpa judul", "Nuova chat", "Senza titolo", "新しいチャット", "無題", "새 대화",
    "제목 없음", "Nova conversa", "Sem título", "Новый чат", "Без названия",
    "புதிய உரையாடல்", "தலைப்பில்லாதது", "Новий чат", "Без назви", "新对话", "未命名",
    "新對話", "未命名"};

// Looks at single bytes and knows ASCII white space only, so it never splits a UTF-8 sequence.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

bool is_placeholder_title(std::string_view title) {
  auto t = core::text::trim(title);
  if (t.empty()) return true;
  for (auto p : kPlaceholders)
    if (core::text::iequals_ascii(t, p)) return true;
  return false;
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t n) {
  if (core::text::char_count(text) <= n) return std::string(text);
  // Must come before the subtraction: `n - 1` would wrap around to the largest size.
  if (n == 0) return {};
  return core::text::truncate_chars(text, n - 1) + "…";
}

std::string fallback_title(std::string_view text) {
  std::string_view chosen;
  bool found = false;
  std::size_t start = 0;
  // `<=` lets empty text enter once; the break at the end of the text stops the loop.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = core::text::trim(text.substr(start, end - start));
    if (!line.empty()) {
      chosen = line;
      found = true;
      break;
    }
    if (end == text.size()) break;
    start = end + 1;
  }
  if (!found) return "Chat";
  std::string joined;
  std::size_t i = 0;
  while (i < chosen.size()) {
    while (i < chosen.size() && is_space(chosen[i])) ++i;
    std::size_t j = i;
    while (j < chosen.size() && !is_space(chosen[j])) ++j;
    if (j > i) {
      if (!joined.empty()) joined += ' ';
      joined.append(chosen.substr(i, j - i));
    }
    i = j;
  }
  // A joined line of 30 characters becomes its first 27 and "…"; one of 28 stays whole.
  return truncate_with_ellipsis(joined, 28);
}

// Calls `send` before returning, on the caller's thread.
void generate_title_via_cli(std::string, TitleSender send) {
  // The agent CLI's headless title run is not wired in yet: no suggestion.
  send(std::nullopt);
}

}  // namespace vorrel::session_title
