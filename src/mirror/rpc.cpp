/*
 * Turns a named remote call with JSON parameters into an application command, steered by one
 * constant table. dispatch finds the row, refuses writes while the mirror is read-only, builds the
 * command's arguments from the row's parameter list and runs the row's own step or the plain pass.
 * Both go through call, which hands the command to the application's invoker and continues in
 * callbacks, so a step with several commands is a chain of them. Without an application handle the
 * two voice methods answer through a facade instead. The outcome, good or bad, returns through a
 * single wrapper that removes URL credentials.
 */
#include "mirror/rpc.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/app.hpp"
#include "core/results/connections.hpp"
#include "core/text.hpp"
#include "mirror/answer_view.hpp"
#include "mirror/host.hpp"
#include "mirror/http.hpp"
#include "mirror/voice_facade.hpp"
#include "store/data_root.hpp"

namespace vorrel::mirror::rpc {

namespace {

using nlohmann::json;
using Done = std::function<void(Outcome)>;
using Keys = std::vector<std::string_view>;

// The codes tell a caller's mistake (BAD_PARAMS) from a failed command (HOST_ERROR), an absent
// application (NOT_READY) and a method that is unknown, not offered or refused while read-only
// (UNSUPPORTED).
RpcError bad(std::string message) {
  return {"BAD_PARAMS", std::move(message)};
}
RpcError host_error(std::string message) {
  return {"HOST_ERROR", std::move(message)};
}
RpcError not_ready() {
  return {"NOT_READY", "mirror host context not attached (app/session manager)"};
}
RpcError unsupported(std::string_view what) {
  return {"UNSUPPORTED", fmt::format("unsupported method: {}", what)};
}

// Null, an array or a scalar reads as a call without parameters. The result refers to params
// itself when that is an object, so params must outlive its use.
const json& as_object(const json& params) {
  static const json empty = json::object();
  return params.is_object() ? params : empty;
}

// The value under the first of `keys` that is present, whatever it holds.
const json* first_present(const json& p, const Keys& keys) {
  // A key that holds null counts as present and ends the search, unlike in text_of, which moves on
  // to the next alias.
  for (auto key : keys)
    if (auto it = p.find(key); it != p.end()) return &*it;
  return nullptr;
}

// A blank or non-string value does not hide a later alias: {"sessionId": " ", "session_id": "a1"}
// gives "a1".
std::optional<std::string> text_of(const json& params, const Keys& keys) {
  const json& p = as_object(params);
  for (auto key : keys) {
    auto it = p.find(key);
    if (it == p.end() || !it->is_string()) continue;
    auto t = core::text::trim_unicode(it->get_ref<const std::string&>());
    if (!t.empty()) return std::string(t);
  }
  return std::nullopt;
}

// Takes 7, 7.0, "7" and " +7 " as the id 7; refuses -1, 7.5, "7a" and blank text.
std::optional<std::uint64_t> usable_id(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    return i >= 0 ? std::optional<std::uint64_t>(i) : std::nullopt;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || d < 0 || std::floor(d) != d) return std::nullopt;
    // The literal rounds to 2^64 as a double, one past the largest id. Casting a double that large
    // to a 64-bit integer is undefined, so such values become the maximum instead.
    if (d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
  }
  if (v.is_string()) {
    auto t = core::text::trim_unicode(v.get_ref<const std::string&>());
    // from_chars does not accept a plus sign, so one is taken off first; a second one still fails.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint64_t out = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    // Both tests are needed: ec reports a number too large for 64 bits, ptr reports text left
    // over, as in "12ab".
    if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// An unusable value under one alias does not end the search; the next alias is tried.
std::optional<std::uint64_t> id_of(const json& params, const Keys& keys) {
  const json& p = as_object(params);
  for (auto key : keys)
    if (auto it = p.find(key); it != p.end())
      if (auto v = usable_id(*it)) return v;
  return std::nullopt;
}

// --- the method table ---------------------------------------------------------------------------

// How one parameter of a call becomes one argument of its command.
enum class From {
  Text,         // the first alias holding a string that is not blank, trimmed; else null
  Flag,         // the first alias present: its boolean, or `fallback` for anything else
  Id,           // the first alias holding a usable id (a whole number >= 0, maybe as text)
  Count,        // the alias's usable id, at most `cap`; else null
  Value,        // the first alias present, as it stands; else null
  Attachments,  // each {path, name, isDir} (param_attachments); null when there is none
  Audio,        // the first alias present: a string that is not blank, at most kMaxAudioBase64
  Writable,     // no parameter: whether the mirror may write
};

// One argument of a command and how to find it. The aliases are the spellings a client may use,
// tried in order, and key is the name the command gets, which can differ from all of them.
struct Param {
  std::string_view key;  // the command's argument
  From from;
  Keys aliases = {};
  std::string_view required = {};  // the BAD_PARAMS text when it is missing; empty: optional
  bool fallback = false;           // a Flag's value when it is not given
  bool read_only_forces = false;   // a Flag that is true whenever the mirror is read-only
  std::uint64_t cap = 0;           // a Count's largest value
};

// What must be in the host context before the command runs: nothing, the application handle, or
// the handle and the sessions too.
enum class Needs { Nothing, App, AppAndSessions };

struct Method;
// How a method runs its command with the arguments read; the default passes them on.
using Step = void (*)(const Method& m, const MirrorHostContext& ctx, json args, const Done& done);

// One remote method. A field that a row leaves out keeps the default here: it needs the
// application, counts as a read, has its context checked before its parameters and takes frames up
// to 1 MiB.
struct Method {
  std::string_view name;     // compared byte for byte
  std::string_view command;  // empty: not offered (named only to be refused while read-only)
  std::vector<Param> params;
  Needs needs = Needs::App;
  bool writes = false;        // refused while the mirror is read-only
  bool params_first = false;  // its parameters are checked before the host context
  Step step = nullptr;
  std::string_view changed = {};               // the reason of "sessions://changed" after success
  json (*view)(const json& answer) = nullptr;  // what the client sees of the command's answer
  // The answer without an application handle, for a method that needs nothing.
  json (*without_app)(const json& args) = nullptr;
  std::size_t frame_limit = 1024 * 1024;  // the largest request frame it takes
};

Param text(std::string_view key, Keys aliases, std::string_view required = {}) {
  return {.key = key, .from = From::Text, .aliases = std::move(aliases), .required = required};
}
Param flag(std::string_view key, Keys aliases, bool fallback) {
  return {.key = key, .from = From::Flag, .aliases = std::move(aliases), .fallback = fallback};
}
Param value(std::string_view key) {
  return {.key = key, .from = From::Value, .aliases = {key}};
}
Param session_id() {
  return text("sessionId", {"sessionId", "session_id"});
}
Param rpc_id(std::string_view required = {}) {
  return {.key = "rpcId", .from = From::Id, .aliases = {"rpcId", "rpc_id"}, .required = required};
}
Param decision() {
  return text("decision", {"decision"}, "decision required");
}

// Runs one application command; a failure answers HOST_ERROR with its text.
void call(const MirrorHostContext& ctx, std::string command, json args, const Done& done,
          std::function<void(json)> then) {
  // Who answers is split: call uses done itself when there is no application or the command fails,
  // and on success leaves the answer to then, which has to see that done is called.
  const auto invoke = command_invoker();
  if (!invoke || !ctx.app) return done(std::unexpected(not_ready()));
  invoke(*ctx.app, std::move(command), std::move(args),
         [done, then = std::move(then)](bool ok, json body) {
           // A failure body that is not a string is sent as its JSON text, so the client still
           // gets a message.
           if (!ok)
             return done(std::unexpected(
                 host_error(body.is_string() ? body.get<std::string>() : body.dump())));
           then(std::move(body));
         });
}

// The event's session id is empty when the answer is not an object or has no id.
void emit_sessions_changed(const MirrorHostContext& ctx, std::string_view reason, const json& row) {
  if (!ctx.app) return;
  ctx.app->emitter().emit_with_mirror(
      core::events::kSessionsChanged,
      {.reason = std::string(reason),
       .session_id = row.is_object() ? row.value("id", "") : std::string()});
}

void pass(const Method& m, const MirrorHostContext& ctx, json args, const Done& done) {
  // The context and done are copied because the callback may run after this function has returned;
  // m can stay a reference, since rows live in the static table.
  call(ctx, std::string(m.command), std::move(args), done, [&m, ctx, done](json body) {
    // Must precede the answer, which may move body away while the event still needs its id.
    if (!m.changed.empty()) emit_sessions_changed(ctx, m.changed, body);
    done(m.view ? m.view(body) : std::move(body));
  });
}

// The trusted projects' folders.
std::vector<std::filesystem::path> trusted_roots(const json& projects) {
  std::vector<std::filesystem::path> out;
  // An answer that is not an array yields no root, and so trusts no project. In the same way a
  // project without the trusted flag counts as untrusted.
  if (!projects.is_array()) return out;
  for (const auto& p : projects)
    if (p.is_object() && p.value("trusted", false) && p.contains("path") && p["path"].is_string())
      out.emplace_back(p["path"].get<std::string>());
  return out;
}

// Works as an allow-list: a setting not named here does not reach the client through settings.get,
// and a named one that the host lacks goes out as null. The last five fields have fixed values
// whatever the command answered.
json settings_view(const json& s) {
  const auto get = [&](const char* key) { return s.contains(key) ? s[key] : json(nullptr); };
  json out;
  for (const char* key :
       {"theme", "locale", "sessionDataMode", "permissionPolicy", "modelId", "effort", "mode",
        "composerPrefsScope", "maxConcurrentAgents", "agentIdleMinutes", "streamStallSeconds",
        "defaultOpenTarget", "acpServerAddr"})
    out[key] = get(key);
  out["onboardingDone"] = true;
  out["setupSkipped"] = true;
  out["setupWizardCompleted"] = true;
  out["authSetupDeferred"] = true;
  out["manualCliPath"] = nullptr;
  return out;
}

// The key must exist in args, because indexing a const json does not insert it. read_args fulfils
// this by setting each key of the row, with null for an optional argument that was not given.
std::optional<std::string> text_arg(const json& args, const char* key) {
  return args[key].is_string() ? std::optional(args[key].get<std::string>()) : std::nullopt;
}

// Attachments come only from trusted project folders or the data root's own folders; without a
// session id the live session takes the prompt, with another id that session is connected first.
void send_step(const Method& m, const MirrorHostContext& ctx, json args, const Done& done) {
  // The lambdas are built from the last stage to the first. They run as: check the attachments,
  // read the live session, connect another one if needed, send. Each holds copies, as its callback
  // may come after this function has returned.
  const auto session_id = text_arg(args, "sessionId");
  auto send = [&m, ctx, args, done] { pass(m, ctx, args, done); };
  auto after_check = [ctx, session_id, send, done] {
    call(ctx, "session_get_state", json::object(), done, [ctx, session_id, send, done](json live) {
      const json live_id =
          live.is_object() && live.contains("sessionId") ? live["sessionId"] : json();
      // With no id given, the null sessionId is passed on as it is, but a live session has to
      // exist or the call ends here.
      if (!session_id) {
        if (!live_id.is_string())
          return done(std::unexpected(
              host_error("no active session — call session.connect or pass sessionId")));
        return send();
      }
      if (live_id.is_string() && live_id.get<std::string>() == *session_id) return send();
      // With "a" live and "b" asked for, "b" is connected and then gets the prompt. The connect
      // answer itself is dropped; if connecting fails, call reports the error and nothing is sent.
      call(ctx, "session_connect", {{"sessionId", *session_id}}, done, [send](json) { send(); });
    });
  };
  if (!args["attachments"].is_array()) return after_check();
  call(ctx, "projects_list", json::object(), done,
       [attachments = args["attachments"], after_check, done](json projects) {
         auto roots = trusted_roots(projects);
         const auto data = store::app_data_root();
         roots.push_back(data / "attachments");
         roots.push_back(data / "paste");
         // param_attachments has made each path a string. One path outside the roots refuses the
         // whole prompt, before a session is connected or the text sent.
         for (const auto& a : attachments)
           if (!path_inside_any(a["path"].get<std::string>(), roots))
             return done(std::unexpected(
                 bad("attachment path not allowed: outside trusted project folders")));
         after_check();
       });
}

// A project path names a trusted project.
void connect_step(const Method& m, const MirrorHostContext& ctx, json args, const Done& done) {
  const auto project = text_arg(args, "projectPath");
  if (!project) return pass(m, ctx, std::move(args), done);
  call(ctx, "projects_list", json::object(), done, [&m, ctx, project, args, done](json projects) {
    std::error_code ec;
    const auto want = std::filesystem::weakly_canonical(*project, ec);
    bool trusted = false;
    for (const auto& root : trusted_roots(projects)) {
      std::error_code ec2;
      // Asks for equality, not containment: with /work/app trusted, /work/app/sub is refused. An
      // error in resolving either side counts as no match.
      if (std::filesystem::weakly_canonical(root, ec2) == want && !ec && !ec2) trusted = true;
    }
    if (!trusted) return done(std::unexpected(bad("projectPath is not a trusted project")));
    pass(m, ctx, args, done);
  });
}

// Without the application's voice commands the facade says dictation is not available.
json voice_status_facade(const json&) {
  return voice_facade::dictation_status();
}
json transcribe_facade(const json& args) {
  // audioBase64 is required in the row, so read_args has already refused a call where it is
  // missing, blank or not a string.
  return voice_facade::transcribe(args["audioBase64"].get<std::string>(),
                                  text_arg(args, "filename"), text_arg(args, "mime"),
                                  text_arg(args, "locale"));
}

// Each remote method over the command it calls. A command's own argument record checks the
// types; the mirror's rows only say where each argument comes from and what must be there.
const std::vector<Method>& methods() {
  using enum Needs;
  // Built at the first call and constant from then on, so pointers and references to its rows stay
  // valid in callbacks that run later.
  static const std::vector<Method> table = {
      {.name = "voice.status",
       .command = "voice_status",
       .needs = Nothing,
       .without_app = voice_status_facade},
      {.name = "voice.transcribe",
       .command = "voice_transcribe",
       .params = {{.key = "audioBase64",
                   .from = From::Audio,
                   .aliases = {"audioBase64", "audio_base64"},
                   .required = "audioBase64 required"},
                  text("filename", {"filename"}),
                  text("mime", {"mime"}),
                  text("locale", {"locale"})},
       .needs = Nothing,
       .writes = true,
       .without_app = transcribe_facade,
       .frame_limit = http::kMaxMessage},
      {.name = "session.send",
       .command = "session_send",
       .params = {text("text", {"text"}, "text required"),
                  text("displayText", {"displayText", "display_text"}),
                  {.key = "attachments", .from = From::Attachments},
                  session_id()},
       .needs = AppAndSessions,
       .writes = true,
       .step = send_step,
       .frame_limit = 16 * 1024 * 1024},
      {.name = "session.stop",
       .command = "session_stop",
       .params = {session_id()},
       .needs = AppAndSessions,
       .writes = true},
      {.name = "session.connect",
       .command = "session_connect",
       .params = {text("projectPath", {"projectPath", "project_path"}), session_id(),
                  text("mode", {"mode"})},
       .needs = AppAndSessions,
       .writes = true,
       .step = connect_step},
      {.name = "session.getState", .command = "session_get_state", .needs = AppAndSessions},
      // What the agent waits on, so that a reloaded page shows its bars again.
      {.name = "session.pendingPermission",
       .command = "session_pending_permission",
       .params = {session_id()},
       .needs = AppAndSessions},
      {.name = "session.pendingAskUser",
       .command = "session_pending_ask_user",
       .params = {session_id()},
       .needs = AppAndSessions},
      {.name = "session.planChromeGet",
       .command = "session_plan_chrome_get",
       .params = {text("sessionId", {"sessionId", "session_id"}, "sessionId required")}},
      {.name = "session.resolvePermission",
       .command = "session_resolve_permission",
       .params = {rpc_id("rpcId required"), decision(), session_id(),
                  text("optionId", {"optionId", "option_id"}),
                  text("scopeKey", {"scopeKey", "scope_key", "scope"}), value("options"),
                  text("toolName", {"toolName", "tool_name"})},
       .needs = AppAndSessions,
       .writes = true},
      {.name = "session.resolvePlan",
       .command = "session_resolve_plan",
       .params = {rpc_id(), decision(), session_id(), text("feedback", {"feedback"})},
       .needs = AppAndSessions,
       .writes = true},
      {.name = "session.resolveAskUser",
       .command = "session_resolve_ask_user",
       .params = {rpc_id(), decision(), session_id(), value("answers")},
       .needs = AppAndSessions,
       .writes = true},
      // The saves of files the host makes: a mirror client has no save dialog on this machine,
      // so each answers a one-time download behind the mirror's token ({download: {url, name}}).
      {.name = "session.exportBundle",
       .command = "export_session_bundle",
       .params = {text("sessionId", {"sessionId", "session_id"}, "sessionId required")},
       .params_first = true},
      // The trace without its local form is uploaded: a read-only client gets the local form.
      {.name = "session.exportTrace",
       .command = "session_trace_export",
       .params = {text("sessionId", {"sessionId", "session_id"}, "sessionId required"),
                  {.key = "localOnly",
                   .from = From::Flag,
                   .aliases = {"localOnly", "local_only"},
                   .fallback = true,
                   .read_only_forces = true}},
       .params_first = true},
      {.name = "doctor.exportBundle",
       .command = "export_support_bundle",
       .params = {text("doctorJson", {"doctorJson", "doctor_json"}),
                  text("stallTimelineJson", {"stallTimelineJson", "stall_timeline_json"})}},
      {.name = "audit.list",
       .command = "audit_ledger_list",
       .params = {{.key = "limit", .from = From::Count, .aliases = {"limit"}, .cap = 100000}}},
      // The command checks the filter's shape.
      {.name = "audit.exportLedger", .command = "audit_ledger_export", .params = {value("filter")}},
      {.name = "session.create",
       .command = "session_create",
       .params = {text("projectId", {"projectId", "project_id"}), text("title", {"title"}),
                  flag("scheduled", {"scheduled"}, false)},
       .writes = true,
       .params_first = true,
       .changed = "create"},
      {.name = "session.rename",
       .command = "session_rename",
       .params = {text("id", {"id", "sessionId", "session_id"}, "id required"),
                  text("title", {"title"}, "title required")},
       .writes = true,
       .params_first = true,
       .changed = "rename"},
      {.name = "session.autoTitle",
       .command = "session_auto_title",
       .params = {text("id", {"id", "sessionId", "session_id"}, "id required"),
                  text("firstMessage", {"firstMessage", "first_message"}, "firstMessage required")},
       .writes = true,
       .params_first = true,
       .changed = "autoTitle"},
      // A read-only mirror writes nothing: the journal is not reconciled first.
      {.name = "session.messages",
       .command = "session_messages",
       .params = {text("id", {"sessionId", "session_id", "id"}, "sessionId required"),
                  {.key = "reconcile", .from = From::Writable}},
       .params_first = true},
      {.name = "composer.prefsResolve",
       .command = "composer_prefs_resolve",
       .params = {text("projectId", {"projectId", "project_id"}), session_id()}},
      {.name = "projects.list", .command = "projects_list"},
      {.name = "sessions.list", .command = "sessions_list"},
      {.name = "models.list", .command = "models_list_available"},
      {.name = "settings.get", .command = "settings_get", .view = settings_view},
      {.name = "account.status",
       .command = "account_status",
       .params = {flag("refreshBilling", {"refreshBilling", "refresh_billing"}, false),
                  flag("includeLocalUsage", {"includeLocalUsage", "include_local_usage"}, true)}},
      {.name = "session.delete", .writes = true},
  };
  return table;
}

const Method* find_method(std::string_view name) {
  for (const auto& m : methods())
    if (m.name == name) return &m;
  return nullptr;
}

// One argument from the call's parameters, or the BAD_PARAMS text.
std::expected<json, std::string> read_arg(const Param& a, const json& p, bool read_only) {
  // An absent argument is an error when the row has a text for it; otherwise the command gets an
  // explicit null.
  const auto missing = [&]() -> std::expected<json, std::string> {
    if (!a.required.empty()) return std::unexpected(std::string(a.required));
    return json(nullptr);
  };
  switch (a.from) {
    case From::Text:
      if (auto v = text_of(p, a.aliases)) return json(*v);
      return missing();
    case From::Flag: {
      // Tested before the client's value: a localOnly of false from a read-only client still
      // becomes true.
      if (read_only && a.read_only_forces) return json(true);
      const json* v = first_present(p, a.aliases);
      // A flag cannot fail: the string "false" is not a boolean, so it gives the fallback just as
      // an absent flag does.
      return json(v && v->is_boolean() ? v->get<bool>() : a.fallback);
    }
    case From::Id:
      if (auto v = id_of(p, a.aliases)) return json(*v);
      return missing();
    case From::Count: {
      const json* v = first_present(p, a.aliases);
      // A larger number is lowered, not refused: with a cap of 100000, 250000 gives 100000. An
      // unusable one such as -5 counts as absent.
      if (auto n = v ? usable_id(*v) : std::nullopt) return json(std::min(*n, a.cap));
      return missing();
    }
    case From::Value:
      // An explicit null from the client is found here and passed on, so it would not count as
      // missing even if the row required the value.
      if (const json* v = first_present(p, a.aliases)) return *v;
      return missing();
    case From::Attachments:
      if (auto v = param_attachments(p)) return std::move(*v);
      return missing();
    case From::Audio: {
      const json* v = first_present(p, a.aliases);
      std::string_view t;
      if (v && v->is_string()) t = core::text::trim_unicode(v->get_ref<const std::string&>());
      if (t.empty()) return missing();
      // Measured after trimming and on the base64 text, not on the sound it decodes to.
      if (t.size() > kMaxAudioBase64)
        return std::unexpected(
            fmt::format("{} too large: {} bytes (max {})", a.key, t.size(), kMaxAudioBase64));
      return json(std::string(t));
    }
    case From::Writable:
      return json(!read_only);
  }
  // Reached just for a value outside the enum, as each case above returns.
  return missing();
}

std::expected<json, std::string> read_args(const Method& m, const json& p, bool read_only) {
  json args = json::object();
  // Parameters are read in the row's order, so with several missing the client hears of the first
  // one.
  for (const auto& a : m.params) {
    auto v = read_arg(a, p, read_only);
    if (!v) return std::unexpected(std::move(v.error()));
    args[a.key] = std::move(*v);
  }
  return args;
}

bool has_context(const Method& m, const MirrorHostContext& ctx) {
  if (m.needs == Needs::Nothing) return true;
  // The sessions matter for AppAndSessions alone; a method that needs App runs without them.
  return ctx.app && (m.needs == Needs::App || ctx.sessions);
}

}  // namespace

// Uses the table's own lookup, so callers outside it get the same rules for blank text and
// aliases.
std::optional<std::string> param_str(const json& params, std::initializer_list<const char*> keys) {
  return text_of(params, Keys(keys.begin(), keys.end()));
}

std::optional<std::uint64_t> param_rpc_id(const json& params) {
  return id_of(params, {"rpcId", "rpc_id"});
}

std::optional<json> param_attachments(const json& params) {
  const json& p = as_object(params);
  const json* list = p.contains("attachments")   ? &p["attachments"]
                     : p.contains("Attachments") ? &p["Attachments"]
                                                 : nullptr;
  // Something other than a list counts as no attachments, not as an error. The same goes for a
  // list in which no item has a usable path, so the prompt is then sent without them.
  if (!list || !list->is_array()) return std::nullopt;
  json out = json::array();
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    auto path = param_str(item, {"path"});
    if (!path) continue;
    auto name = param_str(item, {"name"});
    if (!name) {
      // A trailing slash leaves the last part empty, so the name comes from the parent:
      // "/work/app/" gives "app". The root "/" has no relative part, which ends the loop, and its
      // empty name falls back to the whole path, as do "." and "..".
      std::filesystem::path fp(*path);
      while (fp.has_relative_path() && fp.filename().empty()) fp = fp.parent_path();
      auto last = fp.filename().string();
      name = (last.empty() || last == "." || last == "..") ? *path : last;
    }
    bool is_dir = false;
    // isDir decides whenever it is present, even with a wrong type: {"isDir": "yes", "is_dir":
    // true} gives false.
    if (item.contains("isDir"))
      is_dir = item["isDir"].is_boolean() && item["isDir"].get<bool>();
    else if (item.contains("is_dir"))
      is_dir = item["is_dir"].is_boolean() && item["is_dir"].get<bool>();
    out.push_back({{"path", *path}, {"name", *name}, {"isDir", is_dir}});
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool path_inside_any(const std::filesystem::path& path,
                     const std::vector<std::filesystem::path>& roots) {
  std::error_code ec;
  // Resolves links, so a link inside a root that points elsewhere is judged by its target. The
  // path has to exist; one that cannot be resolved is inside nothing.
  const auto real = std::filesystem::canonical(path, ec);
  if (ec) return false;
  for (const auto& root : roots) {
    std::error_code ec2;
    const auto r = std::filesystem::canonical(root, ec2);
    // A root that cannot be resolved is passed over, and the others still count.
    if (ec2) continue;
    // Compares whole path parts, not characters: /work/apple is not inside /work/app, though the
    // text begins alike. Reaching the end of the root's parts means inside, so the root itself
    // counts too.
    auto ri = r.begin();
    auto pi = real.begin();
    for (; ri != r.end() && pi != real.end() && *ri == *pi; ++ri, ++pi) {
    }
    if (ri == r.end()) return true;
  }
  return false;
}

std::size_t frame_limit(std::string_view method) {
  // A request without a method name gets 64 KiB, less than the smallest limit in the table; an
  // unknown name gets the default of Method.
  if (method.empty()) return 64 * 1024;
  const Method* m = find_method(method);
  return m ? m->frame_limit : Method{}.frame_limit;
}

std::vector<Row> method_rows() {
  std::vector<Row> out;
  for (const auto& m : methods()) {
    // keys are the command's argument names, texts the client's preferred spelling of the text
    // parameters. For session.messages that is keys "id" and "reconcile", texts "sessionId".
    Row row{m.name, m.command, m.writes, {}};
    for (const auto& a : m.params) {
      row.keys.push_back(a.key);
      if (a.from == From::Text && !a.aliases.empty()) row.texts.push_back(a.aliases.front());
    }
    out.push_back(std::move(row));
  }
  return out;
}

void dispatch(std::shared_ptr<MirrorHost> host, std::optional<MirrorHostContext> context,
              const std::string& method, json params, Done answer) {
  // A mirror client never gets the credentials a stored URL carries, in an answer or an error.
  Done done = [answer = std::move(answer)](Outcome outcome) {
    // Early refusals below use this wrapper as well, so an error text is cleaned like an answer.
    if (outcome)
      strip_url_credentials(*outcome);
    else
      outcome.error().message = without_userinfo(outcome.error().message);
    answer(std::move(outcome));
  };
  // Read once, so that the refusal of writes and the arguments that depend on read-only agree
  // within one call.
  const bool read_only = host->read_only();
  const Method* m = find_method(method);
  // Stands before the test for a missing command: session.delete answers with the read-only text
  // on a read-only mirror and as an unsupported method otherwise.
  if (m && m->writes && read_only)
    return done(std::unexpected(unsupported("mirror is in read-only mode")));
  if (!m || m->command.empty()) return done(std::unexpected(unsupported(method)));
  const MirrorHostContext ctx = context.value_or(MirrorHostContext{});
  const bool ready = has_context(*m, ctx);
  // For a params_first method the refusal waits until its arguments are read, so a client with bad
  // parameters hears BAD_PARAMS even when the application is absent.
  if (!ready && !m->params_first) return done(std::unexpected(not_ready()));
  auto args = read_args(*m, as_object(params), read_only);
  if (!args) return done(std::unexpected(bad(std::move(args.error()))));
  if (!ready) return done(std::unexpected(not_ready()));
  // The facade is the fallback for an absent application; with a handle the same method runs its
  // command like the others.
  if (!ctx.app && m->without_app) return done(m->without_app(*args));
  if (m->step) return m->step(*m, ctx, std::move(*args), done);
  pass(*m, ctx, std::move(*args), done);
}

}  // namespace vorrel::mirror::rpc
