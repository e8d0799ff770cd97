#pragma once
// Typed reads of the fields of a request of the headless channels. A field of the wrong type is
// an error that names it, so that every malformed request gets an answer.
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vorrel::platform::detail {

using Json = nlohmann::json;
template <class T>
using Field = std::expected<T, std::string>;

inline std::string wrong_type(const char* key, const char* expected) {
  return fmt::format("\"{}\" must be {}", key, expected);
}

// The string at `key`, `fallback` when absent.
inline Field<std::string> string_field(const Json& req, const char* key, std::string fallback) {
  auto it = req.find(key);
  if (it == req.end()) return fallback;
  if (!it->is_string()) return std::unexpected(wrong_type(key, "a string"));
  return it->get<std::string>();
}

inline Field<double> number_field(const Json& req, const char* key, double fallback) {
  auto it = req.find(key);
  if (it == req.end()) return fallback;
  if (!it->is_number()) return std::unexpected(wrong_type(key, "a number"));
  return it->get<double>();
}

inline Field<bool> bool_field(const Json& req, const char* key, bool fallback) {
  auto it = req.find(key);
  if (it == req.end()) return fallback;
  if (!it->is_boolean()) return std::unexpected(wrong_type(key, "true or false"));
  return it->get<bool>();
}

inline Field<std::vector<std::string>> strings_field(const Json& req, const char* key) {
  auto it = req.find(key);
  if (it == req.end()) return std::vector<std::string>{};
  if (!it->is_array()) return std::unexpected(wrong_type(key, "a list of strings"));
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) return std::unexpected(wrong_type(key, "a list of strings"));
    out.push_back(v.get<std::string>());
  }
  return out;
}

// A page frame `{"id","type":"req","method","params"}`: the command and its arguments.
inline Field<std::pair<std::string, Json>> page_request(const Json& frame) {
  if (!frame.is_object()) return std::unexpected("request is not a JSON object");
  auto type = string_field(frame, "type", "");
  if (!type) return std::unexpected(type.error());
  if (*type != "req") return std::unexpected("\"type\" must be \"req\"");
  auto method = string_field(frame, "method", "");
  if (!method) return std::unexpected(method.error());
  if (method->empty()) return std::unexpected("\"method\" must name a command");
  Json params = frame.contains("params") ? frame["params"] : Json::object();
  return std::pair{std::move(*method), std::move(params)};
}

}  // namespace vorrel::platform::detail
