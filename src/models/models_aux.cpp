#include "models/models_aux.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include "core/fs.hpp"
#include "core/logging.hpp"

#include "agent_cli/agent_home_config.hpp"
#include "core/text.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"

namespace vorrel::models_aux {
namespace {

namespace ahc = agent_home_config;
using core::text::ascii_lower;
using core::text::trim_unicode;

bool contains_any(std::string_view hay, std::initializer_list<std::string_view> needles) {
  for (auto n : needles)
    if (hay.find(n) != std::string_view::npos) return true;
  return false;
}

std::string models_value(std::string_view text, std::string_view key) {
  auto v = ahc::get_table_value(text, "models", key);
  return v ? ahc::unquote_value(*v) : std::string{};
}

bool is_absolute_start(std::string_view s) {
  if (!s.empty() && s[0] == '/') return true;
  return s.size() >= 3 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':' &&
         (s[2] == '\\' || s[2] == '/');
}

// The inline mention's path: up to the first white space or the next "@".
std::size_t inline_path_end(std::string_view s, std::size_t from) {
  std::size_t i = from;
  while (i < s.size()) {
    if (s[i] == '@') break;
    std::size_t len = 1;
    char32_t cp = core::text::decode_utf8_at(s, i, len);
    if (core::text::is_unicode_space(cp)) break;
    i += len;
  }
  return i;
}

void add_unique(std::vector<std::string>& list, std::string path) {
  for (const auto& p : list)
    if (p == path) return;
  list.push_back(std::move(path));
}

std::string env_or(const char* name, std::string_view fallback) {
  auto v = core::text::env_utf8(name);
  if (v && !trim_unicode(*v).empty()) return std::string(trim_unicode(*v));
  return std::string(fallback);
}

}  // namespace

std::string read_agent_config_text() {
  auto bytes = core::fs::read_file(ahc::app_agent_home_config_path());
  if (!bytes) return {};
  std::string text = std::move(*bytes);
  return core::text::is_valid_utf8(text) ? text : std::string{};
}

bool is_vision_model_name(std::string_view name) {
  auto t = trim_unicode(name);
  if (t.empty()) return false;
  return contains_any(ascii_lower(t), {"vorrel", "gpt-4o", "gpt-4.1", "claude", "gemini", "-vl",
                                       "vision", "pixtral", "qwen-vl"});
}

bool is_image_path(std::string_view path) {
  auto t = trim_unicode(path);
  auto slash = t.find_last_of("/\\");
  auto file = slash == std::string_view::npos ? t : t.substr(slash + 1);
  auto dot = file.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == file.size()) return false;
  auto ext = ascii_lower(file.substr(dot + 1));
  for (auto e : {"png", "jpg", "jpeg", "gif", "bmp", "svg", "webp", "heic", "avif"})
    if (ext == e) return true;
  return false;
}

bool main_route_is_text_only(std::string_view config_text, const providers::ProvidersView& view) {
  if (view.active_source == "official") return false;
  auto raw = ahc::get_table_value(config_text, "models", "default");
  if (!raw) return true;
  std::string value = ahc::unquote_value(*raw);
  if (value.empty() || value == "vorrel") return true;
  for (const auto& p : view.providers) {
    if (p.id != value) continue;
    if (!p.models.empty()) {
      const providers::ProviderModelEntry* chosen = &p.models.front();
      for (const auto& e : p.models)
        if (trim_unicode(e.id) == trim_unicode(p.model)) {
          chosen = &e;
          break;
        }
      bool named = is_vision_model_name(chosen->id) || is_vision_model_name(chosen->name);
      if (chosen->supports_vision == true) return false;
      if (chosen->supports_vision == false) return !named;
      if (p.supports_vision || named) return false;
    }
    return !(p.supports_vision || is_vision_model_name(p.id) || is_vision_model_name(p.model) ||
             is_vision_model_name(p.name));
  }
  auto t = trim_unicode(value);
  if (t.empty()) return false;
  if (is_vision_model_name(t)) return false;
  return contains_any(ascii_lower(t), {"deepseek", "coder", "r1", "v3", "v4-flash", "v4-pro",
                                       "v4_flash", "v4_pro"});
}

Extracted extract_image_paths(std::string_view line) {
  Extracted out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '@' && is_absolute_start(line.substr(i + 1))) {
      auto end = inline_path_end(line, i + 1);
      auto path = line.substr(i + 1, end - i - 1);
      if (is_image_path(path)) {
        out.paths.emplace_back(path);
        i = end;
        continue;
      }
    }
    out.text += line[i];
    ++i;
  }
  for (auto pos = out.text.find("  "); pos != std::string::npos; pos = out.text.find("  ", pos))
    out.text.erase(pos, 1);
  return out;
}

