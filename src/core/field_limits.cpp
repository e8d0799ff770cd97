/*
 * Measures texts, lists and maps in bytes and answers either nothing or a refusal that names the
 * field, the measured amount and the limit. The list and map checks test the entry count first,
 * then each entry, then the sum, and stop at the first limit passed, so one call reports one
 * problem. The optional overloads accept an absent value and otherwise hand over to the plain
 * ones. A map's entry names go through `quoted` before they enter a message.
 */
#include "core/field_limits.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"

namespace vorrel::core::limits {

std::string too_long(std::string_view field, std::size_t size, std::size_t limit) {
  return fmt::format("`{}` is too long ({} bytes, at most {}). Nothing was saved.", field, size,
                     limit);
}

std::string too_many(std::string_view field, std::size_t count, std::size_t limit) {
  return fmt::format("`{}` holds too many entries ({}, at most {}). Nothing was saved.", field,
                     count, limit);
}

std::string too_deep(std::string_view field, std::size_t limit) {
  return fmt::format("`{}` nests too deeply (more than {} levels). Nothing was saved.", field,
                     limit);
}

std::expected<void, std::string> check_text(std::string_view field, std::string_view text,
                                            std::size_t limit) {
  // A text of exactly `limit` bytes passes. Bytes are counted, not characters, so "é" in UTF-8
  // counts as two.
  if (text.size() > limit) return std::unexpected(too_long(field, text.size(), limit));
  return {};
}

std::expected<void, std::string> check_text(std::string_view field,
                                            const std::optional<std::string>& text,
                                            std::size_t limit) {
  if (!text) return {};
  return check_text(field, *text, limit);
}

std::expected<void, std::string> check_list(std::string_view field,
                                            const std::vector<std::string>& list,
                                            std::size_t entry_limit, std::size_t max_entries) {
  // Tested before the loop, so that no more than `max_entries` entries are ever walked.
  if (list.size() > max_entries) return std::unexpected(too_many(field, list.size(), max_entries));
  std::size_t total = 0;
  for (const auto& entry : list) {
    if (entry.size() > entry_limit)
      return std::unexpected(too_long(fmt::format("{}[]", field), entry.size(), entry_limit));
    total += entry.size();
  }
  // Entries that each pass can still be too much together: 2000 entries of 200 bytes make 400000,
  // over the 262144 allowed.
  if (total > kMaxListBytes) return std::unexpected(too_long(field, total, kMaxListBytes));
  return {};
}

std::expected<void, std::string> check_map(std::string_view field,
                                           const std::map<std::string, std::string>& map,
                                           std::size_t value_limit, std::size_t max_entries) {
  if (map.size() > max_entries) return std::unexpected(too_many(field, map.size(), max_entries));
  std::size_t total = 0;
  for (const auto& [name, value] : map) {
    if (name.size() > kMaxNameBytes)
      return std::unexpected(too_long(fmt::format("{} name", field), name.size(), kMaxNameBytes));
    // The message quotes the name, which may itself be up to 4096 bytes long.
    if (value.size() > value_limit)
      return std::unexpected(
          too_long(fmt::format("{}.{}", field, limits::quoted(name)), value.size(), value_limit));
    total += name.size() + value.size();
  }
  if (total > kMaxListBytes) return std::unexpected(too_long(field, total, kMaxListBytes));
  return {};
}

std::expected<void, std::string> check_map(
    std::string_view field, const std::optional<std::map<std::string, std::string>>& map,
    std::size_t value_limit, std::size_t max_entries) {
  if (!map) return {};
  return check_map(field, *map, value_limit, max_entries);
}

namespace {

// At most `max_chars` characters of `text` from its start (or its end): a few bytes a character
// are all that can be shown, so only that much of the text is ever read.
std::string showable_part(std::string_view text, std::size_t max_chars, bool from_end) {
  // A UTF-8 character takes at most four bytes, so 40 characters need no more than 160 bytes and
  // 16 no more than 64.
  const std::size_t bytes = std::min(text.size(), max_chars * 4);
  auto part = from_end ? text.substr(text.size() - bytes) : text.substr(0, bytes);
  if (bytes < text.size()) {
    if (from_end) {
      // The cut may fall inside a character. Its remaining continuation bytes (10xxxxxx) are
      // dropped, so that the part starts on a whole character.
      while (!part.empty() && (static_cast<unsigned char>(part.front()) & 0xC0) == 0x80)
        part.remove_prefix(1);
    } else {
      part.remove_suffix(text::utf8_open_tail(part));
    }
  }
  auto shown = text::strip_control_text(text::lossy_utf8(part));
  const auto count = text::char_count(shown);
  if (count <= max_chars) return shown;
  if (!from_end) return text::truncate_chars(shown, max_chars);
  std::size_t skip = 0, dropped = 0;
  // Drops characters from the front until `max_chars` remain: a tail of 64 ASCII bytes holds 64
  // characters, so 48 are skipped and 16 kept.
  while (dropped < count - max_chars) {
    std::size_t len = 0;
    text::decode_utf8_at(shown, skip, len);
    // Moves at least one byte, so that the loop advances even when the decoder reports a length of
    // zero.
    skip += std::max<std::size_t>(len, 1);
    ++dropped;
  }
  return shown.substr(skip);
}

}  // namespace

std::string quoted(std::string_view value) {
  // Only values of up to 256 bytes are converted whole. One of 100 ASCII characters gets this far
  // but exceeds 64, so it is shown as 40 characters, "…", 16 characters and "(100 bytes)".
  if (value.size() <= kMaxQuotedChars * 4) {
    auto whole = text::strip_control_text(text::lossy_utf8(value));
    if (text::char_count(whole) <= kMaxQuotedChars) return whole;
  }
  return fmt::format("{}…{} ({} bytes)", showable_part(value, kQuotedHeadChars, false),
                     showable_part(value, kQuotedTailChars, true), value.size());
}

}  // namespace vorrel::core::limits
