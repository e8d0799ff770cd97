#include "providers/entries.hpp"

#include <fmt/format.h>

#include <cmath>
#include <set>

#include "agent_cli/agent_home_config.hpp"
#include "core/field_limits.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "providers/view.hpp"

namespace vorrel::providers {

namespace {

using OJson = nlohmann::ordered_json;
using core::text::trim_unicode;

std::string found(const OJson& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
  if (v.is_number_unsigned()) return fmt::format("integer `{}`", v.get<std::uint64_t>());
  if (v.is_number_integer()) return fmt::format("integer `{}`", v.get<std::int64_t>());
  if (v.is_number_float()) return fmt::format("floating point `{}`", v.get<double>());
  if (v.is_string()) return fmt::format("string {}", v.dump());
  if (v.is_array()) return "sequence";
  return "map";
}

std::string invalid_type(const OJson& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found(v), expected);
}

std::expected<std::string, std::string> text_field(const OJson& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

std::expected<bool, std::string> bool_field(const OJson& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::expected<std::optional<bool>, std::string> opt_bool_field(const OJson& v) {
  if (v.is_null()) return std::optional<bool>{};
  auto b = bool_field(v);
  if (!b) return std::unexpected(b.error());
  return std::optional<bool>{*b};
}

std::expected<std::optional<std::uint64_t>, std::string> opt_u64_field(const OJson& v) {
  if (v.is_null()) return std::optional<std::uint64_t>{};
  if (v.is_number_unsigned()) return std::optional<std::uint64_t>{v.get<std::uint64_t>()};
  if (v.is_number_integer())
    return std::unexpected(
        fmt::format("invalid value: integer `{}`, expected u64", v.get<std::int64_t>()));
  return std::unexpected(invalid_type(v, "u64"));
}

// One record field: its key, whether it is required, and how its value is read.
template <class R>
struct Field {
  std::string_view key;
  bool required;
  std::function<std::optional<std::string>(R&, const OJson&)> read;
};

template <class R>
std::expected<R, std::string> decode_record(const OJson& v, std::string_view struct_name,
                                            const std::vector<Field<R>>& fields) {
  R record{};
  if (v.is_object()) {
    std::set<std::string_view> seen;
    for (const auto& [key, value] : v.items()) {
      for (const auto& f : fields) {
        if (f.key != key) continue;
        if (!seen.insert(f.key).second)
          return std::unexpected(fmt::format("duplicate field `{}`", key));
        if (auto error = f.read(record, value)) return std::unexpected(*error);
      }
    }
    for (const auto& f : fields)
      if (f.required && !seen.contains(f.key))
        return std::unexpected(fmt::format("missing field `{}`", f.key));
    return record;
  }
  if (v.is_array()) {
    std::size_t required = 0;
    for (const auto& f : fields) required += f.required ? 1 : 0;
    if (v.size() < required)
      return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements",
                                         v.size(), struct_name, fields.size()));
    if (v.size() > fields.size())
      return std::unexpected(
          fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto error = fields[i].read(record, v[i])) return std::unexpected(*error);
    return record;
  }
  return std::unexpected(invalid_type(v, fmt::format("struct {}", struct_name)));
}

template <class R, class T>
std::optional<std::string> assign(R& record, T R::*member,
                                  const std::expected<T, std::string>& value) {
  if (!value) return value.error();
  record.*member = *value;
  return std::nullopt;
}

std::expected<ProviderEffortEntry, std::string> decode_effort(const OJson& v) {
  using E = ProviderEffortEntry;
  static const std::vector<Field<E>> fields = {
      {"id", true, [](E& e, const OJson& j) { return assign(e, &E::id, text_field(j)); }},
      {"name", false, [](E& e, const OJson& j) { return assign(e, &E::name, text_field(j)); }},
      {"isDefault", false,
       [](E& e, const OJson& j) { return assign(e, &E::is_default, bool_field(j)); }},
  };
  return decode_record<E>(v, "ProviderEffortEntry", fields);
}

template <class R, class F>
std::expected<std::vector<R>, std::string> decode_list(const OJson& value, F decode_one) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<R> out;
  for (const auto& item : value) {
    auto decoded = decode_one(item);
    if (!decoded) return std::unexpected(decoded.error());
    out.push_back(std::move(*decoded));
  }
  return out;
}

std::expected<ProviderModelEntry, std::string> decode_model(const OJson& v) {
  using M = ProviderModelEntry;
  static const std::vector<Field<M>> fields = {
      {"id", true, [](M& m, const OJson& j) { return assign(m, &M::id, text_field(j)); }},
      {"name", true, [](M& m, const OJson& j) { return assign(m, &M::name, text_field(j)); }},
      {"contextWindow", false,
       [](M& m, const OJson& j) { return assign(m, &M::context_window, opt_u64_field(j)); }},
      {"supportsVision", false,
       [](M& m, const OJson& j) { return assign(m, &M::supports_vision, opt_bool_field(j)); }},
      {"supportsVideo", false,
       [](M& m, const OJson& j) { return assign(m, &M::supports_video, opt_bool_field(j)); }},
      {"efforts", false,
       [](M& m, const OJson& j) {
         return assign(m, &M::efforts, decode_list<ProviderEffortEntry>(j, decode_effort));
       }},
  };
  return decode_record<M>(v, "ProviderModelEntry", fields);
}