Extracted strip_image_mentions(std::string_view prompt) {
  Extracted out;
  std::vector<std::string> kept;
  for (auto line : core::text::split_lines(prompt)) {
    auto t = trim_unicode(line);
    if (t.size() > 1 && t[0] == '@' && is_absolute_start(t.substr(1)) &&
        is_image_path(t.substr(1))) {
      add_unique(out.paths, std::string(t.substr(1)));
      continue;
    }
    auto found = extract_image_paths(line);
    for (auto& p : found.paths) add_unique(out.paths, std::move(p));
    auto cleaned = trim_unicode(found.text);
    if (!cleaned.empty()) kept.emplace_back(cleaned);
  }
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k) out.text += '\n';
    out.text += kept[k];
  }
  return out;
}

std::string sanitize_image_mentions(std::string_view text) {
  auto s = strip_image_mentions(text);
  if (s.paths.empty()) return std::string(text);
  std::string out = s.text;
  for (const auto& p : s.paths) {
    if (out.find(p) != std::string::npos) continue;
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += fmt::format("(image path: {})", p);
  }
  return out;
}

std::string slot_model_override(std::string_view config_text, std::string_view slot) {
  if (slot != "image_description" && slot != "prompt_suggestion") return {};
  return models_value(config_text, slot);
}

std::optional<std::string> normalize_slot_model(std::string_view value) {
  auto t = trim_unicode(value);
  auto lower = ascii_lower(t);
  if (t.empty() || lower == "default" || lower == "auto" || lower == "main") return std::nullopt;
  return std::string(t);
}

bool is_official_model(std::string_view value) {
  auto t = trim_unicode(value);
  return t == kOfficialModel || t == kOfficialModelOld;
}

bool is_vendor_base_url(std::string_view base_url) {
  auto chat = env_or("VORREL_APP_CLI_CHAT_HOST", "cli-chat-proxy.vorrel.ai");
  auto api = env_or("VORREL_APP_API_HOST", "api.vorrel.ai");
  return base_url.find(chat) != std::string_view::npos ||
         base_url.find(api) != std::string_view::npos;
}

std::string official_base_url() {
  return fmt::format("https://{}/v1",
                     env_or("VORREL_APP_CLI_CHAT_HOST", "cli-chat-proxy.vorrel.ai"));
}

std::string official_label() {
  return fmt::format("Official · {}", kOfficialModel);
}

AuxSlots read_slots(std::string_view text) {
  return AuxSlots{models_value(text, kSlotKeys[0]), models_value(text, kSlotKeys[1]),
                  models_value(text, kSlotKeys[2]), models_value(text, kSlotKeys[3])};
}

bool slots_use_official_model(const AuxSlots& slots) {
  for (const auto* v : slots.in_order())
    if (is_official_model(*v)) return true;
  return false;
}

std::string set_slot_in_text(std::string_view text, std::string_view key, std::string_view value) {
  bool known = false;
  for (auto k : kSlotKeys) known = known || k == key;
  if (!known) return std::string(text);
  auto model = normalize_slot_model(value);
  if (!model) return remove_models_key(text, key);
  return ahc::upsert_table_key(text, "models", key, *model, true);
}

std::string remove_models_key(std::string_view text, std::string_view key) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  bool in_models = false, removed = false;
  std::vector<std::string_view> kept;
  for (auto line : lines) {
    auto t = trim_unicode(line);
    if (!t.empty() && t[0] == '[') {
      in_models = t == "[models]";
      kept.push_back(line);
      continue;
    }
    if (in_models) {
      auto eq = t.find('=');
      auto k = trim_unicode(eq == std::string_view::npos ? t : t.substr(0, eq));
      if (k == key) {
        removed = true;
        continue;
      }
    }
    kept.push_back(line);
  }
  if (!removed) return std::string(text);
  return join_kept_lines(kept, text);
}

std::string join_kept_lines(const std::vector<std::string_view>& kept, std::string_view original) {
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '\n';
    out += kept[i];
  }
  if (original.ends_with('\n') && !out.ends_with('\n')) out += '\n';
  return out;
}

std::optional<std::string> official_api_key() {
  auto secrets = secrets::load_secrets();
  if (!secrets.official_api_key) return std::nullopt;
  auto t = trim_unicode(*secrets.official_api_key);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool secrets_file_has_official_key() {
  auto raw = store::read_secrets_file();
  return (raw.official_api_key && !raw.official_api_key->empty()) || raw.keychain_has_official;
}

std::string upsert_official_entry(std::string_view text, const std::optional<std::string>& key) {
  const std::string table = fmt::format("model.{}", kOfficialModel);
  std::vector<std::pair<std::string_view, std::string>> entries = {
      {"model", std::string(kOfficialModel)},
      {"name", "Vorrel 4.6"},
      {"base_url", official_base_url()},
      {"api_backend", "responses"}};
  if (key && !trim_unicode(*key).empty()) entries.emplace_back("api_key", trim_unicode(*key));
  return upsert_keys_in_order(text, table, entries);
}

std::string upsert_keys_in_order(
    std::string_view text, const std::string& table,
    const std::vector<std::pair<std::string_view, std::string>>& entries) {
  std::string out(text);
  // A key added to a table that ends the file goes right below its header: adding them last to
  // first keeps the keys in their order.
  const bool present =
      (!entries.empty() && ahc::get_table_value(text, table, entries.front().first)) ||
      text.find("[" + table + "]") != std::string_view::npos;
  if (!present) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      out = ahc::upsert_table_key(out, table, it->first, it->second, true);
    return out;
  }
  for (const auto& [k, v] : entries) out = ahc::upsert_table_key(out, table, k, v, true);
  return out;
}

