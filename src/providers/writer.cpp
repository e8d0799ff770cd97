#include "providers/writer.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "agent_cli/agent_home_config.hpp"
#include "core/field_limits.hpp"
#include "core/text.hpp"
#include "providers/base_url.hpp"
#include "providers/route.hpp"
#include "settings/record.hpp"
#include "settings/secrets.hpp"

namespace vorrel::providers {

namespace {

using core::text::trim_unicode;
using OJson = nlohmann::ordered_json;

constexpr std::string_view kKnownKeys[] = {"model",
                                           "base_url",
                                           "name",
                                           "api_key",
                                           "api_backend",
                                           "app_provider_mode",
                                           "app_models",
                                           "app_base_url_full_path",
                                           "app_supports_vision",
                                           "app_efforts",
                                           "supports_reasoning_effort",
                                           "app_append_prompt",
                                           "context_window",
                                           "extra_headers",
                                           "app_upstream_base_url"};

bool known_key(std::string_view key) {
  return std::find(std::begin(kKnownKeys), std::end(kKnownKeys), key) != std::end(kKnownKeys);
}

bool bare_header_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_';
  });
}

std::string rtrim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return std::string(text);
}

// The table's lines appended after the text, one empty line before its header.
std::string append_table_lines(std::string_view text, std::string_view id,
                               const std::vector<std::string>& lines) {
  std::string table = "\n[model.";
  table += bare_header_id(id) ? std::string(id) : agent_home_config::quote_basic_string(id);
  table += "]\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) table += '\n';
    table += lines[i];
  }
  table += '\n';
  const auto head = rtrim(text);
  if (head.empty()) return table.substr(1);
  return head + "\n" + table;
}

// The raw key lines of the table whose keys `keep` accepts, the last line of a key winning, in
// the order their keys first occur (or by key): values keep the form they had (numbers,
// booleans, arrays), which their unquoted text alone cannot tell.
std::vector<std::string> raw_key_lines(std::string_view text, const ModelSection& section,
                                       const std::function<bool(const std::string&)>& keep,
                                       bool by_key) {
  const auto lines = agent_home_config::config_lines(text);
  std::vector<std::string> order;
  std::map<std::string, std::string> last;
  for (std::size_t i = section.start_line + 1; i < std::min(section.end_line, lines.size()); ++i) {
    auto t = trim_unicode(lines[i]);
    if (t.empty() || t.front() == '#') continue;
    auto eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(trim_unicode(t.substr(0, eq)));
    if (!keep(key)) continue;
    if (!last.contains(key)) order.push_back(key);
    last[key] = std::string(t);
  }
  if (by_key) std::sort(order.begin(), order.end());
  std::vector<std::string> out;
  for (const auto& key : order) out.push_back(last[key]);
  return out;
}

// The longest value each key of a table takes: the model and the name as the settings record
// takes an id (the model becomes the settings model), the addresses and the key as the keys'
// record takes them, the lists as a settings list, the prompt at its cap of characters.
std::size_t table_value_limit(std::string_view key) {
  if (key == "base_url" || key == "app_upstream_base_url") return secrets::kMaxSecretUrlBytes;
  if (key == "api_key") return secrets::kMaxSecretKeyBytes;
  if (key == "app_models" || key == "app_efforts" || key == "extra_headers")
    return settings::kMaxSettingsListBytes;
  if (key == "app_append_prompt") return kAppendPromptMaxChars * 4;  // UTF-8 bytes of the cap
  return settings::kMaxSettingsIdBytes;
}

std::string too_long_field(std::string_view key, std::size_t size, std::size_t limit) {
  return fmt::format("provider field `{}` is too long ({} bytes, at most {}). Nothing was saved.",
                     key, size, limit);
}

// The lines of a table of `pairs`, each value held to its key's limit. A value the table already
// held passes, so that one stored before the limits (or put in by hand) never blocks an edit of
// the provider's other fields.
std::expected<std::vector<std::string>, std::string> table_lines(const KeyValues& pairs,
                                                                 const ModelSection* old) {
  std::vector<std::string> lines;
  for (const auto& [key, value] : pairs) {
    const auto limit = table_value_limit(key);
    if (value.size() > limit && !(old && old->get(key) == value))
      return std::unexpected(too_long_field(key, value.size(), limit));
    if (auto line = format_section_line(key, value)) lines.push_back(std::move(*line));
  }
  return lines;
}

}  // namespace

