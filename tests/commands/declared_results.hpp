// Where a command's real answer departs from the result the catalogue declares for it (and so
// from the page's contract): one line a difference, empty when it matches.
#pragma once

#include <string>
#include <string_view>

#include "commands/table.hpp"
#include "core/event_catalog.hpp"

namespace vorrel::commands::testing {

inline std::string declared_result_mismatches(std::string_view command, const Json& answer) {
  auto shape = core::events::find_result(command);
  if (!shape) return "no result declared for " + std::string(command);
  std::string out;
  for (const auto& line : core::events::shape_mismatches(*shape, nlohmann::json(answer)))
    out += line + "\n";
  return out;
}

}  // namespace vorrel::commands::testing
