#include "remote_im/choices.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include "core/field_limits.hpp"
#include "core/text.hpp"

namespace vorrel::remote_im::engine {
namespace {

using core::text::ascii_lower;
using core::text::iequals_ascii;
using core::text::trim_unicode;

std::optional<std::uint64_t> number_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Invisible characters dropped, runs of white space made one space.
std::string cleaned(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    const char32_t cp = core::text::decode_utf8_at(text, i, len);
    if (len == 0) len = 1;
    const auto piece = text.substr(i, len);
    i += len;
    if (cp == 0x200B || cp == 0x200C || cp == 0x200D || cp == 0x00A0 || cp == 0xFEFF) continue;
    if (core::text::is_unicode_space(cp)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out += piece;
  }
  return out;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

std::optional<std::size_t> numbered(std::string_view text, std::size_t count) {
  const auto n = number_text(text);
  if (n && *n >= 1 && *n <= count) return static_cast<std::size_t>(*n - 1);
  return std::nullopt;
}

std::optional<std::size_t> project_index(const std::vector<ScopedProject>& projects,
                                         std::string_view text) {
  const auto trimmed = trim_unicode(text);
  for (std::size_t i = 0; i < projects.size(); ++i)
    if (projects[i].id == trimmed) return i;
  if (trimmed.size() >= 8 && trimmed.starts_with("project:")) {
    for (std::size_t i = 0; i < projects.size(); ++i)
      if (projects[i].id == trimmed.substr(8)) return i;
  }
  const std::string clean = cleaned(trimmed);
  if (clean.empty()) return std::nullopt;
  static constexpr std::array<std::string_view, 6> kSeparators = {".", "．", "、", "。", ") ", ")"};
  for (const auto separator : kSeparators) {
    const auto at = clean.find(separator);
    if (at == std::string::npos) continue;
    if (auto n = numbered(trim_unicode(std::string_view(clean).substr(0, at)), projects.size()))
      return n;
  }
  if (auto n = numbered(clean, projects.size())) return n;

  std::string query = clean;
  std::size_t at = std::string::npos, width = 0;
  for (const std::string_view dot : {". ", "．", "."}) {
    at = clean.find(dot);
    if (at != std::string::npos) {
      width = dot.size();
      break;
    }
  }
  if (at != std::string::npos) {
    const std::string_view before = std::string_view(clean).substr(0, at);
    const bool digits = std::ranges::all_of(before, [](char c) { return c >= '0' && c <= '9'; });
    if (digits) {
      const auto after = trim_unicode(std::string_view(clean).substr(at + width));
      query = std::string(after.empty() ? trim_unicode(before) : after);
    }
  }
  const std::string lower_query = ascii_lower(query);
  for (std::size_t i = 0; i < projects.size(); ++i) {
    const auto& p = projects[i];
    if (p.id == query || p.id == clean || iequals_ascii(p.name, query) ||
        iequals_ascii(p.name, clean) || contains(ascii_lower(p.name), lower_query) ||
        contains(p.path, query) || contains(p.path, clean))
      return i;
  }
  return std::nullopt;
}

}  // namespace

std::expected<ScopeBinding, std::string> resolve_project_pick(
    const std::vector<ScopedProject>& projects, std::string_view text) {
  if (auto index = project_index(projects, text)) return binding_for_project(projects[*index]);
  return std::unexpected("project_not_found:" + std::string(text));
}

ScopeBinding binding_for_resumed_session(const ScopeBinding& current,
                                         const ResumableSession& session) {
  ScopeBinding b = current;
  if (!session.project_id.empty()) b.project_id = session.project_id;
  std::string_view agent;
  if (session.agent_session_id) agent = trim_unicode(*session.agent_session_id);
  b.agent_session_id = agent.empty() ? session.id : std::string(agent);
  b.pending_mode = PendingMode::Resume;
  b.local_session_id = session.id;
  b.context_usage.reset();
  b.last_compact.reset();
  return b;
}

std::expected<ScopeBinding, std::string> resolve_session_pick(
    const ScopeBinding& current, const std::vector<ResumableSession>& sessions,
    std::string_view text) {
  const auto fail = [&] { return std::unexpected("session_not_found:" + std::string(text)); };
  const auto same_id = [](const ResumableSession& s, std::string_view t) {
    return s.id == t || (s.agent_session_id && *s.agent_session_id == t);
  };
  for (const auto& s : sessions)
    if (same_id(s, text)) return binding_for_resumed_session(current, s);
  const auto trimmed = trim_unicode(text);
  if (trimmed.empty()) return fail();
  if (auto n = numbered(trimmed, sessions.size()))
    return binding_for_resumed_session(current, sessions[*n]);
  for (const auto& s : sessions)
    if (same_id(s, trimmed) || iequals_ascii(s.title, trimmed))
      return binding_for_resumed_session(current, s);
  return fail();
}

std::expected<std::string, std::string> resolve_account_pick(
    std::string_view text, const std::vector<SavedAccountRef>& accounts) {
  const auto trimmed = trim_unicode(text);
  if (trimmed.empty()) return std::unexpected("empty pick");
  if (accounts.empty()) return std::unexpected("no saved accounts");
  if (const auto n = number_text(trimmed)) {
    if (*n >= 1 && *n <= accounts.size()) return accounts[*n - 1].id;
    return std::unexpected("index out of range (1–" + std::to_string(accounts.size()) + ")");
  }
  for (const auto& a : accounts)
    if (a.id == trimmed) return a.id;
  const std::string query = ascii_lower(trimmed);
  const auto pick_one =
      [&](auto&& matches,
          std::string_view many) -> std::optional<std::expected<std::string, std::string>> {
    const SavedAccountRef* chosen = nullptr;
    std::size_t count = 0;
    for (const auto& a : accounts)
      if (matches(a)) {
        chosen = &a;
        ++count;
      }
    if (count == 1) return chosen->id;
    if (count > 1 && !many.empty()) return std::unexpected(std::string(many));
    return std::nullopt;
  };
  const auto opt_lower = [](const std::optional<std::string>& t) {
    return t ? std::optional<std::string>(ascii_lower(*t)) : std::nullopt;
  };
  if (auto equal = pick_one(
          [&](const SavedAccountRef& a) {
            return ascii_lower(a.label) == query || opt_lower(a.email) == query ||
                   opt_lower(a.display_name) == query;
          },
          "ambiguous account name"))
    return *equal;
  if (auto partial = pick_one(
          [&](const SavedAccountRef& a) {
            return contains(ascii_lower(a.label), query) ||
                   (a.email && contains(ascii_lower(*a.email), query));
          },
          ""))
    return *partial;
  return std::unexpected("account not found: " + core::limits::quoted(trimmed));
}

}  // namespace vorrel::remote_im::engine
