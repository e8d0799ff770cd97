#pragma once
// Whether a JSON document, as it is sent, lists the keys of each of its objects in sorted order.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vorrel::testing {

// The path of the first object whose keys are not in ascending byte order, or none.
inline std::optional<std::string> first_unsorted_object(const nlohmann::ordered_json& value,
                                                        const std::string& path = "$") {
  if (value.is_object()) {
    std::optional<std::string> before;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (before && !(*before < it.key()))
        return path + " (\"" + *before + "\" before \"" + it.key() + "\")";
      before = it.key();
      if (auto inner = first_unsorted_object(*it, path + "." + it.key())) return inner;
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto inner = first_unsorted_object(value[i], path + "[" + std::to_string(i) + "]"))
        return inner;
  }
  return std::nullopt;
}

}  // namespace vorrel::testing
