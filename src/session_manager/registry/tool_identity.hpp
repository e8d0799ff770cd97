#pragma once
// What the session layer knows about each tool call of a session. An agent reports one call
// several times and later reports often drop the title or kind; the identity map keeps the best
// title, kind and tool name seen so far so that every report can be labelled, and the target
// reader extracts what a call acts on (a path or URL, a command or query).
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace vorrel::session_manager::types {

using Json = nlohmann::json;

inline constexpr std::size_t kMaxToolIdentitiesPerSession = 2000;
inline constexpr std::size_t kMaxTargetDetailChars = 240;
inline constexpr std::size_t kMaxHandoffDetailChars = 1200;

// The two host words of the web-editor hand-off service that the location and detail searches
// look for: the service's name and that name with its top-level domain.
struct EditorService {
  std::string name = "webeditor";
  std::string domain = "webeditor.app";
};

struct ToolIdentity {
  std::string tool_name;
  std::string title;
  std::string kind;
  std::optional<std::string> input_preview;
  bool operator==(const ToolIdentity&) const = default;
};

struct ToolCallTarget {
  std::optional<std::string> detail;
  std::optional<std::string> location;  // may be empty: callers treat that as none
  bool operator==(const ToolCallTarget&) const = default;
};

// One session's table, by tool call id (its owner's lock guards it). Records are only ever
// replaced whole, never removed; the table holds at most 2000 calls.
class SessionToolIdentities {
 public:
  void remember(std::string_view tool_call_id, std::string_view title, std::string_view kind,
                const Json& report);
  ToolIdentity resolve(std::string_view tool_call_id, std::string_view title,
                       std::string_view kind) const;

 private:
  std::unordered_map<std::string, ToolIdentity> calls_;
};

// The tables of several sessions, by session id, under one lock.
class ToolIdentityMap {
 public:
  void remember(std::string_view session_id, std::string_view tool_call_id, std::string_view title,
                std::string_view kind, const Json& report);
  ToolIdentity resolve(std::string_view session_id, std::string_view tool_call_id,
                       std::string_view title, std::string_view kind) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, SessionToolIdentities> sessions_;
};

ToolCallTarget tool_call_target(const Json& report, const EditorService& editor = {});
// The first http(s) URL in `text` whose ASCII lower-cased form contains `word`.
std::optional<std::string> find_url_with_word(std::string_view text, std::string_view word);
// "/rawInput/query", trimmed; none when absent, not a string or blank.
std::optional<std::string> tool_raw_input_query(const Json& report);

// The tool metadata lookup: member `key` of "/_meta/zentari~1tool" (or "/_meta/tool" when the
// first pointer has no hit), trimmed, when it is a non-blank string.
std::optional<std::string> tool_meta_value(const Json& report, std::string_view key);
// A short form of the call's input ("rawInput", else "raw_input"): a non-blank string other than
// "null", or the first such value among the usual path, command and query keys of an object.
std::optional<std::string> tool_input_preview(const Json& report);

// JSON helpers shared by the tool readers.
// The value at an RFC 6901 pointer, or null when it has no hit (or the pointer is malformed).
const Json* at_pointer(const Json& value, std::string_view pointer);
// A string whose Unicode-trimmed text is not empty, trimmed.
std::optional<std::string> usable_string(const Json* value);

}  // namespace vorrel::session_manager::types
