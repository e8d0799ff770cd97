#pragma once
// A record's compact JSON text (core/record.hpp), written without building its JSON.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/record.hpp"

namespace vorrel::core::records {

// `append_compact(out, value)` appends what `json::compact(to_json<nlohmann::json>(value))`
// writes, byte for byte: an object's keys sorted, strings escaped as `compact` escapes them (what
// is not UTF-8 replaced), the rules of core/record.hpp (a field left out when empty, a word outside
// its set refused). A record's text, booleans, integers and their optionals are written member by
// member from the record's field list, in the keys' order found when the program is compiled;
// any other member (a number with a fraction, a list, a nested record, any JSON) through its JSON.
// For an event told many times a second (a streamed delta, core/emitter.hpp's `EventText`).

namespace detail {

template <class M>
inline constexpr bool writes_plain = std::is_same_v<M, std::string> ||
                                     std::is_same_v<M, std::string_view> ||
                                     (std::is_integral_v<M> && !std::is_same_v<M, char> &&
                                      !std::is_same_v<M, signed char> &&
                                      !std::is_same_v<M, unsigned char>);

template <class M>
struct optional_plain : std::false_type {};
template <class M>
struct optional_plain<std::optional<M>> : std::bool_constant<writes_plain<M>> {};

// A key written as it stands: printable ASCII with nothing `compact` escapes.
constexpr bool plain_key(std::string_view key) {
  for (const char c : key)
    if (c < 0x20 || c == '"' || c == '\\' || static_cast<unsigned char>(c) >= 0x7f) return false;
  return true;
}

// The field list's indices in the order of their keys (as a JSON object with sorted keys holds
// them: byte by byte, as `std::string` compares).
template <Record R>
constexpr auto sorted_field_order() {
  constexpr auto fields = R::fields();
  constexpr std::size_t n = std::tuple_size_v<std::remove_const_t<decltype(fields)>>;
  const std::array<std::string_view, n> keys = std::apply(
      [](const auto&... f) { return std::array<std::string_view, n>{f.key...}; }, fields);
  std::array<std::size_t, n> order{};
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  for (std::size_t i = 0; i < n; ++i)
    if (!plain_key(keys[i])) throw "a record key that its compact text would escape";
  return order;
}

}  // namespace detail

// About how long `append_compact` writes `value`: its keys and texts as they stand, 24 bytes for
// any other member (room to reserve at once, so that the text is not grown along the way).
template <class M>
std::size_t compact_size_hint(const M& value) {
  if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::string_view>) {
    return value.size() + 2;
  } else if constexpr (detail::optional_plain<M>::value) {
    return value ? compact_size_hint(*value) : 4;
  } else if constexpr (Record<M>) {
    std::size_t size = 2;
    std::apply(
        [&](const auto&... f) {
          ((size += f.key.size() + 4 + compact_size_hint(value.*(f.member))), ...);
        },
        M::fields());
    return size;
  } else {
    return 24;
  }
}

template <class M>
void append_compact(std::string& out, const M& value) {
  using namespace detail;
  if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::string_view>) {
    json::append_string(out, value);
  } else if constexpr (std::is_same_v<M, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (writes_plain<M>) {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, end);
  } else if constexpr (optional_plain<M>::value) {
    if (value)
      append_compact(out, *value);
    else
      out += "null";
  } else if constexpr (Record<M>) {
    static constexpr auto order = sorted_field_order<M>();
    static constexpr auto fields = M::fields();
    out += '{';
    bool first = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (
          [&] {
            const auto& f = std::get<order[I]>(fields);
            const auto& member = value.*(f.member);
            if (f.omitted && is_empty_value(member)) return;
            if (!f.words.empty()) check_words(f.key, member, f.words);
            if (!first) out += ',';
            first = false;
            out += '"';
            out += f.key;
            out += "\":";
            append_compact(out, member);
          }(),
          ...);
    }
    (std::make_index_sequence<order.size()>{});
    out += '}';
  } else {
    out += json::compact(to_json<nlohmann::json>(value));
  }
}

}  // namespace vorrel::core::records