std::expected<ProviderHeaderEntry, std::string> decode_header(const OJson& v) {
  using H = ProviderHeaderEntry;
  static const std::vector<Field<H>> fields = {
      {"name", true, [](H& h, const OJson& j) { return assign(h, &H::name, text_field(j)); }},
      {"value", true, [](H& h, const OJson& j) { return assign(h, &H::value, text_field(j)); }},
  };
  return decode_record<H>(v, "ProviderHeaderEntry", fields);
}

bool is_token_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_|~`").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_header_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxHeaderNameBytes) return false;
  for (unsigned char c : name)
    if (!is_token_char(c)) return false;
  return true;
}

bool valid_header_value(std::string_view value) {
  return !value.empty() && value.size() <= kMaxHeaderValueBytes &&
         value.find_first_of("\r\n") == std::string_view::npos;
}

// The stored JSON array text, or nothing when it is blank or not one array.
std::optional<OJson> parse_stored_array(const std::optional<std::string>& text) {
  if (!text || trim_unicode(*text).empty()) return std::nullopt;
  auto parsed = core::json::parse_ordered(*text, {.reject_duplicate_keys = true});
  if (!parsed || !parsed->is_array()) return std::nullopt;
  return std::move(*parsed);
}

// The end (one past the closing quote) of the double-quoted part that starts at `open`, or npos.
std::size_t closing_quote(std::string_view s, std::size_t open) {
  for (std::size_t i = open + 1; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
      continue;
    }
    if (s[i] == '"') return i + 1;
  }
  return std::string_view::npos;
}

// The first "=" outside a double-quoted part, or npos.
std::size_t unquoted_equals(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') {
      auto end = closing_quote(s, i);
      if (end == std::string_view::npos) return std::string_view::npos;
      i = end - 1;
      continue;
    }
    if (s[i] == '=') return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::expected<std::vector<ProviderModelEntry>, std::string> decode_model_entries(
    const OJson& value) {
  return decode_list<ProviderModelEntry>(value, decode_model);
}
std::expected<std::vector<ProviderEffortEntry>, std::string> decode_effort_entries(
    const OJson& value) {
  return decode_list<ProviderEffortEntry>(value, decode_effort);
}
std::expected<std::vector<ProviderHeaderEntry>, std::string> decode_header_entries(
    const OJson& value) {
  return decode_list<ProviderHeaderEntry>(value, decode_header);
}

OJson to_json(const ProviderEffortEntry& e) {
  return core::records::to_json(e);
}

OJson to_json(const ProviderModelEntry& m) {
  return core::records::to_json(m);
}

OJson to_json(const ProviderHeaderEntry& h) {
  return core::records::to_json(h);
}

std::string models_json_text(const std::vector<ProviderModelEntry>& entries) {
  OJson list = OJson::array();
  for (const auto& m : entries) list.push_back(to_json(m));
  return core::json::compact(list);
}

std::string efforts_json_text(const std::vector<ProviderEffortEntry>& entries) {
  OJson list = OJson::array();
  for (const auto& e : entries) list.push_back(to_json(e));
  return core::json::compact(list);
}

std::string headers_inline_table(const std::vector<ProviderHeaderEntry>& entries) {
  std::string out = "{ ";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ", ";
    out += agent_home_config::quote_basic_string(entries[i].name) + " = " +
           agent_home_config::quote_basic_string(entries[i].value);
  }
  return out + " }";
}

std::vector<ProviderEffortEntry> normalize_effort_entries(
    std::vector<ProviderEffortEntry> entries) {
  std::vector<ProviderEffortEntry> out;
  std::set<std::string> seen;
  bool have_default = false;
  for (auto& e : entries) {
    std::string id(trim_unicode(e.id));
    if (id.empty() || !seen.insert(id).second) continue;
    std::string name(trim_unicode(e.name));
    const bool is_default = e.is_default && !have_default;
    have_default = have_default || is_default;
    out.push_back({.id = id, .name = name.empty() ? id : name, .is_default = is_default});
  }
  return out;
}

std::vector<ProviderModelEntry> normalize_model_entries(std::vector<ProviderModelEntry> entries) {
  std::vector<ProviderModelEntry> out;
  std::set<std::string> seen;
  for (auto& m : entries) {
    std::string id(trim_unicode(m.id));
    if (id.empty() || !seen.insert(id).second) continue;
    std::string name(trim_unicode(m.name));
    ProviderModelEntry kept = std::move(m);
    kept.id = id;
    kept.name = name.empty() ? id : name;
    if (kept.context_window == 0u) kept.context_window.reset();
    kept.efforts = normalize_effort_entries(std::move(kept.efforts));
    out.push_back(std::move(kept));
  }
  return out;
}

std::expected<void, std::string> check_headers(const std::vector<ProviderHeaderEntry>& entries) {
  for (const auto& h : entries) {
    const std::string_view name = core::text::trim(h.name);
    const std::string_view value = core::text::trim(h.value);
    if (name.empty() && value.empty()) continue;
    const auto shown = core::limits::quoted(name);
    if (name.size() > kMaxHeaderNameBytes)
      return std::unexpected(fmt::format(
          "provider header name `{}` is too long ({} bytes, at most {}). Nothing was saved.", shown,
          name.size(), kMaxHeaderNameBytes));
    if (!valid_header_name(name))
      return std::unexpected(
          fmt::format("provider header name `{}` may only contain letters, digits and "
                      "!#$%&'*+-.^_|~`. Nothing was saved.",
                      shown));
    if (value.find_first_of("\r\n") != std::string_view::npos)
      return std::unexpected(fmt::format(
          "provider header `{}` holds a line break in its value. Nothing was saved.", shown));
    if (value.size() > kMaxHeaderValueBytes)
      return std::unexpected(fmt::format(
          "provider header `{}` value is too long ({} bytes, at most {}). Nothing was saved.",
          shown, value.size(), kMaxHeaderValueBytes));
  }
  return {};
}