std::string provider_id_slug(std::string_view text) {
  auto t = trim_unicode(text);
  std::string out;
  for (std::size_t i = 0; i < t.size();) {
    std::size_t len = 1;
    core::text::decode_utf8_at(t, i, len);
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (len == 1 && (std::isalnum(c) || c == '_' || c == '.'))
      out += static_cast<char>(std::tolower(c));
    else
      out += '-';
    i += len;
  }
  auto v = std::string_view(out);
  while (v.starts_with('-')) v.remove_prefix(1);
  while (v.ends_with('-')) v.remove_suffix(1);
  return std::string(v);
}

std::expected<std::string, std::string> sanitize_provider_id(std::string_view id) {
  auto slug = provider_id_slug(id);
  if (slug.empty() || !std::isalnum(static_cast<unsigned char>(slug.front())))
    return std::unexpected("provider id must start with a letter or digit");
  return slug;
}

std::optional<std::string> format_section_line(std::string_view key, std::string_view value) {
  if (value.empty()) return std::nullopt;
  const auto trimmed = trim_unicode(value);
  std::string rendered;
  if (key == "extra_headers" && trimmed.starts_with('{')) {
    rendered = std::string(trimmed);
  } else if (key == "context_window") {
    auto unquoted = unquote_toml_value(trimmed);
    if (auto n = parse_unsigned_decimal(unquoted))
      rendered = std::to_string(*n);
    else
      rendered = agent_home_config::quote_basic_string(unquoted);
  } else if (key == "app_base_url_full_path" || key == "supports_reasoning_effort") {
    auto flag = core::text::ascii_lower(unquote_toml_value(trimmed));
    if (flag == "1" || flag == "true" || flag == "yes" || flag == "on")
      rendered = "true";
    else if (flag == "0" || flag == "false" || flag == "no" || flag == "off")
      rendered = "false";
    else
      rendered = agent_home_config::quote_basic_string(flag);
  } else {
    rendered = agent_home_config::quote_basic_string(value);
  }
  return std::string(key) + " = " + rendered;
}

std::optional<ModelSection> find_section(std::string_view text, std::string_view id) {
  for (auto& s : read_model_sections(text))
    if (s.name == id) return std::move(s);
  return std::nullopt;
}

std::string remove_model_section(std::string_view text, std::string_view id) {
  auto section = find_section(text, id);
  if (!section) return std::string(text);
  const auto lines = agent_home_config::config_lines(text);
  const auto end = std::min(section->end_line, lines.size());
  std::string out;
  int blank_run = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i >= section->start_line && i < end) continue;
    if (trim_unicode(lines[i]).empty()) {
      if (++blank_run > 2) continue;
      out += '\n';
    } else {
      blank_run = 0;
      out += lines[i];
      out += '\n';
    }
  }
  return out;
}

std::string set_models_default(std::string_view text, std::string_view value) {
  const std::string line = "default = " + agent_home_config::quote_basic_string(value);
  auto lines = agent_home_config::config_lines(text);
  bool inside = false;
  std::optional<std::size_t> last_header;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (auto header = agent_home_config::parse_table_header(lines[i])) {
      const bool models = header->kind == agent_home_config::HeaderKind::Table &&
                          trim_unicode(header->name) == "models";
      if (inside && !models) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), line);
        return agent_home_config::join_config_lines(lines, text.ends_with('\n'));
      }
      inside = models;
      if (models) last_header = i;
      continue;
    }
    if (inside && agent_home_config::parse_line_key(lines[i]) == "default") {
      lines[i] = line;
      return agent_home_config::join_config_lines(lines, text.ends_with('\n'));
    }
  }
  if (last_header) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*last_header + 1), line);
    return agent_home_config::join_config_lines(lines, text.ends_with('\n'));
  }
  const auto head = rtrim(text);
  if (head.empty()) return "[models]\n" + line + "\n";
  return head + "\n[models]\n" + line + "\n";
}

