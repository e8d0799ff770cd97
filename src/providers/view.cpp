#include "providers/view.hpp"

#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

#include "agent_cli/agent_home_config.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "store/data_root.hpp"

namespace vorrel::providers {

namespace fs = std::filesystem;
using core::text::trim_unicode;

std::string read_config_text(const fs::path& path) {
  auto bytes = core::fs::read_file(path);
  if (!bytes) return {};
  std::string text = std::move(*bytes);
  if (!core::text::is_valid_utf8(text)) return {};
  return text;
}

std::expected<bool, std::string> edit_config(const std::function<std::string(std::string)>& edit) {
  return agent_home_config::edit_config_file(agent_home_config::app_agent_home_config_path(), edit);
}

namespace {

using core::text::split_lines;

using vorrel::core::text::blank;

std::optional<std::string> provider_header_id(std::string_view trimmed_line) {
  if (trimmed_line.size() < 8 || !trimmed_line.starts_with("[model.") ||
      !trimmed_line.ends_with(']'))
    return std::nullopt;
  auto inner = trimmed_line.substr(7, trimmed_line.size() - 8);
  std::string id(trim_unicode(unquote_toml_value(trim_unicode(inner))));
  if (id.empty()) return std::nullopt;
  return id;
}

// The `context_window` line with its quoted integer made bare, or nothing to change.
std::optional<std::string> bare_context_window_line(std::string_view line) {
  auto t = trim_unicode(line);
  if (t.empty() || t.front() == '#') return std::nullopt;
  auto eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  if (trim_unicode(t.substr(0, eq)) != "context_window") return std::nullopt;
  auto raw = trim_unicode(t.substr(eq + 1));
  if (raw.empty() || (raw.front() != '"' && raw.front() != '\'')) return std::nullopt;
  auto value = unquote_toml_value(raw);
  if (!parse_unsigned_decimal(value)) return std::nullopt;
  const auto indent = line.substr(0, static_cast<std::size_t>(t.data() - line.data()));
  return std::string(indent) + "context_window = " + value;
}

}  // namespace

std::optional<std::string> ModelSection::get(std::string_view key) const {
  if (auto it = keys.find(std::string(key)); it != keys.end()) return it->second;
  return std::nullopt;
}

std::expected<fs::path, std::string> ensure_agent_home_dir() {
  if (auto dirs = store::ensure_data_dirs(); !dirs) return std::unexpected(dirs.error().message());
  const auto home = agent_home_config::app_agent_home_config_path().parent_path();
  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec) return std::unexpected(ec.message());
  return home;
}

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> parse_json_string(std::string_view text) {
  if (!text.starts_with('"')) return std::nullopt;
  auto parsed = core::json::parse(text);
  if (!parsed || !parsed->is_string()) return std::nullopt;
  return parsed->get<std::string>();
}

std::string unquote_toml_value(std::string_view value) {
  auto t = trim_unicode(value);
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'')
    return std::string(t.substr(1, t.size() - 2));
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    if (auto decoded = parse_json_string(t)) return *decoded;
    return std::string(t.substr(1, t.size() - 2));
  }
  return std::string(t);
}

std::vector<ModelSection> read_model_sections(std::string_view text) {
  const auto lines = split_lines(text);
  std::vector<ModelSection> sections;
  std::optional<ModelSection> current;
  auto close = [&](std::size_t end_line) {
    if (!current) return;
    current->end_line = end_line;
    sections.push_back(std::move(*current));
    current.reset();
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto t = trim_unicode(lines[i]);
    if (auto id = provider_header_id(t)) {
      close(i);
      current = ModelSection{.name = std::move(*id), .start_line = i, .end_line = lines.size()};
      continue;
    }
    if (t.starts_with('[')) {
      close(i);
      continue;
    }
    if (!current || t.empty() || t.front() == '#') continue;
    auto eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    current->keys[std::string(trim_unicode(t.substr(0, eq)))] =
        unquote_toml_value(t.substr(eq + 1));
  }
  close(lines.size());
  return sections;
}

std::optional<std::string> read_default_model(std::string_view text) {
  auto raw = agent_home_config::get_table_value(text, "models", "default");
  if (!raw) return std::nullopt;
  return unquote_toml_value(*raw);
}

bool section_has_base_url(const ModelSection& section) {
  return !blank(section.get("base_url"));
}

std::string upstream_base_url(const ModelSection& section) {
  if (auto upstream = section.get("app_upstream_base_url"); !blank(upstream)) return *upstream;
  return section.get("base_url").value_or("");
}

std::string normalize_api_backend(const std::optional<std::string>& value) {
  if (value) {
    auto t = trim_unicode(*value);
    if (t == "messages" || t == "responses") return std::string(t);
  }
  return "chat_completions";
}

std::string normalize_provider_mode(const std::optional<std::string>& value) {
  if (value && core::text::ascii_lower(trim_unicode(*value)) == "vorrel_build_proxy")
    return "vorrel_build_proxy";
  return "generic";
}

std::string trim_optional(const std::optional<std::string>& value) {
  return value ? std::string(trim_unicode(*value)) : std::string();
}

bool parse_flag(const std::optional<std::string>& value) {
  if (!value) return false;
  const auto v = core::text::ascii_lower(trim_unicode(*value));
  return v == "1" || v == "on" || v == "yes" || v == "true";
}

