#include "acp_client/spawn_options.hpp"

#include <set>

#include "acp_client/text_util.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"

namespace vorrel::acp_client {

std::string normalize_policy(std::string_view policy) {
  std::string out;
  for (char c : core::text::ascii_lower(trim_ws(policy)))
    if (c != '-' && c != '_') out += c;
  return out;
}

std::string permission_mode_flag(const std::optional<std::string>& policy,
                                 const std::optional<std::string>& mode) {
  auto p = normalize_policy(policy.value_or("ask"));
  if (p == "yolo" || p == "always" || p == "alwaysapprove" || p == "bypasspermissions")
    return "bypassPermissions";
  if (mode && core::text::iequals_ascii(trim_ws(*mode), "plan")) return "plan";
  if (p == "auto") return "auto";
  if (p == "dontask") return "dontAsk";
  if (p == "acceptedits") return "acceptEdits";
  return "default";
}

std::string normalize_compaction_mode(std::string_view text) {
  auto t = core::text::ascii_lower(trim_ws(text));
  return (t == "segments" || t == "transcript") ? t : "summary";
}

std::string normalize_compaction_detail(std::string_view text) {
  auto t = core::text::ascii_lower(trim_ws(text));
  return (t == "minimal" || t == "none" || t == "balanced") ? t : "verbose";
}

bool is_segments_mode(std::string_view text) {
  return normalize_compaction_mode(text) == "segments";
}

std::optional<std::string> single_line_value(std::string_view text) {
  auto t = trim_ws(text);
  if (t.empty() || t.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
    return std::nullopt;
  return std::string(t);
}

void ensure_child_home_env(core::process::Command& command) {
  platform::paths::ensure_home_env(command);
}

std::optional<cli_probe::VersionTriple> cli_version_of(std::string_view version_text) {
  auto token = cli_probe::first_version_token(version_text);
  if (!token) return std::nullopt;
  return cli_probe::parse_semver(*token);
}

bool version_at_least(const std::optional<std::string>& text, cli_probe::VersionTriple floor) {
  if (!text) return false;
  auto v = cli_version_of(*text);
  return v && *v >= floor;
}

bool version_below(const std::optional<std::string>& text, cli_probe::VersionTriple floor) {
  if (!text) return false;
  auto v = cli_version_of(*text);
  return v && *v < floor;
}

std::optional<std::string> sandbox_profile(const std::optional<std::string>& option,
                                           std::string_view settings_profile,
                                           const std::optional<std::string>& cli_version_text) {
  std::string_view chosen = settings_profile;
  if (option && !trim_ws(*option).empty()) chosen = trim_ws(*option);
  if (version_below(cli_version_text, {0, 2, 112})) return std::nullopt;
  auto t = trim_ws(chosen);
  if (t.empty() || core::text::iequals_ascii(t, "off")) return std::nullopt;
  return core::text::ascii_lower(t);
}

std::optional<std::uint32_t> turn_limit(std::optional<std::uint32_t> option,
                                        std::optional<std::uint32_t> settings) {
  if (option && *option != 0) return std::min<std::uint32_t>(*option, 200);
  if (settings && *settings != 0) return std::min<std::uint32_t>(*settings, 200);
  return std::nullopt;
}

std::optional<std::string> reasoning_effort(const std::optional<std::string>& effort) {
  if (!effort) return std::nullopt;
  auto t = trim_ws(*effort);
  if (t.empty() || t.size() > 64) return std::nullopt;
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!alnum(t.front())) return std::nullopt;
  for (char c : t.substr(1))
    if (!(alnum(c) || c == '.' || c == '_' || c == '-')) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> agent_name(std::string_view preferred_agent) {
  auto t = trim_ws(preferred_agent);
  if (t.empty()) return std::nullopt;
  auto lower = core::text::ascii_lower(t);
  if (lower == "none" || lower == "default" || lower == "vorrel-build" || lower == "cli-default")
    return std::nullopt;
  if (t.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) return std::nullopt;
  return std::string(t);
}

std::uint32_t todo_gate_fire_limit(std::uint32_t v) {
  return v == 0 ? 3 : std::min<std::uint32_t>(v, 20);
}

std::vector<std::string> normalize_tool_list(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& entry : entries) {
    std::string_view rest = entry;
    for (;;) {
      auto comma = rest.find(',');
      auto part = trim_ws(rest.substr(0, comma));
      if (!part.empty() && seen.insert(core::text::ascii_lower(part)).second)
        out.emplace_back(part);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

std::optional<std::string> clean_optional_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string no_nul;
  for (char c : *text)
    if (c != '\0') no_nul += c;
  auto t = trim_ws(no_nul);
  if (t.empty()) return std::nullopt;
  if (core::text::char_count(t) > MAX_OPTIONAL_TEXT_CHARS)
    return core::text::truncate_chars(t, MAX_OPTIONAL_TEXT_CHARS);
  return std::string(t);
}

std::expected<std::string, std::string> validate_agents_json(std::string_view text) {
  auto t = trim_ws(text);
  if (t.empty()) return std::string();
  auto too_large = std::string("Agents JSON is too large (max 65536 characters).");
  if (t.size() > MAX_AGENTS_JSON_BYTES) return std::unexpected(too_large);
  auto parsed = core::json::parse(t);
  if (!parsed) return std::unexpected(std::string("Invalid JSON \u2014 fix syntax before saving."));
  if (!parsed->is_object())
    return std::unexpected(
        std::string("Agents JSON must be a JSON object map (e.g. {\"reviewer\":{\u2026}})."));
  auto compact = parsed->dump();
  if (compact.size() > MAX_AGENTS_JSON_BYTES) return std::unexpected(too_large);
  return compact;
}

bool model_listed(const std::vector<ProviderModelEntry>& models, std::string_view id) {
  for (const auto& m : models)
    if (m.id == id) return true;
  return false;
}

std::string choose_model_id(const std::vector<ProviderModelEntry>& models,
                            std::string_view requested) {
  auto r = trim_ws(requested);
  if (!r.empty()) {
    if (models.empty() || model_listed(models, r)) return std::string(r);
    return models.front().id;
  }
  return models.empty() ? std::string() : models.front().id;
}

std::expected<std::string, std::string> models_list_url(std::string_view base_url) {
  auto t = trim_ws(base_url);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  if (t.empty()) return std::unexpected(std::string("base_url is required"));
  if (t.size() >= 7 && core::text::iequals_ascii(t.substr(t.size() - 7), "/models"))
    return std::string(t);
  return std::string(t) + "/models";
}

}  // namespace vorrel::acp_client