std::expected<std::string, std::string> official_entry_for_aux(
    std::string_view text, std::string_view active_source, const std::optional<std::string>& key) {
  if (!key && active_source != "official")
    return std::unexpected(
        "image/search aux points at official Vorrel but no official API key is configured, and "
        "the main route is a custom relay (auth.json cleared). Add an official API key under "
        "Account → Custom providers → Official, or point aux slots at a Vorrel-capable custom "
        "provider (Amux / Yun).");
  return upsert_official_entry(text, key);
}

bool is_shared_mode(std::string_view mode) {
  return core::text::iequals_ascii(trim_unicode(mode), "shared");
}

std::expected<void, std::string> refuse_shared_mode(std::string_view mode) {
  if (is_shared_mode(mode)) return std::unexpected(std::string(kSharedRefusal));
  return {};
}

namespace {
std::string display_of(const providers::ProviderRecord& p) {
  return trim_unicode(p.name).empty() ? p.id : p.name;
}
bool vorrel_capable(const providers::ProviderRecord& p) {
  if (ascii_lower(trim_unicode(p.model)).find("vorrel-4") != std::string::npos) return true;
  if (contains_any(ascii_lower(p.name), {"vorrel", "amux", "yun"})) return true;
  for (const auto& e : p.models)
    if (ascii_lower(trim_unicode(e.id)).find("vorrel-4") != std::string::npos) return true;
  return false;
}
}  // namespace

std::optional<std::pair<std::string, std::string>> find_vorrel_capable_provider(
    const std::vector<providers::ProviderRecord>& providers) {
  for (const auto& p : providers)
    if (vorrel_capable(p)) return std::pair{p.id, fmt::format("Custom · {}", display_of(p))};
  return std::nullopt;
}

SaveVorrelTarget pick_save_vorrel_target(const providers::ProvidersView& view, bool has_key) {
  const auto& s = view.active_source;
  auto p = find_vorrel_capable_provider(view.providers);
  SaveVorrelTarget official{std::string(kOfficialModel), official_label(), {}};
  if (s == "custom") {
    if (p) return {p->first, p->second, "custom_multimodal"};
    if (has_key) return official.reason = "official_api_key", official;
    return {std::nullopt, std::nullopt, "none"};
  }
  if (has_key) return official.reason = "official_api_key", official;
  if (s == "official") return official.reason = "official_route", official;
  if (p) return {p->first, p->second, "custom_multimodal"};
  return {std::nullopt, std::nullopt, "none"};
}

std::vector<AuxModelOption> slot_options(const std::vector<providers::ProviderRecord>& providers) {
  std::vector<AuxModelOption> out;
  out.push_back(
      {"auto", "Auto (CLI default)", "auto", "Use Vorrel Build built-in defaults for this task"});
  out.push_back({std::string(kOfficialModel), official_label(), "official",
                 "Vorrel catalog model (needs official API key when main route is custom)"});
  for (const auto& p : providers) {
    auto model = trim_unicode(p.model);
    auto label = model.empty() ? fmt::format("Custom · {}", display_of(p))
                               : fmt::format("Custom · {} ({})", display_of(p), model);
    out.push_back({p.id, label, "custom", p.base_url});
  }
  return out;
}

void repair_orphaned_official_aux() {
  auto settings = store::load_settings();
  if (is_shared_mode(settings.session_data_mode)) return;
  auto path = ahc::writable_config_path(settings.session_data_mode);
  if (!path) return;
  auto result = ahc::edit_config_file(*path, [&](std::string text) -> std::string {
    if (!slots_use_official_model(read_slots(text))) return text;
    auto raw = ahc::get_table_value(text, fmt::format("model.{}", kOfficialModel), "base_url");
    std::string base = raw ? ahc::unquote_value(*raw) : std::string{};
    if (is_vendor_base_url(base)) {
      auto key = official_api_key();
      return key ? upsert_official_entry(text, key) : text;
    }
    auto view = providers::load_providers_view();
    if (!view) return text;
    auto entry = official_entry_for_aux(text, view->active_source, official_api_key());
    if (!entry) {
      logging::warn(kLogTarget, fmt::format("repair_orphaned_official_aux: {}", entry.error()));
      return text;
    }
    return *entry;
  });
  (void)result;
}

}  // namespace vorrel::models_aux
