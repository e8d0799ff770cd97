/*
 * Finds sessions by the text of their messages. search_sessions lowers the query, settles pending
 * turns in the files, then walks the session index in order, loading one journal at a time through
 * read_journal and looking for the lowered query in each lowered user or assistant message. The
 * first match in a session goes to snippet_around, later ones just raise the count. The text
 * helpers walk UTF-8 in the same steps, going on by one byte where the decoder reports no length,
 * so malformed input can't stall them. A journal that can't be used is skipped without an error.
 */
#include "files/session_search.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "files/fs_browser.hpp"
#include "store/data_root.hpp"
#include "store/journal.hpp"
#include "store/journal_book.hpp"

namespace vorrel::session_content_search {
namespace {

namespace fs = std::filesystem;
using core::text::decode_utf8_at;

constexpr char32_t kCapitalSigma = U'\u03A3';
constexpr std::string_view kSmallSigma = "\u03C3";
constexpr std::string_view kFinalSigma = "\u03C2";
constexpr std::string_view kEllipsis = "…";

// Created once and kept for the whole run. newlocale returns 0 when the locale can't be had, which
// is_cased has to check.
locale_t utf8_ctype() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// A cased letter (for the final-sigma rule): one that has a lower or an upper case form.
bool is_cased(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  const locale_t locale = utf8_ctype();
  // Without the locale a non-ASCII letter counts as uncased, so a capital sigma after a Greek
  // letter gets the plain small form.
  if (locale == static_cast<locale_t>(0)) return false;
  const auto w = static_cast<wint_t>(cp);
  return ::towlower_l(w, locale) != w || ::towupper_l(w, locale) != w;
}

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    out.push_back(decode_utf8_at(text, i, len));
    i += len ? len : 1;
  }
  return out;
}

// The byte offset of character `n` counted from the front (or the text's size).
std::size_t byte_of_char(std::string_view text, std::size_t n) {
  // Counts characters but returns bytes: for "éa" and one character the result is 2.
  std::size_t i = 0;
  for (; i < text.size() && n > 0; --n) {
    std::size_t len = 0;
    decode_utf8_at(text, i, len);
    i += len ? len : 1;
  }
  return i;
}

// Bytes of the form 10xxxxxx continue a character, so a cut before one would split it. The end of
// the text counts as a boundary.
bool is_boundary(std::string_view text, std::size_t i) {
  return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  // A run of spaces is held back until a visible character follows. Leading and trailing white
  // space thus disappears, and "  a \n b " becomes "a b".
  bool pending = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 0;
    const char32_t cp = decode_utf8_at(text, i, len);
    len = len ? len : 1;
    if (core::text::is_unicode_space(cp)) {
      pending = !out.empty();
    } else {
      if (pending) out += ' ';
      pending = false;
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

// Nothing means the file is absent, too large, unreadable, blank or not UTF-8; an empty list means
// its JSON held no usable messages. For the search both come to no hit.
std::optional<std::vector<store::ChatMessageStored>> read_journal(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  // Checked before the read, so an oversized journal is not loaded into memory.
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxJournalBytes) return std::nullopt;
  auto bytes = core::fs::read_file(path);
  if (!bytes) return std::nullopt;
  const std::string text = std::move(*bytes);
  if (!core::text::is_valid_utf8(text) || core::text::trim_unicode(text).empty())
    return std::nullopt;
  std::vector<store::ChatMessageStored> messages;
  auto parsed = core::json::parse(text);
  if (!parsed || !parsed->is_array()) return messages;  // no messages, not an error
  for (const auto& item : *parsed) {
    auto m = store::message_from_json(item);
    // One malformed message discards those already collected, so a journal counts in full or not
    // at all.
    if (!m) return std::vector<store::ChatMessageStored>{};
    messages.push_back(std::move(*m));
  }
  return messages;
}

}  // namespace

