#pragma once
// Records read from JSON by the same field list they are written by (record.hpp): a message a peer
// sends is read once, where it comes in, into its record, and the code past that point reads
// members.
//
//   struct Chunk {
//     std::optional<std::string> session_id;
//     std::optional<Content> content;
//     static constexpr auto fields() {
//       return std::tuple{records::also(records::omitted_field("sessionId", &Chunk::session_id),
//                                       "session_id"),
//                         records::omitted_field("content", &Chunk::content)};
//     }
//   };
//   auto chunk = records::read_json<Chunk>(params, "params");  // an error names the path
//
// A field is looked for under its key, then under each of its aliases (`also`, separated by
// spaces): the first present decides, as when a peer writes one spelling and not the other. A
// field absent from the object keeps the member's default when it is left out when empty
// (`omitted_field`) or is an optional; any other absent field is an error, as is a value of
// another type ("update.content.text: expected a string"). A JSON null reads as an empty
// optional; a field made with `or_default` is read as its member's default too when absent, though
// always written (a key a stored record gained after files were written without it). A time point
// is read from its RFC 3339 text. A record that keeps the members it does not declare names a
// member for them, `static constexpr auto kRest = &R::rest;` (an `Object`, or a plain JSON value).
//
// Read from a JSON value the caller gives (not const), texts and JSON values are moved out of it.
//
// Besides the member types of record.hpp, a reader's record may hold `nlohmann::json` (any JSON,
// as it stands), which only records that are read and never written use.
#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/record.hpp"
#include "core/time.hpp"

namespace vorrel::core::records {

// The field, also read under each of `aliases` (keys separated by spaces), in that order.
template <class R, class M>
constexpr Field<R, M> also(Field<R, M> f, std::string_view aliases) {
  f.aliases = aliases;
  return f;
}

// Calls `visit(key)` for the field's key and then each alias, until a call answers true.
template <class F, class Visit>
constexpr bool any_key(const F& f, Visit&& visit) {
  if (visit(f.key)) return true;
  std::string_view rest = f.aliases;
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    const std::string_view key = rest.substr(0, space);
    if (!key.empty() && visit(key)) return true;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return false;
}

// The field, read as its member's default when absent (written as ever).
template <class F>
struct DefaultedField : F {
  static constexpr bool kDefaulted = true;
};
template <class R, class M>
constexpr DefaultedField<Field<R, M>> or_default(Field<R, M> f) {
  return {f};
}

namespace detail {

template <class F>
constexpr bool is_defaulted = requires {
  F::kDefaulted;
};

template <class T>
using is_basic_json = nlohmann::detail::is_basic_json<T>;

// Where a value is read, as a chain up to the root: walked only to name the place of an error.
struct ReadAt {
  const ReadAt* parent = nullptr;
  std::string_view key;  // a member's key; empty for an element of a list
  std::size_t index = 0;

  std::string path() const {
    std::string out = parent ? parent->path() : std::string();
    if (!parent && key.empty()) return out;
    if (parent && key.empty()) return out + "[" + std::to_string(index) + "]";
    return out.empty() ? std::string(key) : out + "." + std::string(key);
  }
};

struct ReadState {
  std::string error;  // "path: what", the first error met
  bool fail(const ReadAt& at, std::string_view what) {
    if (error.empty()) {
      const auto path = at.path();
      error = path.empty() ? std::string(what) : path + ": " + std::string(what);
    }
    return false;
  }
};

template <class In>
using Mutable = std::bool_constant<!std::is_const_v<In>>;

template <class M, class In>
bool read_value(In& in, M& out, const ReadAt& at, ReadState& state);

template <class R, class In>
bool read_record(In& in, R& out, const ReadAt& at, ReadState& state) {
  if (!in.is_object()) return state.fail(at, "expected an object");
  bool ok = true;
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (!ok) return;
              using M = std::remove_cvref_t<decltype(out.*(f.member))>;
              In* found = nullptr;
              std::string_view found_key;
              any_key(f, [&](std::string_view key) {
                const auto it = in.find(key);
                if (it == in.end()) return false;
                found = &*it;
                found_key = key;
                return true;
              });
              if (!found) {
                if (f.omitted || is_optional<M>::value ||
                    is_defaulted<std::remove_cvref_t<decltype(f)>>)
                  return;
                ok = state.fail(ReadAt{&at, f.key}, "missing");
                return;
              }
              ok = read_value(*found, out.*(f.member), ReadAt{&at, found_key}, state);
            }(),
            ...);
      },
      R::fields());
  if (!ok) return false;
  if constexpr (requires { R::kRest; }) {
    auto& rest = out.*(R::kRest);
    auto& target = [&]() -> auto& {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(rest)>, Object>)
        return rest.value;
      else
        return rest;
    }
    ();
    target = std::remove_cvref_t<decltype(target)>::object();
    for (auto it = in.begin(); it != in.end(); ++it) {
      const bool declared = std::apply(
          [&](const auto&... f) {
            return (any_key(f, [&](std::string_view key) { return key == it.key(); }) || ...);
          },
          R::fields());
      if (declared) continue;
      if constexpr (Mutable<In>::value)
        target[it.key()] = std::move(*it);
      else
        target[it.key()] = *it;
    }
  }
  return true;
}

