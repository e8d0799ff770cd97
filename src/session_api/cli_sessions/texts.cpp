/*
 * Small helpers that turn folder names, transcript lines and paths into comparable or displayable
 * text. For a transcript line, the content is first flattened to plain text and then tested for
 * being the user's own prompt, with the whole line at hand because its metadata can mark it as
 * injected. Paths are compared through a normalized key that is never used to open anything here.
 * The helpers keep no state, and unexpected JSON shapes give an empty result.
 */
#include "session_api/cli_sessions/texts.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "store/data_root.hpp"

namespace vorrel::cli_sessions {

namespace fs = std::filesystem;

namespace {

// The member `b` of the object `a` in `v`, or null. The pointer leads into `v` and is valid only
// as long as `v` is unchanged.
const core::json::Json* at_pointer(const core::json::Json& v, std::string_view a,
                                   std::string_view b) {
  auto outer = v.find(a);
  if (outer == v.end() || !outer->is_object()) return nullptr;
  auto inner = outer->find(b);
  return inner == outer->end() ? nullptr : &*inner;
}

}  // namespace

std::string percent_decode_dir_name(std::string_view name) {
  return core::text::lossy_utf8(core::text::percent_decode(name));
}

// ["a", {"text": "b"}, {"type": "image"}] gives "a\nb": pieces without text are left out and add
// no newline.
std::string content_text(const core::json::Json& c) {
  if (c.is_string()) return c.get<std::string>();
  if (c.is_object()) {
    auto t = c.find("text");
    return t != c.end() && t->is_string() ? t->get<std::string>() : std::string();
  }
  if (!c.is_array()) return {};
  std::string out;
  // A flag rather than a test for empty `out`, so that an empty first piece still gets its
  // separator.
  bool first = true;
  for (const auto& e : c) {
    const core::json::Json* piece = nullptr;
    if (e.is_string()) {
      piece = &e;
    } else if (e.is_object()) {
      auto t = e.find("text");
      if (t != e.end() && t->is_string()) piece = &*t;
    }
    if (!piece) continue;
    if (!first) out.push_back('\n');
    out += piece->get<std::string>();
    first = false;
  }
  return out;
}

std::optional<std::string> user_prompt_text(const core::json::Json& line, std::string_view text) {
  std::string t(core::text::trim_unicode(text));
  if (t.empty()) return std::nullopt;
  // Must come before the marker checks below: a tagged query is the user's own even when reminders
  // surround it. An empty or unclosed tag falls through to them. 12 is the length of the opening
  // tag.
  if (auto open = t.find("<user_query>"); open != std::string::npos) {
    std::string_view rest = std::string_view(t).substr(open + 12);
    if (auto close = rest.find("</user_query>"); close != std::string_view::npos) {
      std::string inner(core::text::trim_unicode(rest.substr(0, close)));
      if (!inner.empty()) return inner;
    }
  }
  if (t.find("<system-reminder>") != std::string::npos ||
      t.find("<user_info>") != std::string::npos)
    return std::nullopt;
  // The places are tried in order and the first that exists decides, even if its value is no
  // string; such a reason does not exclude the line.
  const core::json::Json* reason = nullptr;
  if (line.is_object()) {
    for (const char* k : {"synthetic_reason", "syntheticReason"})
      if (!reason)
        if (auto it = line.find(k); it != line.end()) reason = &*it;
    if (!reason) reason = at_pointer(line, "_meta", "synthetic_reason");
    if (!reason) reason = at_pointer(line, "metadata", "synthetic_reason");
  }
  if (reason && reason->is_string()) {
    auto r = core::text::ascii_lower(core::text::trim_unicode(reason->get<std::string>()));
    if (r == "system_reminder" || r == "user_instructions" || r == "project_instructions" ||
        r.find("reminder") != std::string::npos || r.find("instruction") != std::string::npos)
      return std::nullopt;
  }
  return t;
}

// A `type` that is present settles the matter: {"type": "tool", "role": "user"} has no role here.
std::optional<std::string> line_role(const core::json::Json& line) {
  if (!line.is_object()) return std::nullopt;
  auto it = line.find("type");
  if (it == line.end()) it = line.find("role");
  if (it == line.end() || !it->is_string()) return std::nullopt;
  auto role = it->get<std::string>();
  if (role != "user" && role != "assistant") return std::nullopt;
  return role;
}

// "C:\Work\" becomes "c:/work". Backslashes have to be replaced before trailing slashes are
// removed, and a lone "/" is kept as the root.
std::string path_key(std::string_view path) {
  std::string key = core::text::ascii_lower(core::text::trim_unicode(path));
  std::replace(key.begin(), key.end(), '\\', '/');
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

// Two blank paths do not match, so an unknown working directory never equals another unknown one.
bool same_workspace(std::string_view a, std::string_view b) {
  auto ka = path_key(a);
  return !ka.empty() && ka == path_key(b);
}

bool is_dir(const fs::path& p) {
  // Taking the error code selects the overload that does not throw; the code itself is ignored, as
  // the result is then false.
  std::error_code ec;
  return fs::is_directory(p, ec);
}

}  // namespace vorrel::cli_sessions