std::expected<std::string, std::string> rewrite_model_section_urls(
    std::string_view text, std::string_view id, std::string_view base_url,
    const std::optional<std::string>& upstream_url) {
  auto section = find_section(text, id);
  if (!section)
    return std::unexpected(fmt::format("provider `{}` not found", core::limits::quoted(id)));
  constexpr std::string_view kOrder[] = {"model",       "base_url",       "name",
                                         "api_key",     "api_backend",    "app_models",
                                         "app_efforts", "context_window", "app_upstream_base_url"};
  KeyValues pairs;
  std::set<std::string> placed;
  for (auto key : kOrder) {
    const std::string k(key);
    if (key == "base_url") {
      pairs.emplace_back(k, std::string(base_url));
      placed.insert(k);
    } else if (key == "app_upstream_base_url") {
      if (upstream_url && !trim_unicode(*upstream_url).empty())
        pairs.emplace_back(k, std::string(trim_unicode(*upstream_url)));
      placed.insert(k);
    } else if (auto v = section->get(key); v && !v->empty()) {
      pairs.emplace_back(k, *v);
      placed.insert(k);
    }
  }
  auto lines = table_lines(pairs, &*section);
  if (!lines) return std::unexpected(lines.error());
  for (auto& line : raw_key_lines(
           text, *section,
           [&](const std::string& k) {
             return !placed.contains(k) && !section->keys.at(k).empty();
           },
           /*by_key=*/true))
    lines->push_back(std::move(line));
  return append_table_lines(remove_model_section(text, id), id, *lines);
}