std::optional<std::string> trim_and_cap_text(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  auto t = trim_unicode(*value);
  if (t.empty()) return std::nullopt;
  if (t.size() > kAppendPromptMaxChars) return core::text::truncate_chars(t, kAppendPromptMaxChars);
  return std::string(t);
}

ProviderRecord provider_record(const ModelSection& section,
                               const std::optional<std::string>& default_model) {
  ProviderRecord r;
  r.id = section.name;
  r.model = section.get("model").value_or(section.name);
  r.base_url = upstream_base_url(section);
  r.name = section.get("name").value_or(section.name);
  r.has_api_key = !blank(section.get("api_key"));
  r.api_backend = normalize_api_backend(section.get("api_backend"));
  r.provider_mode = normalize_provider_mode(section.get("app_provider_mode"));
  r.is_default = default_model && *default_model == section.name;
  r.models = parse_app_models(section.get("app_models"), r.model, r.model);
  r.efforts = parse_app_efforts(section.get("app_efforts"));
  if (auto cw = section.get("context_window")) {
    if (auto n = parse_unsigned_decimal(*cw); n && *n > 0) r.context_window = n;
  }
  r.base_url_full_path = parse_flag(section.get("app_base_url_full_path"));
  r.append_prompt = trim_and_cap_text(section.get("app_append_prompt"));
  r.supports_vision = parse_flag(section.get("app_supports_vision"));
  r.extra_headers = parse_extra_headers(section.get("extra_headers"));
  return r;
}

std::string repair_quoted_integer_text(std::string_view text) {
  bool changed = false;
  std::string out;
  out.reserve(text.size());
  for (auto line : split_lines(text)) {
    if (auto bare = bare_context_window_line(line)) {
      out += *bare;
      changed = true;
    } else {
      out += line;
    }
    out += '\n';
  }
  if (!changed) return std::string(text);
  if (!text.ends_with('\n')) {
    while (out.ends_with('\n')) out.pop_back();
  }
  return out;
}

void repair_quoted_integer_fields(const fs::path& config_path) {
  std::error_code ec;
  if (!fs::exists(config_path, ec)) return;
  const auto text = read_config_text(config_path);
  // Looked at without the lock first: the lock is taken only when there is something to write.
  if (repair_quoted_integer_text(text) == text) return;
  auto written = agent_home_config::edit_config_file(config_path, [](std::string before) {
    if (!core::text::is_valid_utf8(before)) return before;
    return repair_quoted_integer_text(before);
  });
  if (written && *written)
    logging::info(kLogTarget,
                  "repaired quoted integer fields (e.g. context_window) in agent-home config.toml");
}

bool entry_base_url_full_path(const ModelSection& section) {
  return parse_flag(section.get("app_base_url_full_path"));
}

bool entry_supports_vision(const ModelSection& section) {
  return parse_flag(section.get("app_supports_vision"));
}

std::string enable_reasoning_effort_text(std::string_view text) {
  std::vector<std::size_t> points;
  const auto lines = agent_home_config::config_lines(text);
  for (const auto& section : read_model_sections(text)) {
    if (!section_has_base_url(section) || section.get("supports_reasoning_effort")) continue;
    if (parse_app_efforts(section.get("app_efforts")).empty()) continue;
    std::size_t point = std::min(section.end_line, lines.size());
    for (std::size_t i = section.start_line + 1; i < point; ++i) {
      if (agent_home_config::parse_line_key(lines[i]) == "app_efforts") {
        point = i + 1;
        break;
      }
    }
    points.push_back(point);
  }
  if (points.empty()) return std::string(text);
  auto out = lines;
  for (auto it = points.rbegin(); it != points.rend(); ++it)
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(*it), "supports_reasoning_effort = true");
  return agent_home_config::join_config_lines(out, text.ends_with('\n'));
}

void enable_reasoning_effort_forwarding(const fs::path& config_path) {
  std::error_code ec;
  if (!fs::exists(config_path, ec)) return;
  const auto text = read_config_text(config_path);
  if (enable_reasoning_effort_text(text) == text) return;
  auto written = agent_home_config::edit_config_file(config_path, [](std::string before) {
    if (!core::text::is_valid_utf8(before)) return before;
    return enable_reasoning_effort_text(before);
  });
  if (written && *written)
    logging::info(kLogTarget, "enabled reasoning-effort forwarding for existing custom providers");
}

nlohmann::ordered_json to_json(const ProviderRecord& r) {
  return core::records::to_json(r);
}

nlohmann::ordered_json to_json(const ProvidersView& v) {
  return core::records::to_json(v);
}

std::expected<ProvidersView, std::string> load_providers_view() {
  auto home = ensure_agent_home_dir();
  if (!home) return std::unexpected(home.error());
  const auto config = agent_home_config::app_agent_home_config_path();
  repair_quoted_integer_fields(config);
  enable_reasoning_effort_forwarding(config);

  const auto text = read_config_text(config);
  ProvidersView view;
  view.default_model = read_default_model(text);
  for (const auto& section : read_model_sections(text)) {
    if (section_has_base_url(section))
      view.providers.push_back(provider_record(section, view.default_model));
  }
  if (view.default_model) {
    for (const auto& p : view.providers) {
      if (p.id == *view.default_model) {
        view.active_source = "custom";
        view.active_provider_id = p.id;
        break;
      }
    }
  }
  view.config_path = config.string();
  view.agent_home = home->string();
  return view;
}

}  // namespace vorrel::providers
