#pragma once
// Members the agents fill as they please: a key may hold a value of another type than the one the
// client reads (a count written as a text, a list where one text was meant). Declared as
// `Loose<T>` in a record (core/record_read.hpp), such a key still counts as present, so that the
// first of a field's spellings present decides as everywhere else, and its value is the member's
// only when it is a T; a JSON null reads as nothing.
#include <optional>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/record_read.hpp"

namespace vorrel::acp_client::protocol {

template <class T>
using Loose = std::optional<std::variant<T, nlohmann::json>>;

// The member's value when the agent wrote a T there, else nothing.
template <class T>
const T* loose(const Loose<T>& member) {
  return member ? std::get_if<T>(&*member) : nullptr;
}
template <class T>
std::optional<T> loose_value(Loose<T>&& member) {
  if (T* value = member ? std::get_if<T>(&*member) : nullptr) return std::move(*value);
  return std::nullopt;
}
template <class T>
std::optional<T> loose_value(const Loose<T>& member) {
  if (const T* value = loose(member)) return *value;
  return std::nullopt;
}

// The record read from an object, or an empty one from anything else: a record of loose members
// reads from every object.
template <class R>
R read_loose(const nlohmann::json& in) {
  if (!in.is_object()) return R{};
  auto read = core::records::read_json<R>(in);
  return read ? std::move(*read) : R{};
}

}  // namespace vorrel::acp_client::protocol