template <class M, class In>
bool read_value(In& in, M& out, const ReadAt& at, ReadState& state) {
  if constexpr (std::is_same_v<M, std::string>) {
    if (!in.is_string()) return state.fail(at, "expected a string");
    if constexpr (Mutable<In>::value)
      out = std::move(in.template get_ref<std::string&>());
    else
      out = in.template get_ref<const std::string&>();
    return true;
  } else if constexpr (std::is_same_v<M, std::chrono::system_clock::time_point>) {
    if (!in.is_string()) return state.fail(at, "expected a string");
    const auto time = core::time::parse_rfc3339(in.template get_ref<const std::string&>());
    if (!time) return state.fail(at, "expected an RFC 3339 date-time");
    out = *time;
    return true;
  } else if constexpr (std::is_same_v<M, bool>) {
    if (!in.is_boolean()) return state.fail(at, "expected a boolean");
    out = in.template get<bool>();
    return true;
  } else if constexpr (std::is_integral_v<M>) {
    if (in.is_number_unsigned()) {
      const auto v = in.template get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<M>::max()))
        return state.fail(at, "number out of range");
      out = static_cast<M>(v);
      return true;
    }
    if (in.is_number_integer()) {
      const auto v = in.template get<std::int64_t>();
      if constexpr (std::is_unsigned_v<M>) {
        if (v < 0) return state.fail(at, "number out of range");
        if (static_cast<std::uint64_t>(v) > std::numeric_limits<M>::max())
          return state.fail(at, "number out of range");
      } else if (v < std::numeric_limits<M>::min() || v > std::numeric_limits<M>::max()) {
        return state.fail(at, "number out of range");
      }
      out = static_cast<M>(v);
      return true;
    }
    return state.fail(at, "expected a whole number");
  } else if constexpr (std::is_floating_point_v<M>) {
    if (!in.is_number()) return state.fail(at, "expected a number");
    out = in.template get<M>();
    return true;
  } else if constexpr (std::is_same_v<M, std::nullptr_t>) {
    if (!in.is_null()) return state.fail(at, "expected null");
    return true;
  } else if constexpr (is_basic_json<M>::value) {
    if constexpr (Mutable<In>::value && std::is_same_v<M, std::remove_const_t<In>>)
      out = std::move(in);
    else
      out = M(in);
    return true;
  } else if constexpr (std::is_same_v<M, Object>) {
    if (!in.is_object()) return state.fail(at, "expected an object");
    return read_value(in, out.value, at, state);
  } else if constexpr (is_optional<M>::value) {
    if (in.is_null()) {
      out.reset();
      return true;
    }
    typename M::value_type value{};
    if (!read_value(in, value, at, state)) return false;
    out = std::move(value);
    return true;
  } else if constexpr (is_vector<M>::value) {
    if (!in.is_array()) return state.fail(at, "expected a list");
    out.clear();
    out.reserve(in.size());
    std::size_t i = 0;
    for (auto& item : in) {
      typename M::value_type value{};
      if (!read_value(item, value, ReadAt{&at, {}, i++}, state)) return false;
      out.push_back(std::move(value));
    }
    return true;
  } else if constexpr (is_map<M>::value) {
    if (!in.is_object()) return state.fail(at, "expected an object");
    out.clear();
    for (auto it = in.begin(); it != in.end(); ++it) {
      typename M::mapped_type value{};
      if (!read_value(*it, value, ReadAt{&at, it.key()}, state)) return false;
      out.emplace(it.key(), std::move(value));
    }
    return true;
  } else if constexpr (is_variant<M>::value) {
    // The first alternative the value reads as; the error of the last one tried when none does.
    ReadState tried;
    const auto& view = in;  // an alternative that fails takes nothing from the value
    const auto alternative = [&]<std::size_t I>() {
      tried = {};
      std::variant_alternative_t<I, M> value{};
      if (!read_value(view, value, at, tried)) return false;
      out = std::move(value);
      return true;
    };
    const bool read = [&]<std::size_t... I>(std::index_sequence<I...>) {
      return (alternative.template operator()<I>() || ...);
    }
    (std::make_index_sequence<std::variant_size_v<M>>{});
    if (!read) state.error = tried.error;
    return read;
  } else if constexpr (Record<M>) {
    return read_record(in, out, at, state);
  } else {
    static_assert(sizeof(M) == 0, "a record member of a type the reader cannot read");
  }
}

}  // namespace detail

// The value read from JSON, or an error that names where it failed ("update.content.text:
// expected a string"); `root` starts the path. A JSON value given as non-const has its texts moved
// out (a variant's alternatives are read as copies, since one that fails is followed by the next).
template <class M, class In>
std::expected<M, std::string> read_json(In&& in, std::string_view root = {}) {
  auto& value = in;
  M out{};
  detail::ReadState state;
  if (!detail::read_value(value, out, detail::ReadAt{nullptr, root}, state))
    return std::unexpected(std::move(state.error));
  return out;
}

}  // namespace vorrel::core::records
