#include "commands/table.hpp"

#include <algorithm>
#include <atomic>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/field_limits.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/quote.hpp"

namespace vorrel::commands {

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib::commands";
constexpr std::size_t kMinName = 7;
constexpr std::size_t kMaxName = 36;

std::string failure_text(std::exception_ptr e, const std::string& command) {
  try {
    std::rethrow_exception(e);
  } catch (const ArgumentError& a) {
    return a.what();
  } catch (const std::exception& x) {
    return fmt::format("{}: {}", command, x.what());
  } catch (...) {
    return fmt::format("{}: unknown failure", command);
  }
}

void answer(Resolver& resolver, Result result) {
  if (result && result->is_binary())  // a binary value is answered as raw bytes, not as JSON
    resolver.ok_bytes(std::string(result->get_binary().begin(), result->get_binary().end()));
  else if (result)
    resolver.ok(*result);
  else
    resolver.err(result.error());
}

}  // namespace

struct CommandTable::TaskState {
  Resolver resolver;
  std::shared_ptr<Invocation> invocation;
};

// An asynchronous or blocking command as a task that answers its own request. Its state is a
// coroutine parameter, owned by the frame (g++ 12 can destroy a completion handler's captures
// twice); a task dropped unfinished still answers through the resolver's destructor.
boost::asio::awaitable<void> CommandTable::run_task(const Entry* entry,
                                                    std::unique_ptr<TaskState> task,
                                                    core::Runtime* runtime) {
  Result result;
  Invocation* invocation = task->invocation.get();
  try {
    if (entry->kind == Kind::Async) {
      result = co_await entry->async(*invocation);
    } else {
      result = co_await runtime->run_blocking(
          [entry, invocation]() -> Result { return entry->sync(*invocation); });
    }
  } catch (...) {
    result = std::unexpected(failure_text(std::current_exception(), invocation->command()));
  }
  answer(task->resolver, std::move(result));
}

Resolver& Resolver::operator=(Resolver&& other) noexcept {
  if (this != &other) {
    if (sink_) err("internal error: request replaced before it was answered");
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

namespace {
std::atomic<bool> g_host_exiting{false};
}  // namespace

void note_host_exiting() {
  g_host_exiting.store(true);
}

Resolver::~Resolver() {
  if (sink_) {
    if (g_host_exiting.load())
      logging::info(kLogTarget, "command left unanswered at exit");
    else
      logging::error(kLogTarget, "command dropped without an answer");
    err("internal error: the command ended without an answer");
  }
}

void Resolver::ok(const Json& value) {
  if (!sink_) return;
  auto sink = std::exchange(sink_, nullptr);
  sink(true, core::json::compact(value), false);
}

void Resolver::ok_bytes(std::string bytes) {
  if (!sink_) return;
  auto sink = std::exchange(sink_, nullptr);
  sink(true, std::move(bytes), true);
}

void Resolver::err(std::string_view text) {
  if (!sink_) return;
  auto sink = std::exchange(sink_, nullptr);
  sink(false, core::json_quoted(text), false);
}

std::string describe_found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::string: {
      // A long text is shown by its start and end, whatever the caller sent.
      const auto& text = value.get_ref<const std::string&>();
      if (text.size() <= core::limits::kMaxQuotedChars)
        return fmt::format("string {}", value.dump());
      return fmt::format("string {}", Json(core::limits::quoted(text)).dump());
    }
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "a value";
  }
}

std::string integer_type_name(bool is_signed, std::size_t bytes) {
  return fmt::format("{}{}", is_signed ? 'i' : 'u', bytes * 8);
}

const Json* Invocation::lookup(std::string_view key, bool required) {
  if (std::holds_alternative<Bytes>(payload_)) {
    fail(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                          "payload",
                          command_, key));
  }
  const auto& json = std::get<Json>(payload_);
  if (json.is_object()) {
    auto it = json.find(key);
    if (it != json.end()) return &*it;
  }
  if (required) fail(key, fmt::format("command {} missing required key {}", command_, key));
  return nullptr;
}

// Walked with a list of its own, not by recursion: a value nests as deep as its sender likes.
void Invocation::check_nested_ids(std::string_view key, const Json& value) {
  std::vector<const Json*> left{&value};
  while (!left.empty()) {
    const Json* at = left.back();
    left.pop_back();
    if (at->is_array()) {
      for (const auto& item : *at) left.push_back(&item);
      continue;
    }
    if (!at->is_object()) continue;
    for (const auto& [member, item] : at->items()) {
      if (core::limits::is_member_id_key(member)) {
        const auto too_long = [&](const Json& id) {
          if (id.is_string() && !core::limits::id_fits(id.get_ref<const std::string&>()))
            fail(key,
                 fmt::format("id too long in `{}` ({} bytes, at most {})",
                             core::limits::quoted(member), id.get_ref<const std::string&>().size(),
                             core::limits::kMaxIdBytes));
        };
        too_long(item);
        if (item.is_array())
          for (const auto& id : item) too_long(id);
      }
      if (item.is_object() || item.is_array()) left.push_back(&item);
    }
  }
}

