#pragma once
// A look-up of one member of a JSON value that may be no object. Records are read and written
// by their field lists (core/record.hpp, core/record_read.hpp).
#include <string_view>

#include "core/json.hpp"

namespace vorrel::core::json {

// The member `key` of an object; nothing when it is missing or `object` is no object.
template <class J>
const J* member(const J& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace vorrel::core::json
