/*
 * Reads display values out of tool-call JSON by walking fixed lists of JSON pointers, where the
 * order of a list is its precedence. A generic title is first replaced by the best name the call
 * offers, and a missing or "other" kind is then derived from that name. For media, structured
 * output fields come before free text, and free text is scanned only for tools that pass the
 * capability test. Strings found that way are mere candidates until `accept_media_reference`
 * checks them, which can touch the file system and grant a file.
 */
#include "session_manager/routing/tool_description.hpp"

#include <array>

#include "core/text.hpp"
#include "session_manager/registry/tool_identity.hpp"
#include "session_manager/routing/tool_media.hpp"

namespace vorrel::session_manager::events {

namespace text = core::text;
using types::at_pointer;
using types::usable_string;

namespace {

// A value that `usable_string` rejects does not end the search; the next pointer is tried.
// `edit_text` below differs: it stops at the first pointer that hits.
std::optional<std::string> first_usable(const Json& call,
                                        std::initializer_list<std::string_view> pointers) {
  for (auto pointer : pointers)
    if (auto s = usable_string(at_pointer(call, pointer))) return s;
  return std::nullopt;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

std::string underscores_to_spaces(std::string s) {
  for (auto& c : s)
    if (c == '_') c = ' ';
  return s;
}

// Table A (and B, which lacks the snake-case spellings).
std::optional<std::string> tool_alias(std::string_view name, bool snake_case_too) {
  if (name == "UseTool" || (snake_case_too && name == "use_tool")) return "use_tool";
  if (name == "SearchTool" || (snake_case_too && name == "search_tool")) return "search_tool";
  return std::nullopt;
}

// Falls from the most specific source to the least: raw tool name with its server, raw name alone,
// a title other than "tool", metadata, variant, search query, and last the `name` passed in,
// unless "toolName" or "tool_name" replaced it.
std::string decide_name(const Json& call, std::string name) {
  if (call.is_object()) {
    for (const char* key : {"toolName", "tool_name"}) {
      auto it = call.find(key);
      if (it == call.end()) continue;
      if (auto s = usable_string(&*it)) name = *s;
      // The first key present settles it: when "toolName" exists but is not usable, "tool_name" is
      // not read and `name` keeps its value.
      break;
    }
  }
  auto raw = first_usable(call, {"/rawOutput/tool_name", "/rawInput/tool_name"});
  auto server = first_usable(call, {"/rawOutput/server_name", "/rawOutput/server"});
  auto meta = types::tool_meta_value(call, "name");
  if (!meta) meta = types::tool_meta_value(call, "label");
  auto variant = usable_string(at_pointer(call, "/rawInput/variant"));
  auto title = usable_string(at_pointer(call, "/title"));
  // Server "files" with raw name "read" gives "files__read"; a raw name that already holds "__" is
  // not prefixed again. `canonical_tool_kind` relies on this "__" to recognise "use_tool".
  if (raw && server) return contains(*raw, "__") ? *raw : *server + "__" + *raw;
  if (raw) return *raw;
  if (title && !text::iequals_ascii(*title, "tool")) return *title;
  if (meta) return tool_alias(*meta, true).value_or(*meta);
  if (variant) return tool_alias(*variant, false).value_or(*variant);
  // The wording matters to `canonical_tool_kind`: a query of pdf gives the name Search tools:
  // "pdf", whose lower-case prefix "search tools" then yields the kind "search_tool".
  if (auto query = types::tool_raw_input_query(call)) return "Search tools: \"" + *query + "\"";
  return name;
}

}  // namespace

// The tests run in order and the first match wins, so "srv__web_fetch" becomes "web_fetch" and not
// "use_tool". Matching ignores case, but a kind that matches nothing comes back trimmed in its own
// case, and an empty one stays empty for the caller to fill.
std::string canonical_tool_kind(std::string_view kind, std::string_view name) {
  const auto k = text::ascii_lower(text::trim_unicode(kind));
  const auto n = text::ascii_lower(text::trim_unicode(name));
  if (k == "fetch" || n.starts_with("fetch:") || contains(n, "web_fetch")) return "web_fetch";
  if (k == "search" || n.starts_with("web search") || contains(n, "web_search"))
    return "web_search";
  if (k == "search_tool" || n == "search_tool" ||
      (text::char_count(n) > 11 && n.starts_with("search tools")))
    return "search_tool";
  if (k == "use_tool" || n == "use_tool" || contains(n, "__")) return "use_tool";
  return std::string(text::trim_unicode(kind));
}

// The name is settled before the kind because the kind may be derived from it. A kind that is
// neither empty nor "other" is kept as given, so "fetch" is not rewritten to "web_fetch" here.
std::pair<std::string, std::string> resolve_tool_kind_and_name(const Json& call,
                                                               std::string_view title,
                                                               std::string_view kind_in) {
  std::string name(text::trim_unicode(title));
  std::string kind(text::trim_unicode(kind_in));
  if (name.empty() || text::iequals_ascii(name, "tool")) name = decide_name(call, std::move(name));
  if (kind.empty() || text::iequals_ascii(kind, "other")) {
    kind = canonical_tool_kind(kind, name);
    // Only a kind that came in empty can still be empty; "other" without a matching name stays
    // "other". A call titled "Edit a.txt" with no kind, no metadata name and the variant
    // "StrReplace" ends up with the kind "strreplace".
    if (kind.empty()) {
      auto hint = types::tool_meta_value(call, "name");
      if (!hint) hint = usable_string(at_pointer(call, "/rawInput/variant"));
      // The alias is looked up before lower-casing, since lower-casing alone would turn "UseTool"
      // into "usetool" and miss the "use_tool" spelling.
      if (hint) kind = tool_alias(*hint, true).value_or(text::ascii_lower(*hint));
      if (kind.empty()) kind = "tool";
    }
  }
  if (name.empty()) name = kind == "tool" ? std::string("tool") : underscores_to_spaces(kind);
  return {kind, name};
}

// White space is only remembered, and a single space is written once a further visible character
// turns up. That drops leading and trailing runs: "  a \n b " becomes "a b". The cap counts
// decoded characters, not bytes, so a multi-byte character is never split.
std::string squash_whitespace(std::string_view input, std::size_t max_chars) {
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  for (std::size_t i = 0, len = 0; i < input.size(); i += len) {
    char32_t cp = text::decode_utf8_at(input, i, len);
    if (text::is_unicode_space(cp)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      // The joining space counts towards the cap too; without this test it could push the result
      // one character past `max_chars`.
      if (chars == max_chars) break;
      out.push_back(' ');
      ++chars;
      pending_space = false;
    }
    if (chars == max_chars) break;
    out.append(input.substr(i, len));
    ++chars;
  }
  return out;
}

// A telling name wins. "tool", "web_fetch" and "web_search" say too little, so `detail2`, then
// `detail1`, then the kind stand in for them: "web_search" without details and with that same kind
// reads "web search". Only the name is squashed and cut to `kHeadlineChars`; a detail is returned
// unchanged.
std::string tool_headline(std::string_view name, std::string_view fallback_kind,
                          std::optional<std::string_view> detail1,
                          std::optional<std::string_view> detail2) {
  auto t = text::trim_unicode(name);
  if (!t.empty() && !text::iequals_ascii(t, "tool") && t != "web_fetch" && t != "web_search")
    return squash_whitespace(t, kHeadlineChars);
  if (detail2 && !detail2->empty()) return std::string(*detail2);
  if (detail1 && !detail1->empty()) return std::string(*detail1);
  auto f = text::trim_unicode(fallback_kind);
  if (!f.empty() && !text::iequals_ascii(f, "tool")) return underscores_to_spaces(std::string(f));
  return t.empty() ? std::string("tool") : std::string(t);
}

namespace {

// The first pointer that hits decides, even when its value is empty or not a string. An empty
// "new_string", as in a pure deletion, therefore gives none and does not fall through to
// "contents".
std::optional<std::string> edit_text(const Json& call,
                                     std::initializer_list<std::string_view> pointers) {
  for (auto pointer : pointers) {
    const Json* hit = at_pointer(call, pointer);
    if (!hit) continue;
    if (hit->is_string() && !hit->get_ref<const std::string&>().empty())
      return text::truncate_chars(hit->get_ref<const std::string&>(), kMaxEditTextChars);
    return std::nullopt;
  }
  return std::nullopt;
}

using vorrel::core::text::blank;

}  // namespace

std::pair<std::optional<std::string>, std::optional<std::string>> edit_texts(const Json& call) {
  auto before = edit_text(call, {"/rawInput/old_string", "/rawInput/oldString", "/rawInput/old_str",
                                 "/rawInput/previous", "/rawInput/before"});
  auto after = edit_text(call, {"/rawInput/new_string", "/rawInput/newString", "/rawInput/new_str",
                                "/rawInput/contents", "/rawInput/content", "/rawInput/new_contents",
                                "/rawInput/after"});
  // One side is enough, so an edit with only a new text returns none for the old one and the
  // content list is not consulted.
  if (before || after) return {std::move(before), std::move(after)};
  // An agent that reports the edit as the call's content: its first diff (a new file has no
  // old text).
  const Json* content = at_pointer(call, "/content");
  if (!content || !content->is_array()) return {};
  // The object test has to come first because `value` throws on other JSON types. An item without
  // "type" compares as null and is passed over, and diffs after the first are not reported.
  for (const auto& item : *content)
    if (item.is_object() && item.value("type", Json()) == "diff")
      return {edit_text(item, {"/oldText"}), edit_text(item, {"/newText"})};
  return {};
}

// Joins the readable pieces of the content list with newlines. None is returned when the list is
// missing, empty or yields nothing but white space.
std::optional<std::string> tool_content_text(const Json& call) {
  const Json* content = call.is_object() ? at_pointer(call, "/content") : nullptr;
  if (!content || !content->is_array() || content->empty()) return std::nullopt;
  std::string out;
  std::size_t chars = 0;
  // `chars` is kept in step with `out`, separators included, so the loop can test the limit
  // without recounting the whole text after each piece.
  auto append = [&](const std::string& piece) {
    if (!out.empty()) {
      out.push_back('\n');
      ++chars;
    }
    out.append(piece);
    chars += text::char_count(piece);
  };
  for (const auto& item : *content) {
    if (item.is_string()) {
      if (!blank(item.get_ref<const std::string&>())) append(item.get<std::string>());
      continue;
    }
    if (!item.is_object()) continue;
    // A diff adds just a "--- path" line; its old and new texts are what `edit_texts` reads.
    if (auto type = item.find("type"); type != item.end() && *type == "diff") {
      if (auto path = item.find("path");
          path != item.end() && path->is_string() && !path->get_ref<const std::string&>().empty())
        append("--- " + path->get<std::string>());
      continue;
    }
    const Json* inner = at_pointer(item, "/content/text");
    const Json* own = at_pointer(item, "/text");
    const Json* piece =
        inner && inner->is_string() ? inner : (own && own->is_string() ? own : nullptr);
    if (piece && !blank(piece->get_ref<const std::string&>())) append(piece->get<std::string>());
    // Stopping here merely saves work on long lists. The truncation at the end is what enforces
    // the limit, as a single piece may overshoot it.
    if (chars >= kMaxContentTextChars) break;
  }
  // Trailing white space goes; then the character cap.
  std::size_t keep = 0;
  // `keep` ends up just past the last visible character, so "ab \n" keeps 2 bytes and text made of
  // white space keeps 0.
  for (std::size_t i = 0, len = 0; i < out.size(); i += len)
    if (!text::is_unicode_space(text::decode_utf8_at(out, i, len))) keep = i + len;
  std::string_view trimmed(out.data(), keep);
  if (trimmed.empty()) return std::nullopt;
  return text::truncate_chars(trimmed, kMaxContentTextChars);
}

// Works by exclusion: shells, file readers and writers, searches, subagents and calls carrying a
// command are refused, and whatever remains counts as capable, such as "image_gen". Their output
// often mentions image paths they did not produce, which `completed_tool_media` would otherwise
// pick up from text or location.
bool is_media_capable_tool(std::string_view recorded_tool_name, std::string_view kind,
                           std::string_view name, const Json& call) {
  const auto a = text::ascii_lower(recorded_tool_name);
  const auto b = text::ascii_lower(kind);
  const auto c = text::ascii_lower(name);
  auto starts_any = [](const std::string& s, std::initializer_list<std::string_view> prefixes) {
    for (auto p : prefixes)
      if (s.starts_with(p)) return true;
    return false;
  };
  auto contains_any = [](const std::string& s, std::initializer_list<std::string_view> words) {
    for (auto w : words)
      if (contains(s, w)) return true;
    return false;
  };
  if (contains_any(b, {"execute", "terminal", "shell"}) || contains_any(a, {"terminal", "shell"}) ||
      contains_any(c, {"execute", "run command"}))
    return false;
  // These are prefix tests, so "read_file" is refused while a name with "read" further in is not.
  if (starts_any(a, {"read", "list", "grep", "search", "write", "markdown", "todo"})) return false;
  if (starts_any(b, {"read", "list", "grep", "search", "write", "markdown"})) return false;
  if (contains_any(a, {"command_or_subagent", "kill_command"}) || contains(b, "subagent"))
    return false;
  const Json* command = at_pointer(call, "/rawInput/command");
  if (!command) command = at_pointer(call, "/raw_input/command");
  return !usable_string(command);
}

namespace {

// Each item's "/content/text", or its own "text" when that has no hit.
const Json* content_item_text(const Json& item) {
  const Json* t = at_pointer(item, "/content/text");
  return t ? t : at_pointer(item, "/text");
}

// `judge` turns a string into a reference or none. A missing, non-string or rejected value moves
// on to the next pointer, so the result is the first accepted one, not the first present one.
template <class F>
std::optional<std::string> first_of_strings(const Json& call,
                                            std::initializer_list<std::string_view> pointers,
                                            F&& judge) {
  for (auto pointer : pointers) {
    const Json* hit = at_pointer(call, pointer);
    if (hit && hit->is_string())
      if (auto ref = judge(hit->get_ref<const std::string&>())) return ref;
  }
  return std::nullopt;
}

}  // namespace

// An explicit path wins over JSON embedded in the content texts, and the thumbnail and image
// fields of the raw output come last.
std::optional<std::string> media_from_raw_output(const Json& call) {
  auto judge = [](std::string_view v) { return types::media_ref_from_output_path(v); };
  if (auto ref = first_of_strings(call, {"/rawOutput/path", "/toolCall/rawOutput/path"}, judge))
    return ref;
  if (const Json* content = at_pointer(call, "/content"); content && content->is_array()) {
    for (const auto& item : *content) {
      const Json* t = content_item_text(item);
      if (!t || !t->is_string()) continue;
      // Exceptions are switched off because content text is often plain prose; a failed parse then
      // gives a discarded value that is skipped.
      auto parsed = Json::parse(t->get_ref<const std::string&>(), nullptr, false);
      if (parsed.is_discarded() || !parsed.is_object()) continue;
      if (auto ref = first_of_strings(parsed, {"/path", "/thumbnail", "/thumbnailUrl", "/imageUrl"},
                                      judge))
        return ref;
    }
  }
  return first_of_strings(
      call,
      {"/rawOutput/thumbnail", "/rawOutput/thumbnailUrl", "/rawOutput/imageUrl",
       "/rawOutput/structuredContent/thumbnail", "/rawOutput/structuredContent/thumbnailUrl"},
      judge);
}

// Unlike `media_from_raw_output`, this searches inside running text. When "/rawOutput/output" is
// an object it is skipped as a non-string and its "text" member gets its turn.
std::optional<std::string> media_from_output_text(const Json& call) {
  auto judge = [](std::string_view v) { return types::media_ref_from_output_text(v); };
  if (auto ref = first_of_strings(
          call,
          {"/rawOutput/output/OkayOutput", "/rawOutput/output", "/rawOutput/output/text",
           "/toolCall/rawOutput/output/OkayOutput", "/toolCall/rawOutput/output"},
          judge))
    return ref;
  if (const Json* content = at_pointer(call, "/content"); content && content->is_array()) {
    for (const auto& item : *content) {
      const Json* t = content_item_text(item);
      if (t && t->is_string())
        if (auto ref = judge(t->get_ref<const std::string&>())) return ref;
    }
  }
  return std::nullopt;
}

// Raw output is honoured for every tool, while text and location need a capable one. A "read" call
// whose raw output names an existing image inside the project still yields it, but a path merely
// mentioned in its text does not.
std::optional<std::string> completed_tool_media(const Json& call,
                                                std::string_view recorded_tool_name,
                                                std::string_view kind, std::string_view name,
                                                std::string_view status,
                                                std::optional<std::string_view> project_path) {
  if (status != "completed") return std::nullopt;
  const bool capable = is_media_capable_tool(recorded_tool_name, kind, name, call);
  const auto raw = media_from_raw_output(call);
  // Text is scanned only if the raw output named no candidate at all. A raw candidate that is
  // refused later does not bring the scan back; a capable tool then goes on to the call's
  // location.
  if (capable && !raw)
    if (auto ref = media_from_output_text(call))
      if (auto accepted = types::accept_media_reference(*ref, project_path)) return accepted;
  if (raw)
    if (auto accepted = types::accept_media_reference(*raw, project_path)) return accepted;
  if (capable) {
    auto location = types::tool_call_target(call).location;
    if (location && !location->empty())
      return types::accept_media_reference(*location, project_path);
  }
  return std::nullopt;
}

}  // namespace vorrel::session_manager::events
