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
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json.hpp>

namespace vorrel::commands {

using Json = nlohmann::ordered_json;
using Result = std::expected<Json, std::string>;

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
