#pragma once
// The front end reaches the host only through named invoke commands. One table maps each name to
// its wrapper: the wrapper decodes the arguments (camelCase keys, first failure answered) and
// runs the body at once (sync), as a task on the runtime (async) or on the blocking pool
// (blocking), answering exactly once.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/awaitable.hpp>

#include "core/app.hpp"
#include "core/command_types.hpp"
#include "core/event_catalog.hpp"
#include "core/id_limit.hpp"
#include "core/record.hpp"

namespace vorrel::commands {

struct Bytes {
  std::string data;
};
using Payload = std::variant<Json, Bytes>;

// The one-shot answer channel of a request. Destroying it unanswered answers an error, so every
// path answers exactly once.
class Resolver {
 public:
  // ok: the body is compact JSON text (or raw bytes when `bytes`); not ok: a JSON string.
  using Sink = std::function<void(bool ok, std::string body, bool bytes)>;
  Resolver() = default;
  explicit Resolver(Sink sink) : sink_(std::move(sink)) {}
  Resolver(Resolver&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
  Resolver& operator=(Resolver&& other) noexcept;
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  ~Resolver();

  void ok(const Json& value);
  void ok_bytes(std::string bytes);
  void err(std::string_view text);
  bool pending() const { return static_cast<bool>(sink_); }

 private:
  Sink sink_;
};

struct Request {
  std::string command;
  Payload payload;
  Caller caller;
  Resolver resolver;
};

// The error of a parameter that could not be extracted (answered as it stands).
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a JSON value becomes a parameter of type T: the reasons are the JSON reader's
// ("invalid type: null, expected a string"). Specialise for records that need more than
// nlohmann's from_json.
std::string describe_found(const Json& value);

template <class T, class Enable = void>
struct Decode {
  static std::expected<T, std::string> from(const Json& value) {
    try {
      return value.get<T>();
    } catch (const nlohmann::json::exception& e) {
      std::string what = e.what();
      if (auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
      return std::unexpected(what);
    }
  }
};

template <>
struct Decode<Json> {
  static std::expected<Json, std::string> from(const Json& value) { return value; }
};

template <>
struct Decode<std::string> {
  static std::expected<std::string, std::string> from(const Json& value) {
    if (!value.is_string())
      return std::unexpected(
          fmt::format("invalid type: {}, expected a string", describe_found(value)));
    return value.get<std::string>();
  }
};

template <>
struct Decode<bool> {
  static std::expected<bool, std::string> from(const Json& value) {
    if (!value.is_boolean())
      return std::unexpected(
          fmt::format("invalid type: {}, expected a boolean", describe_found(value)));
    return value.get<bool>();
  }
};

std::string integer_type_name(bool is_signed, std::size_t bytes);

template <class T>
struct Decode<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::expected<T, std::string> from(const Json& value) {
    const auto expected = integer_type_name(std::is_signed_v<T>, sizeof(T));
    if (value.is_number_unsigned()) {
      auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(
            fmt::format("invalid value: integer `{}`, expected {}", v, expected));
      return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
      auto v = value.get<std::int64_t>();
      if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (v > 0 && static_cast<std::uint64_t>(v) >
                        static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
        return std::unexpected(
            fmt::format("invalid value: integer `{}`, expected {}", v, expected));
      return static_cast<T>(v);
    }
    return std::unexpected(
        fmt::format("invalid type: {}, expected {}", describe_found(value), expected));
  }
};

template <class T>
struct Decode<std::vector<T>> {
  static std::expected<std::vector<T>, std::string> from(const Json& value) {
    if (!value.is_array())
      return std::unexpected(
          fmt::format("invalid type: {}, expected a sequence", describe_found(value)));
    std::vector<T> out;
    out.reserve(value.size());
    for (const auto& item : value) {
      auto decoded = Decode<T>::from(item);
      if (!decoded) return std::unexpected(decoded.error());
      out.push_back(std::move(*decoded));
    }
    return out;
  }
};

template <class T>
struct Decode<std::map<std::string, T>> {
  static std::expected<std::map<std::string, T>, std::string> from(const Json& value) {
    if (!value.is_object())
      return std::unexpected(
          fmt::format("invalid type: {}, expected a map", describe_found(value)));
    std::map<std::string, T> out;
    for (const auto& [k, item] : value.items()) {
      auto decoded = Decode<T>::from(item);
      if (!decoded) return std::unexpected(decoded.error());
      out.emplace(k, std::move(*decoded));
    }
    return out;
  }
};

// The parameters of one call, extracted in the order the body asks for them. A failure throws
// `ArgumentError` with the full answer text; the wrapper answers it and the body stops.
class Invocation {
 public:
  Invocation(std::string command, Payload payload, Caller caller, App& app)
      : command_(std::move(command)),
        payload_(std::move(payload)),
        caller_(std::move(caller)),
        app_(app) {}

