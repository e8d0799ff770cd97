/*
 * Shapes the texts of a user message for two readers, the chat display and the agent, and finds
 * the images a prompt mentions. The display text keeps its chat references and is the source of
 * the reference list, while the agent's text loses each reference that parses. Mentions are
 * handled line by line, on views into the caller's text or a local copy of it. The functions share
 * no state and can be called in any order.
 */
#include "session_manager/turn/message_text.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/text.hpp"

namespace vorrel::session_manager::process {

namespace {

std::string_view trim(std::string_view s) {
  return core::text::trim_unicode(s);
}

// The views point into `text`, which must outlive them. There is one more line than there are line
// feeds, so an empty text gives one empty line and "a\n" gives "a" and an empty line.
std::vector<std::string_view> split_at_lf(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
}

// The key of a mention line: the trimmed text after "@", when there is one.
std::optional<std::string_view> mention_key(std::string_view line) {
  const std::string_view t = trim(line);
  if (t.empty() || t.front() != '@') return std::nullopt;
  const std::string_view key = trim(t.substr(1));
  if (key.empty()) return std::nullopt;
  return key;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += sep;
    out += parts[i];
  }
  return out;
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Takes the line feed of a "\r\n" pair along, so "a\r\nb\rc" becomes "a\nb\nc" without an
      // extra empty line.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

SendTexts prepare_send_texts(std::string_view text, const std::optional<std::string>& display) {
  using session_attach::kChatRefClose;
  using session_attach::kChatRefOpen;
  SendTexts out;
  const std::string_view agent = trim(text);
  if (display) out.display_text = normalize_line_ends(*display);
  // A missing or blank display text falls back to the trimmed agent text, so the references are
  // then collected from that.
  if (!display || trim(out.display_text).empty()) out.display_text = std::string(agent);

  // A view into the result's own string: display_text must not change while the loop below runs.
  const std::string_view shown = out.display_text;
  for (std::size_t pos = 0;;) {
    const std::size_t open = shown.find(kChatRefOpen, pos);
    if (open == std::string_view::npos) break;
    const std::size_t body = open + kChatRefOpen.size();
    const std::size_t close = shown.find(kChatRefClose, body);
    if (close == std::string_view::npos) break;
    if (auto ref = session_attach::parse_chat_reference(shown.substr(body, close - body))) {
      // The first reference to an id wins; a later one is dropped even if it asks for another
      // variant.
      const bool known = std::any_of(out.chat_refs.begin(), out.chat_refs.end(),
                                     [&](const auto& r) { return r.id == ref->id; });
      if (!known) out.chat_refs.push_back(std::move(*ref));
    }
    pos = close + kChatRefClose.size();
  }

  std::string cut;
  for (std::size_t pos = 0;;) {
    const std::size_t open = agent.find(kChatRefOpen, pos);
    if (open == std::string_view::npos) {
      cut.append(agent.substr(pos));
      break;
    }
    cut.append(agent.substr(pos, open - pos));
    const std::size_t body = open + kChatRefOpen.size();
    const std::size_t close = agent.find(kChatRefClose, body);
    if (close != std::string_view::npos &&
        session_attach::parse_chat_reference(agent.substr(body, close - body))) {
      pos = close + kChatRefClose.size();
      continue;
    }
    // An opening mark without a valid reference is ordinary text. It is kept, and the search goes
    // on right behind it, so a valid reference further on is still cut out.
    cut.append(kChatRefOpen);
    pos = body;
  }
  // Cutting a reference at either end can bare white space, hence the second trim. A text made
  // only of references ends up empty.
  out.prompt_text = std::string(trim(cut));
  return out;
}

std::string split_trailing_mentions(
    std::string_view display_text, const std::vector<store::MessageAttachmentStored>& attachments) {
  const std::string normalized = normalize_line_ends(display_text);
  const auto lines = split_at_lf(normalized);
  std::size_t run_start = lines.size();
  while (run_start > 0 && mention_key(lines[run_start - 1])) --run_start;
  std::size_t body_end = run_start;
  while (body_end > 0 && trim(lines[body_end - 1]).empty()) --body_end;

  std::unordered_set<std::string> known;
  std::vector<std::string> mentions;
  for (std::size_t i = run_start; i < lines.size(); ++i) {
    known.insert(std::string(*mention_key(lines[i])));
    mentions.emplace_back(lines[i]);
  }
  for (const auto& a : attachments) {
    const std::string path(trim(a.path));
    // insert() reports whether the path is new, which also drops an attachment listed twice.
    if (path.empty() || !known.insert(path).second) continue;
    mentions.push_back("@" + path);
  }
  std::vector<std::string> body(lines.begin(),
                                lines.begin() + static_cast<std::ptrdiff_t>(body_end));
  if (mentions.empty()) return join(body, "\n");
  if (body.empty()) return join(mentions, "\n");
  // The empty element becomes the single blank line between body and mentions.
  body.emplace_back();
  body.insert(body.end(), mentions.begin(), mentions.end());
  return join(body, "\n");
}

ImagePathRules default_image_path_rules() {
  ImagePathRules rules;
  rules.is_image_path = [](std::string_view path) {
    static constexpr std::array<std::string_view, 10> kExtensions = {
        ".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp", ".heic", ".heif", ".tif", ".tiff"};
    const std::string lower = core::text::ascii_lower(path);
    return std::any_of(kExtensions.begin(), kExtensions.end(),
                       [&](std::string_view ext) { return lower.ends_with(ext); });
  };
  rules.extract_image_paths = [](std::string_view) { return std::vector<std::string>{}; };
  return rules;
}

std::vector<std::string> mentioned_image_paths(std::string_view text, const ImagePathRules& rules) {
  std::vector<std::string> out;
  auto add = [&](std::string path) {
    // A linear search instead of a set keeps the paths in the order they were first met.
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(std::move(path));
  };
  for (std::string_view line : split_at_lf(text)) {
    const std::string_view t = trim(line);
    // The size check rules out a lone "@", so rest.front() below has a character to read.
    if (t.size() > 1 && t.front() == '@') {
      const std::string_view rest = t.substr(1);
      const bool absolute = rest.front() == '/';
      // Only full paths count: "@/tmp/a.png" and "@C:\a.png" pass this test, "@img/a.png" does
      // not.
      const bool drive = rest.size() >= 3 && is_ascii_letter(rest[0]) && rest[1] == ':' &&
                         (rest[2] == '/' || rest[2] == '\\');
      if ((absolute || drive) && rules.is_image_path && rules.is_image_path(rest))
        add(std::string(rest));
    }
    if (rules.extract_image_paths)
      for (auto& p : rules.extract_image_paths(line)) add(std::move(p));
  }
  return out;
}

}  // namespace vorrel::session_manager::process
