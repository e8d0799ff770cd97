/*
 * Labels tool calls and reads their targets out of JSON reports. `remember` condenses a report
 * into one identity per call id, and `resolve` later uses it to fill in a title or kind that a
 * report lacks. The readers find values through `at_pointer`, and those that want clean text pass
 * the hit on to `usable_string`. `tool_call_target` runs two separate searches, which try fixed
 * pointers first and then look through written-out JSON for an editor hand-off.
 * `SessionToolIdentities` takes no lock itself, while `ToolIdentityMap` holds its mutex around
 * each use of its tables.
 */
#include "session_manager/registry/tool_identity.hpp"

#include <array>
#include <charconv>

#include "core/text.hpp"

namespace vorrel::session_manager::types {

namespace text = core::text;

// Walks one token per round and returns a pointer into `value`, so the result is good only while
// that document lives unchanged. The empty pointer means the whole document, and any other must
// start with a slash.
const Json* at_pointer(const Json& value, std::string_view pointer) {
  const Json* at = &value;
  if (pointer.empty()) return at;
  if (pointer.front() != '/') return nullptr;
  std::size_t pos = 1;
  while (true) {
    const auto end = std::min(pointer.find('/', pos), pointer.size());
    std::string token;
    for (std::size_t i = pos; i < end; ++i) {
      // Escapes are decoded in a single pass, so "zentari~1tool" gives the key "zentari/tool" and
      // "~01" gives "~1", not a slash. A tilde before any other character stays as it is.
      if (pointer[i] == '~' && i + 1 < end && (pointer[i + 1] == '0' || pointer[i + 1] == '1')) {
        token.push_back(pointer[i + 1] == '0' ? '~' : '/');
        ++i;
      } else {
        token.push_back(pointer[i]);
      }
    }
    if (at->is_object()) {
      auto it = at->find(token);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array()) {
      std::size_t index = 0;
      const char* first = token.data();
      const char* last = token.data() + token.size();
      // An index must be plain decimal: "0" and "12" pass, "01" is refused here, and "-", "1x" or
      // a number too large for the type fails the check after the parse.
      if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
      auto [ptr, ec] = std::from_chars(first, last, index);
      if (ec != std::errc{} || ptr != last || index >= at->size()) return nullptr;
      at = &(*at)[index];
    } else {
      return nullptr;
    }
    // The end is tested after the lookup, so "/a/" still looks up an empty key inside "a" instead
    // of stopping at "a".
    if (end >= pointer.size()) return at;
    pos = end + 1;
  }
}

// Takes null so that a missed lookup can be passed straight in. The trimmed view points into the
// JSON string and is copied before it leaves.
std::optional<std::string> usable_string(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  auto trimmed = text::trim_unicode(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> tool_meta_value(const Json& report, std::string_view key) {
  // The second pointer is tried only when the first has no hit. If the first is there but is no
  // object, or lacks the key, the answer is none and "/_meta/tool" is not read.
  const Json* meta = at_pointer(report, "/_meta/zentari~1tool");
  if (!meta) meta = at_pointer(report, "/_meta/tool");
  if (!meta || !meta->is_object()) return std::nullopt;
  auto it = meta->find(std::string(key));
  if (it == meta->end()) return std::nullopt;
  return usable_string(&*it);
}

std::optional<std::string> tool_input_preview(const Json& report) {
  if (!report.is_object() || report.empty()) return std::nullopt;
  // A JSON null under "rawInput" is still a hit, so it gives no preview and "raw_input" is not
  // tried.
  const Json* input = at_pointer(report, "/rawInput");
  if (!input) input = at_pointer(report, "/raw_input");
  if (!input) return std::nullopt;
  auto accept = [](const Json* v) -> std::optional<std::string> {
    auto s = usable_string(v);
    if (!s || *s == "null") return std::nullopt;
    return s;
  };
  if (input->is_string()) return accept(input);
  if (!input->is_object()) return std::nullopt;
  // The order is the priority: {"command": "ls", "path": "/tmp"} previews as "/tmp". A blank,
  // non-string or "null" value passes the turn to the next key.
  static constexpr std::array<std::string_view, 11> kKeys{
      "target_file", "target_directory", "file_path", "path",  "folder",
      "dir",         "command",          "cmd",       "query", "url",
      "description"};
  for (auto key : kKeys) {
    auto it = input->find(std::string(key));
    if (it == input->end()) continue;
    if (auto s = accept(&*it)) return s;
  }
  return std::nullopt;
}

namespace {

// "toolName" decides when present (a non-blank string, or else the metadata name); "tool_name"
// only when "toolName" is absent.
std::string recorded_tool_name(const Json& report) {
  if (report.is_object()) {
    for (const char* key : {"toolName", "tool_name"}) {
      auto it = report.find(key);
      if (it == report.end()) continue;
      if (auto name = usable_string(&*it)) return *name;
      break;
    }
  }
  return tool_meta_value(report, "name").value_or("");
}

// Tells a real label from a filler: blank text and the bare word "tool" in any ASCII case, such as
// " Tool ", do not count.
bool meaningful(std::string_view value) {
  auto t = text::trim_unicode(value);
  return !t.empty() && !text::iequals_ascii(t, "tool");
}

}  // namespace

// Stores what one report says about a call. Nothing is merged with the earlier record: a title
// that this report leaves out is empty in the new one.
void SessionToolIdentities::remember(std::string_view tool_call_id, std::string_view title,
                                     std::string_view kind, const Json& report) {
  if (tool_call_id.empty()) return;
  ToolIdentity identity{.tool_name = recorded_tool_name(report),
                        .title = std::string(text::trim_unicode(title)),
                        .kind = std::string(text::trim_unicode(kind)),
                        .input_preview = tool_input_preview(report)};
  // A report that names nothing, such as a bare status update, must not wipe the record of an
  // earlier one. The title "tool" does count as content here, although `resolve` will not pick it
  // as a label.
  if (identity.tool_name.empty() && identity.title.empty() && identity.kind.empty() &&
      !identity.input_preview)
    return;
  // A full table still updates the calls it knows. New ids are dropped, and `resolve` then gives
  // their labels back as they came.
  auto it = calls_.find(std::string(tool_call_id));
  if (it != calls_.end()) {
    it->second = std::move(identity);
  } else if (calls_.size() < kMaxToolIdentitiesPerSession) {
    calls_.emplace(std::string(tool_call_id), std::move(identity));
  }
}

// Labels a report without changing the table. For an unknown or empty id the given title and kind
// come back untrimmed, with no tool name or preview.
ToolIdentity SessionToolIdentities::resolve(std::string_view tool_call_id, std::string_view title,
                                            std::string_view kind) const {
  ToolIdentity unchanged{.title = std::string(title), .kind = std::string(kind)};
  if (tool_call_id.empty()) return unchanged;
  auto r = calls_.find(std::string(tool_call_id));
  if (r == calls_.end()) return unchanged;
  const ToolIdentity& record = r->second;
  // The report's own label wins, then the recorded one, then the tool name. With the title "tool",
  // no recorded title and the tool name "Bash", the title becomes "Bash". If all three fail, the
  // report's own text stays.
  auto pick = [&](std::string_view own, const std::string& recorded) {
    if (meaningful(own)) return std::string(own);
    if (meaningful(recorded)) return recorded;
    if (!record.tool_name.empty()) return record.tool_name;
    return std::string(own);
  };
  return ToolIdentity{.tool_name = record.tool_name,
                      .title = pick(title, record.title),
                      .kind = pick(kind, record.kind),
                      .input_preview = record.input_preview};
}

void ToolIdentityMap::remember(std::string_view session_id, std::string_view tool_call_id,
                               std::string_view title, std::string_view kind, const Json& report) {
  std::lock_guard lock(mutex_);
  // The session's table is made on first use, even when the report itself turns out to hold
  // nothing worth storing.
  sessions_[std::string(session_id)].remember(tool_call_id, title, kind, report);
}

ToolIdentity ToolIdentityMap::resolve(std::string_view session_id, std::string_view tool_call_id,
                                      std::string_view title, std::string_view kind) const {
  if (session_id.empty())
    return ToolIdentity{.title = std::string(title), .kind = std::string(kind)};
  std::lock_guard lock(mutex_);
  // Looks up with `find`, so asking about an unknown session adds no table for it.
  auto s = sessions_.find(std::string(session_id));
  if (s == sessions_.end())
    return ToolIdentity{.title = std::string(title), .kind = std::string(kind)};
  return s->second.resolve(tool_call_id, title, kind);
}

std::optional<std::string> tool_raw_input_query(const Json& report) {
  return usable_string(at_pointer(report, "/rawInput/query"));
}

namespace {

// The characters that end a URL inside prose, quoted JSON or a Markdown link. Full stops, colons
// and semicolons are not among them because they also occur within URLs; `find_url_with_word`
// strips them from the end.
bool url_delimiter(char c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\f':
    case '\r':
    case ' ':
    case '"':
    case '\'':
    case ')':
    case ',':
    case '<':
    case '>':
    case ']':
    case '}':
      return true;
    default:
      return false;
  }
}

// The text of a value for the scans: a string itself, anything else as compact JSON.
std::string scan_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // Without the replace handler, `dump` would throw on invalid UTF-8 in a report.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<std::string> url_after(std::string_view text, std::string_view marker,
                                     std::string_view word) {
  // The search starts at the first marker, so URLs before it are passed over.
  auto pos = text.find(marker);
  if (pos == std::string_view::npos) return std::nullopt;
  return find_url_with_word(text.substr(pos), word);
}

// A "browserHandoff" without a matching URL falls through to the next test, but an "editorUrl"
// without one ends the search, so the looser domain scan is not run.
std::optional<std::string> location_from_text(std::string_view text, const EditorService& editor) {
  if (text.find("browserHandoff") != std::string_view::npos)
    if (auto url = url_after(text, "browserHandoff", editor.name)) return url;
  if (text.find("editorUrl") != std::string_view::npos) {
    if (auto url = url_after(text, "editorUrl", editor.name)) return url;
    return std::nullopt;
  }
  auto url = find_url_with_word(text, editor.domain);
  if (url && (url->find("/editor") != std::string::npos ||
              url->find("dockviewLayout") != std::string::npos ||
              url->find("editor-boot-token") != std::string::npos))
    return url;
  return std::nullopt;
}

std::optional<std::string> target_location(const Json& report, const EditorService& editor) {
  static constexpr std::array<std::string_view, 17> kPointers{
      "/locations/0/path",
      "/rawInput/path",
      "/rawInput/file_path",
      "/rawInput/filePath",
      "/rawInput/target_file",
      "/rawInput/targetFile",
      "/rawInput/url",
      "/rawInput/uri",
      "/rawInput/href",
      "/rawOutput/browserHandoff/url",
      "/rawOutput/structuredContent/browserHandoff/url",
      "/rawOutput/content/browserHandoff/url",
      "/rawOutput/editorUrl",
      "/rawOutput/structuredContent/editorUrl",
      "/rawOutput/liveProject/url",
      "/content/browserHandoff/url",
      "/content/editorUrl"};
  // The first pointer that exists decides. A string is returned as it is, even when empty; any
  // other type ends this list and leaves the text scan below. With a number in "/rawInput/path",
  // "/rawInput/url" is not read.
  for (auto pointer : kPointers) {
    const Json* hit = at_pointer(report, pointer);
    if (!hit) continue;
    if (hit->is_string()) return hit->get<std::string>();
    break;
  }
  for (auto pointer :
       {"/rawOutput", "/rawOutput/content", "/rawOutput/text", "/content", "/content/text"}) {
    const Json* hit = at_pointer(report, pointer);
    if (!hit) continue;
    if (auto url = location_from_text(scan_text(*hit), editor)) return url;
  }
  return std::nullopt;
}

// The first pointer of the list that exists decides: a string gives its first `max` characters,
// anything else gives nothing from this list.
std::optional<std::string> first_string_cut(const Json& report,
                                            std::initializer_list<std::string_view> pointers,
                                            std::size_t max) {
  // An empty string is a hit too and comes back as an empty value, which ends the search in
  // `target_detail`.
  for (auto pointer : pointers) {
    const Json* hit = at_pointer(report, pointer);
    if (!hit) continue;
    if (hit->is_string()) return text::truncate_chars(hit->get_ref<const std::string&>(), max);
    return std::nullopt;
  }
  return std::nullopt;
}

bool has_handoff_key(const Json* value) {
  return value && value->is_object() &&
         (value->contains("browserHandoff") || value->contains("editorUrl") ||
          value->contains("liveProject"));
}

// Tries a command, then a query or description, then the hand-off JSON. A non-string command
// closes only its own list, so the query list still gets its turn.
std::optional<std::string> target_detail(const Json& report, const EditorService& editor) {
  if (auto d =
          first_string_cut(report, {"/rawInput/command", "/rawInput/cmd"}, kMaxTargetDetailChars))
    return d;
  if (auto d = first_string_cut(report,
                                {"/rawInput/query", "/rawInput/pattern", "/rawInput/search",
                                 "/rawInput/q", "/rawInput/description"},
                                kMaxTargetDetailChars))
    return d;
  // The candidates go from the narrowest object to the widest, and null slots are skipped. The
  // first needs no key check, being the hand-off itself.
  std::array<const Json*, 3> candidates{at_pointer(report, "/rawOutput/browserHandoff"), nullptr,
                                        nullptr};
  if (const Json* sc = at_pointer(report, "/rawOutput/structuredContent"); has_handoff_key(sc))
    candidates[1] = sc;
  if (const Json* raw = at_pointer(report, "/rawOutput"); has_handoff_key(raw)) candidates[2] = raw;
  for (const Json* candidate : candidates) {
    if (!candidate) continue;
    auto written = candidate->dump(-1, ' ', false, Json::error_handler_t::replace);
    // Having "liveProject" alone is not enough: {"liveProject": {"url": "x"}} is skipped because
    // its text holds neither the service name nor either hand-off key.
    if (written.find(editor.name) != std::string::npos ||
        written.find("browserHandoff") != std::string::npos ||
        written.find("editorUrl") != std::string::npos)
      return text::truncate_chars(written, kMaxHandoffDetailChars);
  }
  return std::nullopt;
}

}  // namespace

ToolCallTarget tool_call_target(const Json& report, const EditorService& editor) {
  return ToolCallTarget{.detail = target_detail(report, editor),
                        .location = target_location(report, editor)};
}

std::optional<std::string> find_url_with_word(std::string_view text, std::string_view word) {
  constexpr std::size_t kMinRemaining = 9;
  if (text.size() < kMinRemaining) return std::nullopt;
  std::size_t i = 0;
  while (i + kMinRemaining <= text.size()) {
    auto rest = text.substr(i);
    if (!rest.starts_with("https://") && !rest.starts_with("http://")) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !url_delimiter(text[end])) ++end;
    std::size_t stop = end;
    while (stop > i && (text[stop - 1] == '.' || text[stop - 1] == ':' || text[stop - 1] == ';'))
      --stop;
    auto url = text.substr(i, stop - i);
    // Only the URL is lower-cased, so `word` must already be in lower case to match. The URL is
    // returned in its original case.
    if (text::ascii_lower(url).find(word) != std::string::npos) return std::string(url);
    // Goes on after the whole rejected URL, so an address nested in its query string is not tried
    // on its own.
    i = end > i ? end : i + 1;
  }
  return std::nullopt;
}

}  // namespace vorrel::session_manager::types