  template <class T>
  T req(std::string_view key) {
    const Json* value = lookup(key, /*required=*/true);
    auto decoded = Decode<T>::from(*value);
    if (!decoded) fail(key, decoded.error());
    check_id(key, *decoded);
    check_member_ids<T>(key, *value);
    return std::move(*decoded);
  }

  template <class T>
  std::optional<T> opt(std::string_view key) {
    const Json* value = lookup(key, /*required=*/false);
    if (!value || value->is_null()) return std::nullopt;
    auto decoded = Decode<T>::from(*value);
    if (!decoded) fail(key, decoded.error());
    check_id(key, *decoded);
    check_member_ids<T>(key, *value);
    return std::move(*decoded);
  }

  // A managed state; the shell's state-missing error names the parameter and the command.
  template <class S>
  std::shared_ptr<S> state(std::string_view parameter) {
    auto s = app_.states().get<S>();
    if (!s) state_missing(parameter);
    return s;
  }

  App& app() { return app_; }
  const Caller& caller() const { return caller_; }
  const std::string& command() const { return command_; }
  const Payload& payload() const { return payload_; }

 private:
  const Json* lookup(std::string_view key, bool required);
  // An id argument (core/id_limit.hpp) longer than any id is refused as it is read: it names
  // nothing, and no body keeps, stores or logs it.
  template <class T>
  void check_id(std::string_view key, const T& value) {
    if constexpr (std::is_same_v<T, std::string>) {
      if (core::limits::is_id_key(key) && !core::limits::id_fits(value))
        id_too_long(key, value.size());
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
      if (core::limits::is_id_key(key))
        for (const auto& id : value)
          if (!core::limits::id_fits(id)) id_too_long(key, id.size());
    }
  }
  // The id members (`id`, `*Id`, `*Ids`) inside a record, a list of them or free JSON, at every
  // depth, are held to the same limit.
  template <class T>
  void check_member_ids(std::string_view key, const Json& value) {
    if constexpr (!std::is_same_v<T, std::string> && !std::is_same_v<T, std::vector<std::string>> &&
                  !std::is_arithmetic_v<T>)
      if (value.is_object() || value.is_array()) check_nested_ids(key, value);
  }
  void check_nested_ids(std::string_view key, const Json& value);
  [[noreturn]] void id_too_long(std::string_view key, std::size_t size);
  [[noreturn]] void fail(std::string_view key, std::string_view reason);
  [[noreturn]] void state_missing(std::string_view parameter);

