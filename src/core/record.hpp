#pragma once
// Records the host sends to the page (command answers and event payloads), declared once as C++
// structs with a field list. From that one list a record is written as JSON and described in the
// catalogue's type language (event_catalog.hpp), which the contract writer turns into the page's
// TypeScript: a key renamed in a record changes both, so the page's type check sees it, and a
// member renamed fails the host's build at every site that fills it.
//
//   struct LedgerPruned {
//     static constexpr std::string_view kRecordName = "LedgerPruned";
//     bool ok = false;
//     std::uint64_t dropped = 0;
//     static constexpr auto fields() {
//       return std::tuple{records::field("ok", &LedgerPruned::ok),
//                         records::field("dropped", &LedgerPruned::dropped)};
//     }
//   };
//
// Member types and their type-language text: std::string "string", bool "boolean", any other
// arithmetic type "number", a time point "string" (RFC 3339 UTC with milliseconds),
// `std::optional<T>` "T | null" (written as null when empty), `std::vector<T>` "T[]",
// `std::map<std::string, T>` "Record<T>", `std::variant<A, B>` "A | B", `Unknown` "unknown" (any
// JSON, written as it stands), `Object` "object" (any JSON object), `std::nullptr_t` "null",
// and a record: its name (a record without `kRecordName` can only stand alone, as an answer or
// payload, where it is written out as its fields).
//
// A field made with `omitted_field` is "key?: …": an empty optional, an empty list or map, or
// false is left out. A record with `kSortedKeys` is written with its keys sorted at every depth.
// `one_of(words)` makes a text field one of the given words ('a' | 'b'); a word outside them is
// refused when the record is written (with the checks on, in debug builds and tests, the process
// ends naming the key and the word).
#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/time.hpp"

namespace vorrel::core::records {

// Any JSON value, sent as it stands.
using Unknown = nlohmann::ordered_json;

// Any JSON object, sent as it stands.
struct Object {
  nlohmann::ordered_json value = nlohmann::ordered_json::object();
  bool operator==(const Object&) const = default;
};

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  bool omitted = false;                       // "key?": left out when empty or false
  std::span<const std::string_view> words{};  // a text that is one of these
  std::string_view aliases{};  // other keys it is read under, separated by spaces (record_read.hpp)
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return {key, member};
}
template <class R, class M>
constexpr Field<R, M> omitted_field(std::string_view key, M R::*member) {
  return {key, member, true};
}
// The field with its text restricted to `words` (a static array of the words).
template <class R, class M>
constexpr Field<R, M> one_of(Field<R, M> f, std::span<const std::string_view> words) {
  f.words = words;
  return f;
}

template <class T>
concept Record = requires {
  T::fields();
};

// A record whose readers expect its keys sorted, at every depth (what it holds included), where
// others are written in field order: it declares `static constexpr bool kSortedKeys = true;`.
template <class T>
concept SortedRecord = Record<T> && requires {
  requires T::kSortedKeys;
};

template <class T>
concept NamedRecord = Record<T> && requires {
  { T::kRecordName } -> std::convertible_to<std::string_view>;
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class T, class C, class A>
struct is_map<std::map<std::string, T, C, A>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... T>
struct is_variant<std::variant<T...>> : std::true_type {};

std::string words_type(std::span<const std::string_view> words);
// "T[]" of an element type; a union cannot be listed in the type language, which the catalogue's
// test finds (the text then holds "|" before the "[]").
std::string list_of(std::string element);
// "T | null" and "Record<T>", written out of line: inlined, GCC 12 takes the string's growth for a
// write past its end (a false -Warray-bounds).
std::string or_null(std::string type);
std::string map_of(std::string value);

}  // namespace detail

template <class M>
std::string type_text(std::span<const std::string_view> words = {}) {
  using namespace detail;
  if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::string_view>)
    return words.empty() ? std::string("string") : words_type(words);
  else if constexpr (std::is_same_v<M, bool>)
    return "boolean";
  else if constexpr (std::is_arithmetic_v<M>)
    return "number";
  else if constexpr (std::is_same_v<M, std::chrono::system_clock::time_point>)
    return "string";
  else if constexpr (std::is_same_v<M, std::nullptr_t>)
    return "null";
  else if constexpr (std::is_same_v<M, Unknown>)
    return "unknown";
  else if constexpr (std::is_same_v<M, Object>)
    return "object";
  else if constexpr (is_optional<M>::value)
    return or_null(type_text<typename M::value_type>(words));
  else if constexpr (is_vector<M>::value)
    return list_of(type_text<typename M::value_type>(words));
  else if constexpr (is_map<M>::value)
    return map_of(type_text<typename M::mapped_type>(words));
  else if constexpr (is_variant<M>::value)
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      std::string out;
      ((out += (I ? " | " : "") + type_text<std::variant_alternative_t<I, M>>(words)), ...);
      return out;
    }
  (std::make_index_sequence<std::variant_size_v<M>>{});
  else if constexpr (NamedRecord<M>) return std::string(M::kRecordName);
  else static_assert(sizeof(M) == 0, "a record member of a type the catalogue cannot describe");
}

namespace detail {

// A field's type: for a field left out when empty, an optional's value type (its empty value is
// the key left out, not null).
template <class M>
std::string field_type(bool omitted, std::span<const std::string_view> words) {
  if constexpr (is_optional<M>::value)
    if (omitted) return type_text<typename M::value_type>(words);
  return type_text<M>(words);
}

}  // namespace detail