std::vector<ProviderHeaderEntry> normalize_headers(std::vector<ProviderHeaderEntry> entries) {
  std::vector<ProviderHeaderEntry> out;
  for (const auto& h : entries) {
    std::string name(core::text::trim(h.name));
    std::string value(core::text::trim(h.value));
    if (!valid_header_name(name) || !valid_header_value(value)) continue;
    auto same = std::find_if(out.begin(), out.end(), [&](const ProviderHeaderEntry& kept) {
      return core::text::iequals_ascii(kept.name, name);
    });
    if (same != out.end()) {
      *same = {.name = name, .value = value};
      continue;
    }
    if (out.size() >= kMaxHeaders) continue;
    out.push_back({.name = name, .value = value});
  }
  return out;
}

std::vector<ProviderModelEntry> default_model_list(std::string_view id, std::string_view name) {
  std::string trimmed_id(trim_unicode(id));
  if (trimmed_id.empty()) return {};
  std::string trimmed_name(trim_unicode(name));
  return {{.id = trimmed_id, .name = trimmed_name.empty() ? trimmed_id : trimmed_name}};
}

std::vector<ProviderModelEntry> parse_app_models(const std::optional<std::string>& text,
                                                 std::string_view fallback_id,
                                                 std::string_view fallback_name) {
  if (auto array = parse_stored_array(text)) {
    if (auto decoded = decode_model_entries(*array)) {
      auto normalized = normalize_model_entries(std::move(*decoded));
      if (!normalized.empty()) return normalized;
    }
  }
  return default_model_list(fallback_id, fallback_name);
}

std::vector<ProviderEffortEntry> parse_app_efforts(const std::optional<std::string>& text) {
  auto array = parse_stored_array(text);
  if (!array) return {};
  auto decoded = decode_effort_entries(*array);
  if (!decoded) return {};
  return normalize_effort_entries(std::move(*decoded));
}

std::string unquote_header_text(std::string_view text) {
  auto t = trim_unicode(text);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"')
    return agent_home_config::read_string_value(t);
  return std::string(t);
}

std::vector<ProviderHeaderEntry> parse_extra_headers(const std::optional<std::string>& text) {
  if (!text) return {};
  auto t = trim_unicode(*text);
  if (t.size() < 2 || t.front() != '{' || t.back() != '}') return {};
  std::string_view rest = trim_unicode(t.substr(1, t.size() - 2));
  std::vector<ProviderHeaderEntry> entries;
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == ',') rest.remove_prefix(1);
    rest = trim_unicode(rest);
    if (rest.empty()) break;
    const auto eq = unquoted_equals(rest);
    if (eq == std::string_view::npos) break;
    std::string key = unquote_header_text(rest.substr(0, eq));
    std::string_view after = rest.substr(eq + 1);
    while (!after.empty() && std::isspace(static_cast<unsigned char>(after.front())))
      after.remove_prefix(1);
    std::string value;
    bool last = false;
    if (after.starts_with('"')) {
      auto end = closing_quote(after, 0);
      if (end == std::string_view::npos) {
        value = unquote_header_text(after);
        rest = {};
        last = true;
      } else {
        value = unquote_header_text(after.substr(0, end));
        rest = after.substr(end);
      }
    } else {
      auto comma = after.find(',');
      value = std::string(core::text::trim(after.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view{} : after.substr(comma);
    }
    if (!key.empty()) entries.push_back({.name = std::move(key), .value = std::move(value)});
    if (last) break;
  }
  return normalize_headers(std::move(entries));
}

}  // namespace vorrel::providers
