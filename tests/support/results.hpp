#pragma once
// Reading a result a test expects to be a refusal: its error, or a text that says it succeeded,
// so that an accepted value fails the comparison instead of reading an error that is not there.
#include <expected>
#include <string>

namespace vorrel::testing {

inline constexpr const char* kNoRefusal = "(no refusal: the result holds a value)";

template <class T, class E>
std::string refusal_of(const std::expected<T, E>& result) {
  if (result) return kNoRefusal;
  return std::string(result.error());
}

}  // namespace vorrel::testing