std::expected<std::string, std::string> upsert_provider_text(std::string_view text,
                                                             const ProviderUpsertRequest& req) {
  auto id = sanitize_provider_id(req.id);
  if (!id) return std::unexpected(id.error());
  std::string model(trim_unicode(req.model));
  if (model.empty()) model = *id;
  const auto dialect = normalize_api_backend(req.api_backend);
  const auto old = find_section(text, *id);
  if (!old && id->size() > settings::kMaxSettingsIdBytes)
    return std::unexpected(too_long_field("id", id->size(), settings::kMaxSettingsIdBytes));
  auto old_value = [&](std::string_view key) -> std::optional<std::string> {
    return old ? old->get(key) : std::nullopt;
  };

  const auto mode = normalize_provider_mode(req.provider_mode ? req.provider_mode
                                                              : old_value("app_provider_mode"));
  const bool full_path = req.base_url_full_path.value_or(old && entry_base_url_full_path(*old));
  const auto endpoint = normalize_base_url(req.base_url, dialect, full_path);
  if (endpoint.empty()) return std::unexpected("base_url is required");
  if (!endpoint.starts_with("http://") && !endpoint.starts_with("https://"))
    return std::unexpected("base_url must start with http:// or https://");
  RoutedBaseUrl routed{.base_url = endpoint};
  if (mode != "vorrel_build_proxy") {
    auto r = route_base_url_through_relay(*id, endpoint, dialect, full_path);
    if (!r) return std::unexpected(r.error());
    routed = std::move(*r);
  }
  const bool create_only = req.create_only.value_or(false);
  if (old && create_only)
    return std::unexpected(fmt::format("provider id `{}` already exists", *id));

  std::string api_key;
  constexpr std::string_view kKeyRequired = "api_key is required for custom providers";
  if (req.api_key && !req.api_key->empty()) {
    api_key = std::string(trim_unicode(*req.api_key));
    if (api_key.empty()) return std::unexpected(std::string(kKeyRequired));
  } else {
    if (create_only) return std::unexpected(std::string(kKeyRequired));
    api_key = old_value("api_key").value_or("");
    if (api_key.empty()) return std::unexpected(std::string(kKeyRequired));
  }

  std::string name(req.name ? trim_unicode(*req.name) : std::string_view{});
  if (name.empty()) name = *id;

  std::vector<ProviderModelEntry> models;
  if (req.models) {
    models = normalize_model_entries(*req.models);
    if (models.empty()) models = default_model_list(model, model);
  } else {
    models = parse_app_models(old_value("app_models"), model, model);
  }
  std::string chosen = model;
  if (!models.empty() &&
      std::none_of(models.begin(), models.end(), [&](const auto& m) { return m.id == model; }))
    chosen = models.front().id;
  const ProviderModelEntry* entry = nullptr;
  for (const auto& m : models)
    if (m.id == chosen) {
      entry = &m;
      break;
    }

  std::vector<ProviderEffortEntry> efforts;
  if (req.efforts)
    efforts = normalize_effort_entries(*req.efforts);
  else if (entry && !entry->efforts.empty())
    efforts = normalize_effort_entries(entry->efforts);
  else
    efforts = parse_app_efforts(old_value("app_efforts"));

  std::optional<std::uint64_t> context_window;
  if (req.context_window) {
    if (*req.context_window > 0) context_window = req.context_window;
  } else if (entry && entry->context_window) {
    context_window = entry->context_window;
  } else if (auto cw = old_value("context_window")) {
    if (auto n = parse_unsigned_decimal(*cw); n && *n > 0) context_window = n;
  }
  const auto append_prompt =
      trim_and_cap_text(req.append_prompt ? req.append_prompt : old_value("app_append_prompt"));
  bool vision = false;
  if (req.supports_vision)
    vision = *req.supports_vision;
  else if (entry && entry->supports_vision)
    vision = *entry->supports_vision;
  else
    vision = old && entry_supports_vision(*old);
  if (req.extra_headers)
    if (auto ok = check_headers(*req.extra_headers); !ok) return std::unexpected(ok.error());
  auto headers = normalize_headers(
      req.extra_headers ? *req.extra_headers : parse_extra_headers(old_value("extra_headers")));

  std::string rest = remove_model_section(text, *id);
  KeyValues pairs = {{"model", chosen},
                     {"base_url", routed.base_url},
                     {"name", name},
                     {"api_key", api_key},
                     {"api_backend", dialect},
                     {"app_provider_mode", mode},
                     {"app_models", models_json_text(models)}};
  if (full_path) pairs.emplace_back("app_base_url_full_path", "true");
  if (vision) pairs.emplace_back("app_supports_vision", "true");
  if (!efforts.empty()) pairs.emplace_back("app_efforts", efforts_json_text(efforts));
  pairs.emplace_back("supports_reasoning_effort", efforts.empty() ? "false" : "true");
  if (append_prompt) pairs.emplace_back("app_append_prompt", *append_prompt);
  if (context_window) pairs.emplace_back("context_window", std::to_string(*context_window));
  if (!headers.empty()) pairs.emplace_back("extra_headers", headers_inline_table(headers));
  if (routed.upstream) {
    pairs.emplace_back("app_upstream_base_url", *routed.upstream);
  } else if (is_relay_url(routed.base_url)) {
    if (auto up = old_value("app_upstream_base_url"); up && !trim_unicode(*up).empty())
      pairs.emplace_back("app_upstream_base_url", *up);
  }
  auto lines = table_lines(pairs, old ? &*old : nullptr);
  if (!lines) return std::unexpected(lines.error());
  if (old)
    for (auto& line : raw_key_lines(
             text, *old, [](const std::string& k) { return !known_key(k); }, /*by_key=*/false))
      lines->push_back(std::move(line));
  std::string out = append_table_lines(rest, *id, *lines);
  if (req.set_as_default.value_or(false)) out = set_models_default(out, *id);
  return out;
}

std::expected<ProvidersView, std::string> upsert_provider(const ProviderUpsertRequest& req) {
  if (auto home = ensure_agent_home_dir(); !home) return std::unexpected(home.error());
  std::optional<std::string> failure;
  auto written = edit_config([&](std::string before) {
    auto after = upsert_provider_text(before, req);
    if (!after) {
      failure = after.error();
      return before;
    }
    return std::move(*after);
  });
  if (failure) return std::unexpected(*failure);
  if (!written) return std::unexpected(written.error());
  auto view = load_providers_view();
  if (!view) return view;
  if (req.set_as_default.value_or(false)) {
    clear_agent_home_auth();
    view->switched_to_independent = ensure_independent_mode_for_custom_route(&view->save_failures);
  }
  return view;
}

}  // namespace vorrel::providers
