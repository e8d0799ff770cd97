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

std::string or_null(std::string type) {
  return std::move(type) + " | null";
}

std::string map_of(std::string value) {
  return "Record<" + std::move(value) + ">";
}

std::string list_of(std::string element) {
  return element + "[]";
}

}  // namespace vorrel::core::records::detail
