#pragma once
// A command's real answer against the result its body declares (and so the page's contract): one
// line a departure, empty when the answer has the declared shape.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/table.hpp"
#include "core/command_types.hpp"
#include "core/event_catalog.hpp"

namespace vorrel::commands::testing {

// The result declared for `command` by the record its body answers.
inline std::optional<std::string_view> declared_result(std::string_view command) {
  for (const auto& r : command_table().typed_results().results)
    if (r.command == command) return r.shape;
  return std::nullopt;
}

inline std::string result_mismatches(std::string_view command, const Json& answer) {
  auto shape = declared_result(command);
  if (!shape) return "no result declared for " + std::string(command);
  std::string out;
  for (const auto& line : core::events::shape_mismatches(*shape, nlohmann::json(answer),
                                                         command_table().typed_results().records))
    out += line + "\n";
  return out;
}

// One key of a "key: type, key?: type" record description, as the page's contract reads it.
struct DeclaredKey {
  std::string key;
  bool may_be_missing = false;
  bool nullable = false;
  std::string type;
};

inline std::vector<DeclaredKey> declared_keys(std::string_view fields) {
  std::vector<DeclaredKey> out;
  while (!fields.empty()) {
    const auto end = fields.find(", ");
    const auto field = fields.substr(0, end);
    const auto colon = field.find(':');
    DeclaredKey k{std::string(field.substr(0, colon))};
    if (k.key.ends_with('?')) {
      k.may_be_missing = true;
      k.key.pop_back();
    }
    k.nullable = field.substr(colon).ends_with(" | null");
    k.type = std::string(field.substr(std::min(field.size(), colon + 2)));
    out.push_back(std::move(k));
    fields = end == std::string_view::npos ? std::string_view() : fields.substr(end + 2);
  }
  return out;
}

}  // namespace vorrel::commands::testing
