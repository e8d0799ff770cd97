/*
 * Builds the literal with json::compact, then rewrites its markup characters as JSON escapes.
 */
#include "core/quote.hpp"

#include "core/json.hpp"

namespace vorrel::core {

std::string json_quoted(std::string_view text) {
  return json::compact(json::Json(std::string(text)));
}

std::string script_quoted(std::string_view text) {
  std::string safe;
  // No byte of a multi-byte UTF-8 character equals these ASCII characters, so none is split.
  for (char c : json_quoted(text)) {
    if (c == '<')
      safe += "\\u003c";
    else if (c == '>')
      safe += "\\u003e";
    else if (c == '&')
      safe += "\\u0026";
    else
      safe += c;
  }
  return safe;
}

}  // namespace vorrel::core
