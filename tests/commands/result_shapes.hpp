#pragma once
// A command's real answer against the result the catalogue declares for it (and so the page's
// contract): one line a departure, empty when the answer has the declared shape.
#include <string>
#include <string_view>

#include "core/command_types.hpp"
#include "core/event_catalog.hpp"

namespace vorrel::commands::testing {

inline std::string result_mismatches(std::string_view command, const Json& answer) {
  auto shape = core::events::find_result(command);
  if (!shape) return "no result declared for " + std::string(command);
  std::string out;
  for (const auto& line : core::events::shape_mismatches(*shape, nlohmann::json(answer)))
    out += line + "\n";
  return out;
}

}  // namespace vorrel::commands::testing
