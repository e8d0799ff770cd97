/*
 * Turns a permission decision into the option id that answers the agent, and derives the preview
 * text and scope key of a permission request. pick_permission_option is the outer step:
 * pick_option makes a first choice, then the result is corrected so that a one-time allow does not
 * become a standing grant and a deny does not become a grant. The choice rests on
 * find_option_by_alias and on tokens compared without case, "_" or "-". The functions keep no
 * state between calls; they only read the JSON they are given.
 */
#include "session_manager/registry/permission_options.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"
#include "session_manager/registry/tool_identity.hpp"

namespace vorrel::session_manager::events {

namespace text = core::text;
using types::at_pointer;
using types::usable_string;

// The first key present decides, even when its value is unusable: {"optionId": 7, "id": "x"} gives
// nothing and "id" is not tried.
std::optional<std::string> option_id(const Json& option) {
  if (!option.is_object()) return std::nullopt;
  for (const char* key : {"optionId", "option_id", "id"}) {
    auto it = option.find(key);
    if (it == option.end()) continue;
    if (it->is_string()) return it->get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

// " Allow_Once " and "allow-once" both become "allowonce". Input made only of spaces and
// separators becomes empty, which find_option_by_alias takes as no alias at all.
std::string normalize_option_token(std::string_view value) {
  std::string out;
  for (char c : text::ascii_lower(text::trim_unicode(value)))
    if (c != '_' && c != '-') out.push_back(c);
  return out;
}

namespace {

std::string replace_all(std::string s, char from, char to) {
  for (auto& c : s)
    if (c == from) c = to;
  return s;
}

// Lower-casing of ASCII and the Latin-1 capitals (the labels agents send); other characters stay.
std::string lower_text(std::string_view s) {
  std::string out;
  // decode_utf8_at sets len to the bytes it consumed, and the loop steps by that amount.
  for (std::size_t i = 0, len = 0; i < s.size(); i += len) {
    char32_t cp = text::decode_utf8_at(s, i, len);
    if (cp >= U'A' && cp <= U'Z') {
      cp += 32;
    } else if ((cp >= 0xC0 && cp <= 0xDE && cp != 0xD7)) {
      // U+00D7 is the multiplication sign amid the capitals, so it is left out. À (U+00C0) becomes
      // à (U+00E0).
      cp += 32;
    }
    // Valid UTF-8 never encodes a character in one byte of 0x80 or above, so this byte was not
    // decodable. Appending cp would write something else in its place.
    if (len == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      out.push_back(s[i]);  // a stray byte stays as it came
      continue;
    }
    text::append_utf8(out, cp);
  }
  return out;
}

std::string option_label(const Json& option) {
  for (const char* key : {"name", "label"}) {
    auto it = option.find(key);
    if (it == option.end()) continue;
    // A "name" that is not a string gives an empty label; "label" is not consulted then.
    return it->is_string() ? it->get<std::string>() : std::string();
  }
  return {};
}

}  // namespace

// Three passes over the whole list, from exact to loose: kind, then id, then label text. A kind
// match on the last option therefore beats a label match on the first. The result is the agent's
// own spelling of the id.
std::optional<std::string> find_option_by_alias(const Json& options, std::string_view alias) {
  if (!options.is_array()) return std::nullopt;
  const auto a = normalize_option_token(alias);
  if (a.empty()) return std::nullopt;
  for (const auto& option : options) {
    if (!option.is_object()) continue;
    auto kind = option.find("kind");
    // A kind match ends the search even if that option has no usable id; the result is then empty
    // and the later passes do not run.
    if (kind != option.end() && kind->is_string() && !kind->get_ref<const std::string&>().empty() &&
        normalize_option_token(kind->get_ref<const std::string&>()) == a)
      return option_id(option);
  }
  for (const auto& option : options)
    if (auto id = option_id(option); id && normalize_option_token(*id) == a) return id;
  const auto lowered = lower_text(alias);
  // For "allow_once" these cover "allow_once", "allow once" and "allow-once" inside a label. No
  // form can be empty, because an alias without any real character returned above; an empty form
  // would be found in every label.
  const std::array<std::string, 4> forms{lowered, replace_all(lowered, '_', ' '),
                                         replace_all(lowered, '_', '-'),
                                         replace_all(lowered, '-', ' ')};
  for (const auto& option : options) {
    if (!option.is_object()) continue;
    const auto label = lower_text(option_label(option));
    for (const auto& form : forms)
      if (label.find(form) != std::string::npos) return option_id(option);
  }
  return std::nullopt;
}

std::string pick_allow_once_option(const Json& options) {
  // Each alias goes through all three passes before the next is tried, so the broad "allow" counts
  // only when nothing matched the once forms. That last alias is the one that can hit a label such
  // as "Always allow".
  for (auto alias : {"allow_once", "allow-once", "allow"})
    if (auto id = find_option_by_alias(options, alias)) return *id;
  return "allow-once";
}

std::string pick_reject_option(const Json& options) {
  // The once forms come before the always forms, so where the agent offers both, a refusal covers
  // this request and is not made standing.
  for (auto alias :
       {"reject_once", "reject-once", "reject_always", "reject-always", "reject", "deny"})
    if (auto id = find_option_by_alias(options, alias)) return *id;
  return "reject-once";
}

namespace {

// An option that grants for good (or for the session): its kind, or its id, says "allow always".
bool is_always_option(const Json& option) {
  auto id = option_id(option);
  // Without an id there is nothing to send back, so such an option does not count even if its kind
  // fits. This is also why find_always_option gets an id from whatever it accepts.
  if (!id) return false;
  // The prefix test runs on the normalized kind, so "allow_always_session" counts as well as
  // "allow-always".
  if (option.is_object())
    if (auto k = option.find("kind");
        k != option.end() && k->is_string() &&
        normalize_option_token(k->get_ref<const std::string&>()).starts_with("allowalways"))
      return true;
  const auto lower = text::ascii_lower(*id);
  // Ids are compared with their separators kept: "Allow-Always-Command" counts by its prefix,
  // while the four shorter spellings must match in full.
  return (lower.size() > 12 &&
          (lower.starts_with("allow-always-") || lower.starts_with("allow_always_"))) ||
         lower == "always-allow" || lower == "always_allow" || lower == "allow-always" ||
         lower == "allow_always";
}

}  // namespace

std::optional<std::string> find_always_option(const Json& options) {
  if (!options.is_array() || options.empty()) return std::nullopt;
  for (const auto& option : options)
    if (is_always_option(option)) return option_id(option);
  return std::nullopt;
}

std::string always_option_for_tool(std::string_view tool) {
  // The first test that fits wins, so their order matters: a tool named "mcp_write" gets
  // "allow-always-mcp", not "allow-always", and "bash_edit" gets "allow-always-command". An empty
  // or unknown name falls through to "always-allow".
  const auto s = text::ascii_lower(text::trim_unicode(tool));
  auto has = [&](std::string_view w) { return s.find(w) != std::string::npos; };
  if (has("terminal") || has("bash") || has("shell") || s == "run_terminal_command" ||
      s == "run-terminal-command" || s == "execute")
    return "allow-always-command";
  if (has("web_fetch") || has("webfetch") || has("web-fetch") || s == "fetch")
    return "allow-always-domain";
  if (has("mcp") || s == "use_tool" || s == "use-tool") return "allow-always-mcp";
  if (has("write") || has("edit") || has("replace") || has("image") || s == "read_file" ||
      s == "read-file")
    return "allow-always";
  return "always-allow";
}

namespace {

bool is_once_decision(std::string_view decision) {
  return decision == "allow" || decision == "allow_once" || decision == "allow-once";
}

bool is_always_decision(std::string_view decision) {
  // A grant for the session is handled like a permanent one; both look for a standing option.
  return decision == "allow_always" || decision == "allow-always" || decision == "allow_session" ||
         decision == "allow_for_session";
}

}  // namespace

namespace {

// Expects a token from normalize_option_token. "alwaysallow" needs its own test because it does
// not begin with "allow"; testing for "allow" anywhere would also accept "disallow".
bool allow_token(std::string_view normalized) {
  return normalized.starts_with("allow") || normalized == "alwaysallow";
}

// An option that grants: its kind, or (without a kind) its id, says allow.
bool is_allow_option(const Json& option) {
  if (option.is_object())
    if (auto k = option.find("kind");
        k != option.end() && k->is_string() && !k->get_ref<const std::string&>().empty())
      return allow_token(normalize_option_token(k->get_ref<const std::string&>()));
  auto id = option_id(option);
  return id && allow_token(normalize_option_token(*id));
}

// The option that carries the id decides through its kind. An id that is not in the list, such as
// a fixed fallback, is judged by its own spelling.
bool names_allow_option(const std::string& id, const Json& options) {
  if (options.is_array())
    for (const auto& option : options)
      if (option_id(option) == id) return is_allow_option(option);
  return allow_token(normalize_option_token(id));
}

std::string pick_option(std::string_view decision, std::optional<std::string_view> chosen,
                        const Json& options, std::string_view tool_name);

}  // namespace

// The corrections work on the result of pick_option, so they cover every way it can arrive at an
// id. A chosen option is left alone for a one-time allow, but a deny is checked even against an
// explicit choice.
std::string pick_permission_option(std::string_view decision,
                                   std::optional<std::string_view> chosen, const Json& options,
                                   std::string_view tool_name) {
  auto picked = pick_option(decision, chosen, options, tool_name);
  if (is_once_decision(decision) && !chosen && options.is_array()) {
    // "Allow once" is never answered with a standing grant its label happens to name ("Always
    // allow" holds "allow"): only the options that grant no more than once are looked at.
    for (const auto& option : options) {
      // Finds the option the picked id belongs to and acts only if it is a standing grant. With
      // the single option {"id": "always-allow", "name": "Always allow"}, "allow" first picks
      // "always-allow" through the label; the filtered list is then empty and the answer is the
      // fallback "allow-once".
      if (option_id(option) != picked || !is_always_option(option)) continue;
      Json once = Json::array();
      for (const auto& o : options)
        if (!is_always_option(o)) once.push_back(o);
      return pick_allow_once_option(once);
    }
  }
  if (decision != "deny" || !names_allow_option(picked, options)) return picked;
  // A deny is never answered with an option that grants: only the non-granting options remain.
  Json refusals = Json::array();
  if (options.is_array())
    for (const auto& option : options)
      if (!is_allow_option(option)) refusals.push_back(option);
  picked = pick_reject_option(refusals);
  // The id is looked up in the filtered list, so an option of kind "reject_once" keeps its id
  // however that id is spelled.
  return names_allow_option(picked, refusals) ? std::string("reject-once") : picked;
}

namespace {

std::string pick_option(std::string_view decision, std::optional<std::string_view> chosen,
                        const Json& options, std::string_view tool_name) {
  // An explicit choice is weighed before the decision. Without a list it cannot be checked against
  // offers and takes the first branch below.
  const bool listed = options.is_array() && !options.empty();
  const std::string o = chosen ? std::string(text::trim_unicode(*chosen)) : std::string();
  if (!o.empty() && !listed) {
    const auto d = text::ascii_lower(text::trim_unicode(decision));
    if (d == "allow_always" || d == "allow-always" || d == "allow_for_session" ||
        d == "allow_session" || o == "always-allow" || o == "allow-always" || o == "allow_always") {
      // A standing grant is narrowed to the kind of tool. Chosen "allow_always" for "bash" becomes
      // "allow-always-command"; for a tool with no id of its own the result is the general
      // "always-allow", and the chosen spelling is kept.
      auto w = always_option_for_tool(tool_name);
      return w == "always-allow" ? o : w;
    }
    return o;
  }
  if (!o.empty()) {
    // Agents differ in word order, so "allow_always" also finds an option called "always-allow".
    // What is returned is the option's id, not the chosen text.
    const auto n = normalize_option_token(o);
    for (const auto& option : options) {
      auto id = option_id(option);
      if (!id) break;
      const auto nid = normalize_option_token(*id);
      if (*id == o || nid == n || (n == "allowalways" && nid == "alwaysallow") ||
          (n == "alwaysallow" && nid == "allowalways"))
        return *id;
    }
  }
  // A choice that matched none of the listed options has no further say for a known decision; the
  // decision alone picks from here.
  if (decision == "deny") return pick_reject_option(options);
  if (decision == "allow" || decision == "allow_once" || decision == "allow-once")
    return pick_allow_once_option(options);
  if (is_always_decision(decision)) {
    if (!listed) return always_option_for_tool(tool_name);
    // If the list holds no standing grant, the answer shrinks to a single allow instead of sending
    // an id the agent did not offer.
    if (auto id = find_always_option(options)) return *id;
    return pick_allow_once_option(options);
  }
  if (!o.empty()) return o;
  return pick_allow_once_option(options);
}

}  // namespace

std::string permission_command(const Json& request) {
  // The pointers are tried in order, raw input nested in the tool call first, and the first usable
  // string wins.
  for (auto pointer :
       {"/toolCall/rawInput/command", "/rawInput/command", "/toolCall/command", "/command"})
    if (auto s = usable_string(at_pointer(request, pointer))) return *s;
  return {};
}

std::string permission_path(const Json& request) {
  for (auto pointer : {"/toolCall/locations/0/path", "/toolCall/rawInput/path",
                       "/toolCall/rawInput/file_path", "/toolCall/path", "/locations/0/path",
                       "/rawInput/path", "/rawInput/file_path", "/path", "/file_path"}) {
    const Json* hit = at_pointer(request, pointer);
    // An empty or non-string value does not stop the search; the next pointer is tried.
    if (hit && hit->is_string() && !hit->get_ref<const std::string&>().empty())
      return hit->get<std::string>();
  }
  const Json* title = at_pointer(request, "/toolCall/title");
  if (!title) title = at_pointer(request, "/title");
  if (title && title->is_string()) {
    const auto& t = title->get_ref<const std::string&>();
    // The whole title is returned, not just the path inside it: "Edit src/a.cpp" comes back
    // unchanged. A title without a slash or backslash is not taken for a path.
    if (t.find('/') != std::string::npos || t.find('\\') != std::string::npos) return t;
  }
  return {};
}

namespace {

std::string raw_input_preview(const Json& request) {
  const Json* raw = at_pointer(request, "/toolCall/rawInput");
  // The later places are read only if the earlier ones are absent; an object found first is used
  // even if it holds none of the keys below.
  if (!raw) raw = at_pointer(request, "/rawInput");
  if (!raw) raw = at_pointer(request, "/raw_input");
  if (!raw) return {};
  if (raw->is_object()) {
    for (const char* key :
         {"command", "cmd", "target_file", "file_path", "path", "query", "url", "description"}) {
      auto it = raw->find(key);
      if (it == raw->end()) continue;
      // A key with an unusable value passes the turn to the next key, so the order of the list is
      // the order of preference.
      if (auto s = usable_string(&*it)) return *s;
    }
    return {};
  }
  return usable_string(raw).value_or("");
}

}  // namespace

std::string permission_preview(const Json& request, std::string_view title) {
  // From specific to general: command, path, other raw input, then the title. Each step runs only
  // while the preview is still empty.
  std::string preview = permission_command(request);
  if (preview.empty()) preview = permission_path(request);
  if (preview.empty()) preview = raw_input_preview(request);
  if (preview.empty()) {
    auto t = text::trim_unicode(title);
    // "Tool permission" is treated as a title that says nothing, so the preview stays empty.
    if (!t.empty() && t != "Tool permission") preview = std::string(t);
  }
  return text::truncate_chars(preview, kMaxPermissionPreviewChars);
}

// Builds the key as tool, colon, target. "bash" with "npm test" gives "bash:npm", "edit" with
// "src\\a//b.cpp" gives "edit:src/a/b.cpp", and a blank target gives "edit:*".
std::string permission_scope_key(std::string_view tool_name, std::string_view target) {
  auto t = text::trim_unicode(target);
  std::string normal;
  if (t.empty()) {
    normal = "*";
  } else if (t.find('/') != std::string_view::npos || t.find('\\') != std::string_view::npos) {
    for (char c : t) {
      if (c == '\\') c = '/';
      // Runs of separators collapse to one, after backslashes were turned round, so both spellings
      // of a path share a key.
      if (c == '/' && !normal.empty() && normal.back() == '/') continue;
      normal.push_back(c);
    }
  } else {
    std::size_t end = 0;
    // The target was trimmed, so the first character is not a space and the word kept is never
    // empty.
    for (std::size_t len = 0; end < t.size(); end += len)
      if (text::is_unicode_space(text::decode_utf8_at(t, end, len))) break;
    normal = std::string(t.substr(0, end));
  }
  return std::string(tool_name) + ":" + normal;
}

}  // namespace vorrel::session_manager::events
