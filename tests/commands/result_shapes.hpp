#pragma once
// A command's real answer against the result the catalogue declares for it, as the lines that
// say where they part (empty when they match), for the suites that run commands by name.
#include <string>
#include <string_view>

#include "commands/table.hpp"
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
