#pragma once
// The vocabulary of command bodies, kept below every area so that a body can live next to the
// module it serves without seeing the command table: the JSON value, the result, and the way an
// argument record names its fields.
//
// An argument record lists its fields in parameter order, each with the camelCase key it is read
// from (a `std::optional` member is an optional argument) or the managed state it needs:
//
//   struct ServeStartArgs {
//     std::optional<std::string> bind;
//     std::optional<std::string> remote;
//     static constexpr auto fields() {
//       return std::tuple{commands::arg("bind", &ServeStartArgs::bind),
//                         commands::arg("remote", &ServeStartArgs::remote)};
//     }
//   };
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorrel::commands {

using Json = nlohmann::ordered_json;
using Result = std::expected<Json, std::string>;
// What a body answers when its answer is a record (core/record.hpp): the table writes the
// record's JSON and declares the command's result from the same type.
template <class T>
using Answer = std::expected<T, std::string>;

// A command whose body answers `Result`, JSON of no declared record, and why: the page reads its
// answer as `unknown`. Every other command answers a record, a value or null (`Answer<T>`); a
// test fails for a command that answers `Result` and is not listed here.
struct PlainAnswer {
  std::string_view command;
  std::string_view reason;
};
inline constexpr PlainAnswer kPlainAnswers[] = {
    {"media_read_file_chunk",
     "its answer is the chunk's bytes as a binary value, which the page receives as bytes and "
     "records have no member for"},
};

// The answer of a body that only acts: null once it is done, or why it was not.
inline Answer<std::nullptr_t> done_or_error(const std::expected<void, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

// Who called: the window and the channel the request came through. A body that asks for a
// `const Caller&` parameter gets it.
struct Caller {
  enum class Via { WebView, Control, Mirror, InProcess };
  std::string window_label = "main";
  Via via = Via::WebView;
};

// A JSON argument: the key it is read from and the member it fills.
template <class Record, class T>
struct Arg {
  std::string_view key;
  T Record::*member;
};

// A managed state, looked up by its type; `parameter` names it in the state-missing error.
template <class Record, class S>
struct StateArg {
  std::string_view parameter;
  std::shared_ptr<S> Record::*member;
};

// What the page sends for a member of type T, in the event catalogue's type language (string,
// number, boolean, null, unknown, object, `T[]`, unions): the command list prints it beside each
// key so that the page's contract types the arguments. A record read by its own decoder that
// is not read as an object says what it is read as with
// `static constexpr std::string_view arg_type = "...";`.
template <class T>
std::string arg_type_text();

namespace detail {
template <class T>
struct ArgTypeOf {
  static std::string text() {
    if constexpr (requires { T::arg_type; })
      return std::string(T::arg_type);
    else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::filesystem::path>)
      return "string";
    else if constexpr (std::is_same_v<T, bool>)
      return "boolean";
    else if constexpr (std::is_arithmetic_v<T>)
      return "number";
    else if constexpr (std::is_same_v<T, Json> || std::is_same_v<T, nlohmann::json>)
      return "unknown";
    else if constexpr (std::is_enum_v<T>)
      return "string";
    else if constexpr (std::is_class_v<T>)
      return "object";
    else
      return "unknown";
  }
};
template <class T>
struct ArgTypeOf<std::optional<T>> {
  static std::string text() {
    auto inner = arg_type_text<T>();
    return inner == "unknown" ? inner : inner + " | null";
  }
};
template <class T, class A>
struct ArgTypeOf<std::vector<T, A>> {
  static std::string text() {
    auto inner = arg_type_text<T>();
    // the type language has no parentheses: an array of a union is an array of anything
    return inner.find('|') == std::string::npos ? inner + "[]" : "unknown[]";
  }
};
template <class K, class T, class C, class A>
struct ArgTypeOf<std::map<K, T, C, A>> {
  static std::string text() { return "object"; }
};
template <class K, class T, class H, class E, class A>
struct ArgTypeOf<std::unordered_map<K, T, H, E, A>> {
  static std::string text() { return "object"; }
};
}  // namespace detail

template <class T>
std::string arg_type_text() {
  return detail::ArgTypeOf<std::remove_cvref_t<T>>::text();
}

// One argument as the command list prints it: its key, its type, and whether it may be left out
// (a `std::optional` member; null counts as left out).
struct ArgShape {
  std::string_view key;
  std::string type;
  bool optional = false;
};

template <class T>
struct IsOptionalArg : std::false_type {};
template <class T>
struct IsOptionalArg<std::optional<T>> : std::true_type {};

template <class T>
ArgShape arg_shape(std::string_view key) {
  return {key, arg_type_text<T>(), IsOptionalArg<T>::value};
}

template <class Record, class T>
constexpr Arg<Record, T> arg(std::string_view key, T Record::*member) {
  return {key, member};
}

template <class Record, class S>
constexpr StateArg<Record, S> state(std::string_view parameter,
                                    std::shared_ptr<S> Record::*member) {
  return {parameter, member};
}

}  // namespace vorrel::commands
