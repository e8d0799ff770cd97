#include "core/json.hpp"

#include <set>
#include <vector>

namespace vorrel::core::json {

namespace {

template <class J>
std::string dump(const J& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

template <class J>
std::expected<J, std::string> parse_impl(std::string_view text, ParseOptions options) {
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  typename J::parser_callback_t callback = nullptr;
  if (options.reject_duplicate_keys) {
    callback = [&](int, nlohmann::json::parse_event_t event, J& parsed) {
      using E = nlohmann::json::parse_event_t;
      if (event == E::object_start) {
        keys.emplace_back();
      } else if (event == E::object_end) {
        if (!keys.empty()) keys.pop_back();
      } else if (event == E::key && !keys.empty()) {
        if (!keys.back().insert(parsed.template get<std::string>()).second) duplicate = true;
      }
      return true;
    };
  }
  try {
    J value = J::parse(text.begin(), text.end(), callback, true, false);
    if (duplicate) return std::unexpected(std::string("duplicate key in object"));
    return value;
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

std::string pretty(const Json& value) {
  return dump(value, 2);
}
std::string pretty(const OrderedJson& value) {
  return dump(value, 2);
}
std::string compact(const Json& value) {
  return dump(value, -1);
}
std::string compact(const OrderedJson& value) {
  return dump(value, -1);
}

std::expected<Json, std::string> parse(std::string_view text, ParseOptions options) {
  return parse_impl<Json>(text, options);
}

std::expected<OrderedJson, std::string> parse_ordered(std::string_view text, ParseOptions options) {
  return parse_impl<OrderedJson>(text, options);
}

std::optional<std::string> get_string(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> get_bool(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::uint32_t> get_u32(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > 0xffffffffULL) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  auto v = it->get<std::int64_t>();
  if (v < 0 || v > 0xffffffffLL) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace vorrel::core::json