void Invocation::id_too_long(std::string_view key, std::size_t size) {
  fail(key, fmt::format("id too long ({} bytes, at most {})", size, core::limits::kMaxIdBytes));
}

void Invocation::fail(std::string_view key, std::string_view reason) {
  throw ArgumentError(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

void Invocation::state_missing(std::string_view parameter) {
  throw ArgumentError(
      fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` "
                  "before using this command",
                  parameter, command_));
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Sync:
      return "sync";
    case Kind::Async:
      return "async";
    case Kind::Blocking:
      return "blocking";
  }
  return "sync";
}

void CommandTable::add(Entry entry) {
  auto pos = std::lower_bound(entries_.begin(), entries_.end(), entry.name,
                              [](const Entry& e, const std::string& n) { return e.name < n; });
  if (pos != entries_.end() && pos->name == entry.name)
    throw std::logic_error("command registered twice: " + entry.name);
  entries_.insert(pos, std::move(entry));
}

void CommandTable::add_sync(std::string_view name, SyncBody body) {
  add({std::string(name), Kind::Sync, std::move(body), nullptr, {}, false});
}

void CommandTable::add_async(std::string_view name, AsyncBody body) {
  add({std::string(name), Kind::Async, nullptr, std::move(body), {}, false});
}

void CommandTable::add_blocking(std::string_view name, SyncBody body) {
  add({std::string(name), Kind::Blocking, std::move(body), nullptr, {}, false});
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
  auto pos = std::lower_bound(entries_.begin(), entries_.end(), name,
                              [](const Entry& e, std::string_view n) { return e.name < n; });
  if (pos == entries_.end() || pos->name != name) return nullptr;
  return &*pos;
}

std::optional<Kind> CommandTable::kind_of(std::string_view name) const {
  if (auto* e = find(name)) return e->kind;
  return std::nullopt;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& e : entries_) out.push_back(e.name);
  return out;
}

std::vector<CommandInfo> CommandTable::list() const {
  std::vector<CommandInfo> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) {
    out.push_back({e.name, e.kind, e.keys, e.typed, e.args});
    for (const auto& r : typed_results_->results)
      if (r.command == e.name) out.back().result = r.shape;
  }
  return out;
}

std::string_view CommandTable::keep_name(std::string name) {
  return names_->emplace_back(std::move(name));
}

bool CommandTable::dispatch(Request& request, App& app) const {
  const Entry* entry = find(request.command);
  if (!entry) return false;
  auto resolver = std::move(request.resolver);
  auto invocation = std::make_shared<Invocation>(
      std::move(request.command), std::move(request.payload), std::move(request.caller), app);
  switch (entry->kind) {
    case Kind::Sync: {
      Result result;
      try {
        result = entry->sync(*invocation);
      } catch (...) {
        result = std::unexpected(failure_text(std::current_exception(), invocation->command()));
      }
      answer(resolver, std::move(result));
      return true;
    }
    case Kind::Async:
    case Kind::Blocking: {
      auto& runtime = app.runtime();
      boost::asio::co_spawn(runtime.io(),
                            run_task(entry,
                                     std::make_unique<TaskState>(
                                         TaskState{std::move(resolver), std::move(invocation)}),
                                     &runtime),
                            boost::asio::detached);
      return true;
    }
  }
  return false;
}

void CommandTable::invoke(Request request, App& app) const {
  if (!dispatch(request, app)) {
    request.resolver.err(
        fmt::format("Command {} not found", core::limits::quoted(request.command)));
  }
}

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    register_all(t);
    return t;
  }();
  return table;
}

Result invoke_and_wait(const CommandTable& table, App& app, std::string command, Payload payload,
                       Caller caller) {
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  Request request{std::move(command), std::move(payload), std::move(caller),
                  Resolver([promise](bool ok, std::string body, bool bytes) {
                    if (bytes) {
                      promise->set_value(Json(body));
                      return;
                    }
                    auto parsed = core::json::parse_ordered(body);
                    Json value = parsed ? *parsed : Json(body);
                    if (ok)
                      promise->set_value(std::move(value));
                    else
                      promise->set_value(std::unexpected(
                          value.is_string() ? value.get<std::string>() : value.dump()));
                  })};
  table.invoke(std::move(request), app);
  return future.get();
}

}  // namespace vorrel::commands