  std::string command_;
  Payload payload_;
  Caller caller_;
  App& app_;
};

enum class Kind { Sync, Async, Blocking };

using SyncBody = std::function<Result(Invocation&)>;
using AsyncBody = std::function<boost::asio::awaitable<Result>(Invocation&)>;

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// An argument record: a type that lists its fields.
template <class T>
concept Record = requires {
  T::fields();
};

template <class R, class T>
void read_field(Invocation& in, R& record, const Arg<R, T>& field) {
  if constexpr (IsOptional<T>::value)
    record.*field.member = in.opt<typename T::value_type>(field.key);
  else
    record.*field.member = in.req<T>(field.key);
}

template <class R, class S>
void read_field(Invocation& in, R& record, const StateArg<R, S>& field) {
  record.*field.member = in.state<S>(field.parameter);
}

// The record's fields in declaration order; the first failure throws and ends the decoding.
template <Record R>
R decode_record(Invocation& in) {
  R record{};
  std::apply([&](const auto&... field) { (read_field(in, record, field), ...); }, R::fields());
  return record;
}

template <class R, class T>
void add_key(std::vector<std::string_view>& keys, std::vector<ArgShape>& shapes,
             const Arg<R, T>& field) {
  keys.push_back(field.key);
  shapes.push_back(arg_shape<T>(field.key));
}
template <class R, class S>
void add_key(std::vector<std::string_view>&, std::vector<ArgShape>&, const StateArg<R, S>&) {}

template <class P>
void add_keys(std::vector<std::string_view>& keys, std::vector<ArgShape>& shapes) {
  using T = std::remove_cvref_t<P>;
  if constexpr (Record<T>)
    std::apply([&](const auto&... field) { (add_key(keys, shapes, field), ...); }, T::fields());
}

// What a body's parameter is given: the application handle, the invocation itself, its caller, or
// its decoded argument record.
template <class P>
decltype(auto) extract(Invocation& in) {
  using T = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<T, App>)
    return (in.app());
  else if constexpr (std::is_same_v<T, Invocation>)
    return (in);
  else if constexpr (std::is_same_v<T, Caller>)
    return (in.caller());
  else
    return decode_record<T>(in);
}

template <class P>
using Held = std::conditional_t<std::is_lvalue_reference_v<P> &&
                                    (std::is_same_v<std::remove_cvref_t<P>, App> ||
                                     std::is_same_v<std::remove_cvref_t<P>, Invocation> ||
                                     std::is_same_v<std::remove_cvref_t<P>, Caller>),
                                P, std::remove_cvref_t<P>>;

// Calls the body with its parameters extracted left to right (a braced list fixes the order).
template <class... P, class F>
decltype(auto) call_with(const F& body, Invocation& in) {
  std::tuple<Held<P>...> parameters{extract<P>(in)...};
  return std::apply(body, std::move(parameters));
}

template <class T>
struct AnswerOf {
  static constexpr bool typed = false;
};
template <class T>
struct AnswerOf<std::expected<T, std::string>> {
  static constexpr bool typed = !std::is_same_v<T, Json>;
  using Type = T;
};
template <class T>
struct AnswerOf<boost::asio::awaitable<T>> : AnswerOf<T> {};

template <class T>
Result answer_json(Answer<T> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return core::records::to_json<Json>(*answer);
}
template <class T>
boost::asio::awaitable<Result> answer_json_async(boost::asio::awaitable<Answer<T>> body) {
  co_return answer_json<T>(co_await std::move(body));
}

}  // namespace detail

// One row of the command list: what the front end may call and with which keys.
struct CommandInfo {
  std::string_view name;
  Kind kind;
  // Empty and `typed` false for a body that reads its own arguments.
  std::vector<std::string_view> keys;
  bool typed = false;
  // Each key's type as the member it fills is read, in the order of `keys`.
  std::vector<ArgShape> args;
  // The answer's shape, for a body that answers a record; else empty.
  std::string_view result;
};

std::string_view kind_name(Kind kind);

class CommandTable {
 public:
  // A body that reads its arguments from the invocation.
  void add_sync(std::string_view name, SyncBody body);
  void add_async(std::string_view name, AsyncBody body);
  // An asynchronous command whose body runs on the blocking pool.
  void add_blocking(std::string_view name, SyncBody body);

  // A named body whose parameters (`App&`, an argument record) the table supplies:
  // `t.add_blocking("probe_cli", &agent_cli::probe_cli_command);`
  // A body may answer `Result` (JSON it builds) or `Answer<Record>`, whose record the table
  // writes and whose type declares the command's result.
  template <class A, class... P>
  void add_sync(std::string_view name, A (*body)(P...)) {
    add_as<Kind::Sync, P...>(name, body);
  }
  template <class A, class... P>
  void add_blocking(std::string_view name, A (*body)(P...)) {
    add_as<Kind::Blocking, P...>(name, body);
  }
  template <class A, class... P>
  void add_async(std::string_view name, boost::asio::awaitable<A> (*body)(P...)) {
    add_as<Kind::Async, P...>(name, body);
  }

