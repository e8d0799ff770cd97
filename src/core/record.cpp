#include "core/record.hpp"

namespace vorrel::core::records::detail {

std::string words_type(std::span<const std::string_view> words) {
  std::string out;
  for (auto word : words) {
    if (!out.empty()) out += " | ";
    out += '\'';
    out += word;
    out += '\'';
  }
  return out;
}

std::string list_of(std::string element) {
  return element + "[]";
}

}  // namespace vorrel::core::records::detail
