/*
 * Builds the type-language text that type_text puts together for a record's members, and ends the
 * process on a word outside its field's set when the checks are on.
 */
#include "core/record.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/emitter.hpp"

namespace vorrel::core::records::detail {

void word_outside(std::string_view key, std::string_view word,
                  std::span<const std::string_view> words) {
  // With the checks off this returns, and the caller goes on to write the word.
  if (!lock_checks_on()) return;
  std::fprintf(stderr, "record key \"%.*s\" written with \"%.*s\", not one of %s\n",
               static_cast<int>(key.size()), key.data(), static_cast<int>(word.size()), word.data(),
               words_type(words).c_str());
  std::abort();
}

std::string words_type(std::span<const std::string_view> words) {
  std::string out;
  for (auto word : words) {
    // The words a and b give 'a' | 'b'; an empty list gives an empty text.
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
