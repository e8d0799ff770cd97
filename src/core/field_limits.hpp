#pragma once
// The longest texts and lists a record the page sends may store, the refusals that name the field
// and its limit, and the one way an error quotes a value: never more than a few dozen characters
// of it, whatever the page sent.
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorrel::core::limits {

// An id, a name, a title, a word of a few or a path.
inline constexpr std::size_t kMaxNameBytes = 4096;
// A free text: a prompt, a rule, an option's value.
inline constexpr std::size_t kMaxTextBytes = 256 * 1024;
// A list: its entries, and all of its bytes together.
inline constexpr std::size_t kMaxListEntries = 2000;
inline constexpr std::size_t kMaxListBytes = 256 * 1024;
// Free JSON a record keeps (a channel's options, a plan's entries): how deep it may nest.
inline constexpr std::size_t kMaxNestingLevels = 32;
// The longest value an error quotes whole, and of a longer one the characters it shows of its
// start and of its end (where a path has its file's name).
inline constexpr std::size_t kMaxQuotedChars = 64;
inline constexpr std::size_t kQuotedHeadChars = 40;
inline constexpr std::size_t kQuotedTailChars = 16;

// "`title` is too long (1048576 bytes, at most 4096). Nothing was saved."
std::string too_long(std::string_view field, std::size_t size, std::size_t limit);
// "`names` holds too many entries (200000, at most 2000). Nothing was saved."
std::string too_many(std::string_view field, std::size_t count, std::size_t limit);
// "`options` nests too deeply (more than 32 levels). Nothing was saved."
std::string too_deep(std::string_view field, std::size_t limit);

std::expected<void, std::string> check_text(std::string_view field, std::string_view text,
                                            std::size_t limit);
std::expected<void, std::string> check_text(std::string_view field,
                                            const std::optional<std::string>& text,
                                            std::size_t limit);
inline std::expected<void, std::string> check_text(std::string_view field, const std::string& text,
                                                   std::size_t limit) {
  return check_text(field, std::string_view(text), limit);
}
// At most `max_entries` entries, each within `entry_limit`, all within `kMaxListBytes`.
std::expected<void, std::string> check_list(std::string_view field,
                                            const std::vector<std::string>& list,
                                            std::size_t entry_limit,
                                            std::size_t max_entries = kMaxListEntries);

// A map of names to values (an environment, headers): at most `max_entries` entries, each name
// within `kMaxNameBytes`, each value within `value_limit`, all within `kMaxListBytes`.
std::expected<void, std::string> check_map(std::string_view field,
                                           const std::map<std::string, std::string>& map,
                                           std::size_t value_limit,
                                           std::size_t max_entries = kMaxListEntries);
std::expected<void, std::string> check_map(
    std::string_view field, const std::optional<std::map<std::string, std::string>>& map,
    std::size_t value_limit, std::size_t max_entries = kMaxListEntries);

// A value as an error shows it: whole when short, else its start, "…", its end and its size
// ("/home/me/projects/…/notes.md (1048576 bytes)"); control characters and bytes that are not
// UTF-8 never reach the text.
std::string quoted(std::string_view value);

}  // namespace vorrel::core::limits
