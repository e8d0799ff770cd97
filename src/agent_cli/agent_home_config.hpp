#pragma once
// Line-based editing of the agent home's `config.toml`: every line an edit does not touch keeps
// its place, comments and formatting. Values written in quotes are escaped so that no value can
// break out of its line, and key and table names that are not bare keys are written quoted, so
// no value or name can add tables or keys.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorrel::agent_home_config {

enum class HeaderKind { Table, ArrayOfTables };

struct TableHeader {
  HeaderKind kind;
  std::string name;
  bool operator==(const TableHeader&) const = default;
};

// `config.toml` in `agent-home` under the data root; creates nothing.
std::filesystem::path app_agent_home_config_path();

// The file that may be edited for this session data mode, or the refusal in shared mode.
std::expected<std::filesystem::path, std::string> writable_config_path(
    std::string_view session_data_mode);

// A header line's kind and name as spelled (trimmed); a quoted key in the name is read to its
// closing quote. Nothing for any other line.
std::optional<TableHeader> parse_table_header(std::string_view line);
// A key or dotted table name as the keys it names (quotes taken off, escapes decoded); nothing
// for a name TOML would not read.
std::optional<std::vector<std::string>> key_path(std::string_view name);
// Whether two spellings name the same key or table (`a."b"` and `"a".b` do).
bool same_name(std::string_view a, std::string_view b);
std::optional<std::string> parse_line_key(std::string_view line);
// Where the "=" after a key line's key is (a quoted key read to its closing quote); npos when
// there is none.
std::size_t key_end(std::string_view line);

// The file's lines, split at line feeds (a carriage return before a feed dropped, no empty line
// after a final feed), and joined back with a final feed when `final_newline`.
std::vector<std::string> config_lines(std::string_view text);
std::string join_config_lines(const std::vector<std::string>& lines, bool final_newline);

// Follows the lines of a file in order, knowing the table each belongs to: its name, or
// "[[name]]#n" for the n-th table of an array of tables; empty before the first header.
class TableScope {
 public:
  // The key of a key line; nothing for headers (which move the scope on), comments and blanks.
  std::optional<std::string> step(std::string_view line);
  const std::string& current() const { return current_; }

 private:
  std::string current_;
  std::map<std::string, std::size_t> array_counts_;
};

// A value that continues on later lines (a multi-line string, an array or inline table left
// open): the line-by-line view of such a file is not reliable enough to rewrite it.
bool has_multiline_values(const std::vector<std::string>& lines);

// `value` is TOML text (true, 42, "quoted"); a value holding a line break or another control
// character is written as an escaped string instead, so that it stays on its line.
std::string upsert_top_level_key(std::string_view text, std::string_view key,
                                 std::string_view value);
// With `quote`, the value is written as a TOML basic string with every backslash, double quote
// and control character escaped.
std::string upsert_table_key(std::string_view text, std::string_view table, std::string_view key,
                             std::string_view value, bool quote);

// The raw value text (trimmed, quotes and comment kept) of the first `key` in `table`.
std::optional<std::string> get_table_value(std::string_view text, std::string_view table,
                                           std::string_view key);
// Quotes taken off (escapes left as written), or the text before a comment.
std::string unquote_value(std::string_view value);

// A raw value read as data: a basic string with its escapes decoded, a literal string as it
// stands; any other value as `unquote_value` gives it.
std::string read_string_value(std::string_view value);

// A TOML basic string ("...") holding `value` exactly.
std::string quote_basic_string(std::string_view value);
// One key (never a dotted path) as it must be written: bare when it may be, else through the
// quoter, so a name holding dots, quotes or brackets names the one key it holds.
std::string quote_key(std::string_view key);
// A key or dotted table name as it must be written: bare and quoted segments stay as they are,
// any other segment is written as a basic string.
std::string normalize_name(std::string_view name);

// The longest line an edit may add to the file, and the size it may grow it to: room for the
// largest table a command writes (a provider's model list), far short of what would make the
// file a burden to every reader of it.
inline constexpr std::size_t kMaxConfigLineBytes = 512 * 1024;
inline constexpr std::size_t kMaxConfigFileBytes = 4 * 1024 * 1024;
// How much an edit may grow a file that is past `kMaxConfigFileBytes` already.
inline constexpr std::size_t kConfigGrowthPastLimit = 64 * 1024;

// Refuses an edit from `before` to `after` that adds a line past `kMaxConfigLineBytes` (naming
// its key and the limit) or grows the text past `kMaxConfigFileBytes` (a text past it already:
// by more than `kConfigGrowthPastLimit`). A line the file held already passes, so that one
// written by hand never blocks an edit elsewhere in the file.
std::expected<void, std::string> check_config_edit(std::string_view before, std::string_view after);

// Reads the file (missing: empty text), applies `edit` and, when `check_config_edit` lets the
// result through, writes it atomically when it changed (readable by its owner only), all under
// the file's store lock so that concurrent edits never lose each other.
// Answers whether the file changed.
std::expected<bool, std::string> edit_config_file(
    const std::filesystem::path& path, const std::function<std::string(std::string)>& edit);

}  // namespace vorrel::agent_home_config
