#pragma once
// A text written as a JSON string literal (quotes included), for the places that build JSON or
// script text by hand: bytes that are not UTF-8 become U+FFFD instead of failing.
#include <string>
#include <string_view>

namespace vorrel::core {

std::string json_quoted(std::string_view text);
// The same with "<", ">" and "&" escaped too, so that the literal can stand inside an HTML
// script element without ending it.
std::string script_quoted(std::string_view text);

}  // namespace vorrel::core