std::string lower_full(std::string_view text) {
  // Decoded ahead because the sigma rule needs the next character too. The loop below takes the
  // same steps, which keeps `cps[k]` and byte offset `i` on the same character.
  const auto cps = code_points(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  for (std::size_t k = 0; k < cps.size(); ++k) {
    std::size_t len = 0;
    decode_utf8_at(text, i, len);
    len = len ? len : 1;
    const std::string_view piece = text.substr(i, len);
    i += len;
    if (cps[k] == kCapitalSigma) {
      // Final sigma: after a cased letter and not before one.
      const bool after_letter = k > 0 && is_cased(cps[k - 1]);
      // "ΟΔΟΣ" ends in the final form, while in "ΣΑ" the sigma has a letter after it and no letter
      // before it and gets the plain one.
      const bool before_letter = k + 1 < cps.size() && is_cased(cps[k + 1]);
      out += after_letter && !before_letter ? kFinalSigma : kSmallSigma;
    } else if (cps[k] == U'\u0130') {
      out += "i\u0307";  // the one unconditional mapping to two characters
    } else {
      out += fs_browser::to_lower_unicode(piece);
    }
  }
  return out;
}

std::string snippet_around(std::string_view content, std::size_t start, std::size_t end) {
  // Lower-casing can change byte lengths, so the offsets may lie past the end of `content` or
  // inside a character. They are clamped, then start moves back and end moves forward to whole
  // characters.
  if (start >= content.size()) {
    start = content.size();
  } else {
    while (start > 0 && !is_boundary(content, start)) --start;
  }
  if (end < content.size()) {
    while (end < content.size() && !is_boundary(content, end)) ++end;
  } else {
    end = content.size();
  }
  // Keeps `end - start` from wrapping below zero.
  end = std::max(end, start);
  const std::string_view before = content.substr(0, start);
  const std::string_view match = content.substr(start, end - start);
  const std::string_view after = content.substr(end);

  std::string snippet;
  const std::size_t before_chars = core::text::char_count(before);
  if (before_chars > kCharsBefore) snippet += kEllipsis;
  // Keeps the last 48 characters: with 100 before the match, 52 are skipped.
  snippet.append(
      before.substr(byte_of_char(before, before_chars - std::min(before_chars, kCharsBefore))));
  snippet.append(match);
  // Counts the leading ellipsis and the whole match. With 48 characters before and a match of 10
  // that is 59, leaving 61 for the text after; a match that fills the limit leaves 0.
  const std::size_t used = core::text::char_count(snippet);
  const std::size_t budget = used >= kSnippetChars ? 0 : kSnippetChars - used;
  const std::size_t after_chars = core::text::char_count(after);
  const std::size_t n = std::min({budget, after_chars, kCharsAfter});
  snippet.append(after.substr(0, byte_of_char(after, n)));
  if (after_chars > n) snippet += kEllipsis;

  // The closing ellipsis is not in the budget, so the example above reaches 121 characters. Unless
  // collapsing shortens it, the text is cut to 119 and given a new ellipsis.
  std::string collapsed = collapse_white_space(snippet);
  if (core::text::char_count(collapsed) > kSnippetChars)
    collapsed = core::text::truncate_chars(collapsed, kSnippetChars - 1) + std::string(kEllipsis);
  return collapsed;
}

std::vector<SessionSearchHit> search_sessions(std::string_view query, std::uint32_t limit) {
  std::vector<SessionSearchHit> hits;
  const std::string_view trimmed = core::text::trim_unicode(query);
  if (trimmed.empty()) return hits;
  // A limit of 0 becomes 1.
  limit = std::clamp<std::uint32_t>(limit, 1, kMaxHits);
  const std::string needle = lower_full(trimmed);

  // The newest turns may still be in the journal book's memory or tail: settle them in the
  // files first, so that the search reads what the chat shows.
  (void)store::journal_book::flush_all();
  const auto rows = store::load_sessions_index();
  // Archived rows are passed over below but still use up part of this number.
  const std::size_t examined = std::min(rows.size(), kIndexEntriesExamined);
  for (std::size_t r = 0; r < examined && hits.size() < limit; ++r) {
    const auto& row = rows[r];
    if (row.archived) continue;
    const auto journal = read_journal(store::session_dir(row.id) / "messages.json");
    if (!journal) continue;
    SessionSearchHit hit{.id = row.id,
                         .title = row.title,
                         .project_id = row.project_id,
                         .updated_at = row.updated_at};
    bool have_snippet = false;
    for (const auto& m : *journal) {
      if ((m.role != "user" && m.role != "assistant") || m.content.empty()) continue;
      const std::string lowered = lower_full(m.content);
      const std::size_t at = lowered.find(needle);
      if (at == std::string::npos) continue;
      // Counts messages, not occurrences, and stops at the largest value instead of wrapping to 0,
      // which would drop the hit.
      if (hit.match_count != std::numeric_limits<std::uint32_t>::max()) ++hit.match_count;
      if (!have_snippet) {
        // The end is measured with the query as typed, since it is applied to the stored text. The
        // sum saturates, and snippet_around clamps it to the content.
        const std::size_t end = at > std::numeric_limits<std::size_t>::max() - trimmed.size()
                                    ? std::numeric_limits<std::size_t>::max()
                                    : at + trimmed.size();
        hit.snippet = snippet_around(m.content, at, end);
        have_snippet = true;
      }
    }
    if (hit.match_count > 0) hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace vorrel::session_content_search

namespace vorrel::session_content_search {

commands::Answer<std::vector<SessionSearchHit>> sessions_search_command(SessionsSearchArgs a) {
  // An absent limit means 20; a given one is capped here and raised to at least 1 by
  // search_sessions.
  const std::uint32_t limit = a.limit ? std::min(*a.limit, kMaxHits) : kDefaultHits;
  return search_sessions(a.query, limit);
}

}  // namespace vorrel::session_content_search
