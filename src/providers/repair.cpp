#include "providers/repair.hpp"

#include <charconv>
#include <limits>

#include "agent_cli/agent_home_config.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "providers/base_url.hpp"
#include "providers/writer.hpp"
#include "settings/secrets.hpp"

namespace vorrel::providers {

namespace fs = std::filesystem;
using core::text::trim_unicode;

namespace {

constexpr std::string_view kFloorLine = "max_retries = 12";

std::optional<unsigned> read_retries(std::string_view line) {
  auto eq = line.find('=');
  auto v = core::text::trim(line.substr(eq + 1));
  while (v.starts_with('"')) v.remove_prefix(1);
  while (v.ends_with('"')) v.remove_suffix(1);
  while (v.starts_with('\'')) v.remove_prefix(1);
  while (v.ends_with('\'')) v.remove_suffix(1);
  if (v.starts_with('+')) v.remove_prefix(1);
  if (v.empty() || !std::isdigit(static_cast<unsigned char>(v.front()))) return std::nullopt;
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return n;
}

bool models_header(std::string_view line, bool& inside) {
  auto header = agent_home_config::parse_table_header(line);
  if (!header) return false;
  inside = header->kind == agent_home_config::HeaderKind::Table && header->name == "models";
  return true;
}

std::vector<std::string> split_keep_cr(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string max_retries_floor_text(std::string_view text) {
  bool inside = false;
  for (const auto& line : agent_home_config::config_lines(text)) {
    if (models_header(line, inside)) continue;
    if (!inside || agent_home_config::parse_line_key(line) != "max_retries") continue;
    if (auto n = read_retries(core::text::trim(line))) {
      if (*n >= kMaxRetriesFloor) return std::string(text);
      break;
    }
  }
  auto lines = split_keep_cr(text);
  inside = false;
  std::optional<std::size_t> last_header;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool was_inside = inside;
    if (models_header(lines[i], inside)) {
      if (was_inside && !inside) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), std::string(kFloorLine));
        return join(lines);
      }
      if (inside) last_header = i;
      continue;
    }
    if (inside && agent_home_config::parse_line_key(lines[i]) == "max_retries") {
      lines[i] = kFloorLine;
      return join(lines);
    }
  }
  if (last_header) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*last_header + 1),
                 std::string(kFloorLine));
    return join(lines);
  }
  auto head = std::string(text);
  while (!head.empty() && std::isspace(static_cast<unsigned char>(head.back()))) head.pop_back();
  if (head.empty()) return "[models]\n" + std::string(kFloorLine) + "\n";
  return head + "\n[models]\n" + std::string(kFloorLine) + "\n";
}

void ensure_max_retries_floor() {
  if (!ensure_agent_home_dir()) return;
  auto written = edit_config([](std::string before) {
    // A file that is not UTF-8 is left alone rather than replaced by the floor alone.
    if (!core::text::is_valid_utf8(before)) return before;
    return max_retries_floor_text(before);
  });
  if (written && *written)
    logging::info(kLogTarget, "set [models].max_retries = " + std::to_string(kMaxRetriesFloor));
}

std::expected<std::string, std::string> base_url_suffix_text(std::string_view text) {
  std::string out(text);
  bool changed = false;
  auto unchanged = [](const std::string& normalized, std::string_view stored) {
    auto t = trim_unicode(stored);
    while (t.ends_with('/')) t.remove_suffix(1);
    return normalized == t || normalized == stored;
  };
  for (const auto& section : read_model_sections(text)) {
    if (!section_has_base_url(section) || entry_base_url_full_path(section)) continue;
    const auto dialect = normalize_api_backend(section.get("api_backend"));
    const auto stored = *section.get("base_url");
    if (!is_relay_url(stored)) {
      auto normalized = normalize_base_url(stored, dialect, false);
      if (unchanged(normalized, stored)) continue;
      auto next = rewrite_model_section_urls(out, section.name, normalized,
                                             section.get("app_upstream_base_url"));
      if (!next) return std::unexpected(next.error());
      out = std::move(*next);
      logging::info(kLogTarget, "repaired base_url to include /v1",
                    {logging::field("id", section.name)});
    } else {
      auto upstream = section.get("app_upstream_base_url");
      if (!upstream) continue;
      auto normalized = normalize_base_url(*upstream, dialect, false);
      if (unchanged(normalized, *upstream)) continue;
      auto next = rewrite_model_section_urls(out, section.name, stored, normalized);
      if (!next) return std::unexpected(next.error());
      out = std::move(*next);
      logging::info(kLogTarget, "repaired app_upstream_base_url to include /v1",
                    {logging::field("id", section.name)});
    }
    changed = true;
  }
  if (!changed) return std::string(text);
  if (auto d = read_default_model(out)) out = set_models_default(out, *d);
  return out;
}

void repair_base_url_suffixes() {
  const auto path = agent_home_config::app_agent_home_config_path();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  (void)edit_config([](std::string before) {
    if (!core::text::is_valid_utf8(before)) return before;
    auto after = base_url_suffix_text(before);
    return after ? std::move(*after) : before;
  });
}

void import_relay_from_secrets() {
  const auto s = secrets::load_secrets();
  const std::string url(s.relay_base_url ? trim_unicode(*s.relay_base_url) : std::string_view{});
  const std::string key(s.relay_api_key ? trim_unicode(*s.relay_api_key) : std::string_view{});
  if (url.empty() || key.empty()) return;
  auto view = load_providers_view();
  if (!view || !view->providers.empty()) return;
  std::string model(s.default_model ? trim_unicode(*s.default_model) : std::string_view{});
  if (model.empty()) model = kOfficialFallbackModel;
  (void)upsert_provider({.id = "relay",
                         .model = model,
                         .base_url = url,
                         .name = "Imported relay",
                         .api_key = key,
                         .api_backend = "responses",
                         .provider_mode = "generic",
                         .set_as_default = true,
                         .create_only = true});
}

std::expected<ProvidersView, std::string> repair_and_load_providers_view() {
  import_relay_from_secrets();
  ensure_max_retries_floor();
  repair_base_url_suffixes();
  if (auto hooks = relay_hooks(); hooks.repair_provider_base_urls)
    (void)hooks.repair_provider_base_urls();
  return load_providers_view();
}

}  // namespace vorrel::providers