  // The same for a callable that carries state of its own (a body bound to a dependency):
  // `t.add_as<Kind::Async, App&, SearchArgs>("name", bound_body);`
  template <Kind K, class... P, class F>
  void add_as(std::string_view name, F body) {
    std::vector<std::string_view> keys;
    std::vector<ArgShape> shapes;
    (detail::add_keys<P>(keys, shapes), ...);
    auto typed_call = [body = std::move(body)](Invocation& in) {
      return detail::call_with<P...>(body, in);
    };
    using Typed = decltype(typed_call(std::declval<Invocation&>()));
    auto call = [typed_call = std::move(typed_call)](Invocation& in) {
      if constexpr (!detail::AnswerOf<Typed>::typed)
        return typed_call(in);
      else if constexpr (K == Kind::Async)
        return detail::answer_json_async<typename detail::AnswerOf<Typed>::Type>(typed_call(in));
      else
        return detail::answer_json<typename detail::AnswerOf<Typed>::Type>(typed_call(in));
    };
    if constexpr (detail::AnswerOf<Typed>::typed)
      typed_results_->result<typename detail::AnswerOf<Typed>::Type>(keep_name(std::string(name)));
    using Answer = decltype(call(std::declval<Invocation&>()));
    if constexpr (K == Kind::Async) {
      static_assert(std::is_same_v<Answer, boost::asio::awaitable<Result>>);
      add({std::string(name), K, nullptr, std::move(call), std::move(keys), true,
           std::move(shapes)});
    } else {
      static_assert(std::is_same_v<Answer, Result>);
      add({std::string(name), K, std::move(call), nullptr, std::move(keys), true,
           std::move(shapes)});
    }
  }

  // Hands the request to its wrapper and returns true; false (the request untouched and
  // unanswered) when no command has this exact name.
  bool dispatch(Request& request, App& app) const;

  // Dispatches, answering "Command {command} not found" for an unknown name.
  void invoke(Request request, App& app) const;

  std::vector<std::string> names() const;
  std::optional<Kind> kind_of(std::string_view name) const;
  std::vector<CommandInfo> list() const;
  // The results of the bodies that answer records, with the records they name.
  const core::events::Tables& typed_results() const { return *typed_results_; }

 private:
  struct Entry {
    std::string name;
    Kind kind;
    SyncBody sync;
    AsyncBody async;
    std::vector<std::string_view> keys;
    bool typed = false;
    std::vector<ArgShape> args;
  };
  void add(Entry entry);
  const Entry* find(std::string_view name) const;
  struct TaskState;
  static boost::asio::awaitable<void> run_task(const Entry* entry, std::unique_ptr<TaskState> task,
                                               core::Runtime* runtime);
  std::vector<Entry> entries_;  // sorted by name
  std::shared_ptr<core::events::Tables> typed_results_ = std::make_shared<core::events::Tables>();
  std::string_view keep_name(std::string name);
  std::shared_ptr<std::deque<std::string>> names_ = std::make_shared<std::deque<std::string>>();
};

// The process-wide table: every command module's registrations.
const CommandTable& command_table();
// The page is gone and the host is ending: a command still running cannot be answered any more,
// and its resolver, dropped with the runtime, says so as the normal end it is (not as a fault).
void note_host_exiting();
// Each command module provides one `register_commands(CommandTable&)`; this lists them.
void register_all(CommandTable& table);

// Runs one command in process and waits for its answer (tests, the control channel's
// synchronous callers). Returns the JSON result or the error text.
Result invoke_and_wait(const CommandTable& table, App& app, std::string command, Payload payload,
                       Caller caller = {.window_label = "main", .via = Caller::Via::InProcess});

}  // namespace vorrel::commands