// The record's fields as "key: type, key?: type".
template <Record R>
std::string fields_text() {
  std::string out;
  std::apply(
      [&](const auto&... f) {
        ((out += (out.empty() ? "" : ", ") + std::string(f.key) + (f.omitted ? "?: " : ": ") +
                 detail::field_type<std::remove_cvref_t<decltype(std::declval<R>().*(f.member))>>(
                     f.omitted, f.words)),
         ...);
      },
      R::fields());
  return out;
}

// An answer's or payload's shape: a named record or any other type by its type, a record without
// a name by its fields.
template <class T>
std::string shape_text() {
  if constexpr (Record<T> && !NamedRecord<T>)
    return fields_text<T>();
  else
    return type_text<T>();
}

// Calls `visit(name, fields)` for every named record `T` names, nested ones first, each as often
// as it is reached (the caller keeps one of each).
template <class T, class Visit>
void visit_records(Visit&& visit) {
  using namespace detail;
  if constexpr (is_optional<T>::value || is_vector<T>::value)
    visit_records<typename T::value_type>(visit);
  else if constexpr (is_map<T>::value)
    visit_records<typename T::mapped_type>(visit);
  else if constexpr (is_variant<T>::value)
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (visit_records<std::variant_alternative_t<I, T>>(visit), ...);
    }
  (std::make_index_sequence<std::variant_size_v<T>>{});
  else if constexpr (Record<T>) {
    std::apply(
        [&](const auto&... f) {
          (visit_records<std::remove_cvref_t<decltype(std::declval<T>().*(f.member))>>(visit), ...);
        },
        T::fields());
    if constexpr (NamedRecord<T>) visit(std::string_view(T::kRecordName), fields_text<T>());
  }
}

namespace detail {

template <class M>
bool is_empty_value(const M& value) {
  if constexpr (std::is_same_v<M, bool>)
    return !value;
  else if constexpr (is_optional<M>::value)
    return !value.has_value();
  else if constexpr (is_vector<M>::value || is_map<M>::value)
    return value.empty();
  else
    return false;
}

}  // namespace detail

namespace detail {

// Reports a word outside its field's set (core/emitter.hpp's checks: ends the process when on).
void word_outside(std::string_view key, std::string_view word,
                  std::span<const std::string_view> words);

template <class M>
void check_words(std::string_view key, const M& value, std::span<const std::string_view> words) {
  if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::string_view>) {
    if (std::find(words.begin(), words.end(), std::string_view(value)) == words.end())
      word_outside(key, value, words);
  } else if constexpr (is_optional<M>::value) {
    if (value) check_words(key, *value, words);
  } else if constexpr (is_vector<M>::value) {
    for (const auto& item : value) check_words(key, item, words);
  } else if constexpr (is_map<M>::value) {
    for (const auto& [name, item] : value) check_words(key, item, words);
  } else if constexpr (is_variant<M>::value) {
    std::visit([&](const auto& v) { check_words(key, v, words); }, value);
  }
}

}  // namespace detail

template <class J = nlohmann::ordered_json, class M>
J to_json(const M& value);

template <class J, Record R>
J record_json(const R& record) {
  J out = J::object();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& member = record.*(f.member);
              if (f.omitted && detail::is_empty_value(member)) return;
              if (!f.words.empty()) detail::check_words(f.key, member, f.words);
              out[std::string(f.key)] = to_json<J>(member);
            }(),
            ...);
      },
      R::fields());
  return out;
}

// The value as JSON: a record as an object with its keys in field order (`J` an ordered JSON)
// and the rules above.
template <class J, class M>
J to_json(const M& value) {
  using namespace detail;
  if constexpr (std::is_same_v<M, std::chrono::system_clock::time_point>)
    return J(core::time::rfc3339(value));
  else if constexpr (std::is_same_v<M, std::nullptr_t>)
    return J(nullptr);
  else if constexpr (std::is_same_v<M, Unknown>)
    return J(value);
  else if constexpr (std::is_same_v<M, Object>)
    return J(value.value);
  else if constexpr (is_optional<M>::value)
    return value ? to_json<J>(*value) : J(nullptr);
  else if constexpr (is_vector<M>::value) {
    J out = J::array();
    for (const auto& item : value) out.push_back(to_json<J>(item));
    return out;
  } else if constexpr (is_map<M>::value) {
    J out = J::object();
    for (const auto& [key, item] : value) out[key] = to_json<J>(item);
    return out;
  } else if constexpr (is_variant<M>::value)
    return std::visit([](const auto& v) { return to_json<J>(v); }, value);
  else if constexpr (SortedRecord<M>)
    return J(record_json<nlohmann::json>(value));
  else if constexpr (Record<M>)
    return record_json<J>(value);
  else
    return J(value);
}

// A record equals the JSON it is written as (a test that reads a body's answer directly compares
// it with the JSON the page receives); gtest prints it as that JSON.
template <Record R, class J>
requires std::is_same_v<J, nlohmann::ordered_json> || std::is_same_v<J, nlohmann::json>
bool operator==(const R& record, const J& value) {
  return to_json<J>(record) == value;
}
template <Record R>
void PrintTo(const R& record, std::ostream* out) {
  *out << to_json(record).dump();
}

}  // namespace vorrel::core::records
