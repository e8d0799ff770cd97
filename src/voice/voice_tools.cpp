/*
 * Offers five function tools to a voice model as JSON schemas and runs the calls that come back. A
 * call enters at run_tool, which takes a ticket, moves the shared VoiceState into its tool phase
 * and awaits execute_tool. That one validates the arguments, then works through ToolServices and
 * the session store, or answers canned data in mock mode. Afterwards run_tool checks the ticket
 * again, restores the phase and turns the outcome into events. The state and tool_generation are
 * touched under host.mutex, which is not held across an await. Failures travel as text, and
 * classify_error's reading of it picks soft failure or error.
 */
#include "voice/voice_tools.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "core/app.hpp"
#include "core/field_limits.hpp"
#include "core/results/session.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::voice_tools {

using OJson = nlohmann::ordered_json;

OJson tool_declaration(std::string_view name, std::string_view description, OJson parameters) {
  OJson out;
  out["type"] = "function";
  out["name"] = name;
  out["description"] = description;
  out["parameters"] = std::move(parameters);
  return out;
}

// The names must match the strings in tool_kind, and the property names those read by text_field
// and list_limit. Nothing ties them together at build time: a tool declared only here is answered
// with "unknown tool".
OJson tool_declarations() {
  auto string_prop = [](std::optional<std::string_view> description) {
    OJson p;
    p["type"] = "string";
    if (description) p["description"] = *description;
    return p;
  };
  // JSON Schema wants an array for required, so the single name is wrapped: "prompt" becomes
  // ["prompt"]. With nullopt the key is left out.
  auto schema = [](OJson properties, std::optional<std::string_view> required) {
    OJson s;
    s["type"] = "object";
    s["properties"] = std::move(properties);
    if (required) s["required"] = OJson::array({*required});
    return s;
  };
  // The bounds only inform the model; list_limit applies the upper one again, since the arguments
  // arrive as free text.
  OJson limit;
  limit["type"] = "integer";
  limit["minimum"] = 1;
  limit["maximum"] = 50;
  OJson out = OJson::array();
  out.push_back(tool_declaration(
      "list_sessions",
      "List recent Vorrel Build agent sessions for the current project (id, title, busy).",
      schema(OJson{{"limit", limit}}, std::nullopt)));
  out.push_back(tool_declaration(
      "create_agent_session",
      "Create a new Vorrel Build agent session in the active project to do coding work. Prefer "
      "this for multi-step implementation tasks.",
      schema(OJson{{"title", string_prop("Short session title")},
                   {"prompt", string_prop("First instruction for the coding agent")}},
             "prompt")));
  out.push_back(tool_declaration(
      "prompt_agent",
      "Send a follow-up instruction to an existing agent session (or the current live session if "
      "session_id is omitted).",
      schema(
          OJson{{"session_id", string_prop(std::nullopt)}, {"prompt", string_prop(std::nullopt)}},
          "prompt")));
  out.push_back(tool_declaration(
      "get_agent_status",
      "Get status of an agent session: state, last activity, whether a permission or plan is "
      "waiting.",
      schema(OJson{{"session_id", string_prop(std::nullopt)}}, std::nullopt)));
  out.push_back(
      tool_declaration("cancel_agent", "Cancel the in-flight turn on an agent session.",
                       schema(OJson{{"session_id", string_prop(std::nullopt)}}, std::nullopt)));
  return out;
}

}  // namespace vorrel::voice_tools

namespace vorrel::voice_host {

namespace {

using OJson = nlohmann::ordered_json;
namespace text = core::text;

constexpr std::string_view kCancelledInFlight = "voice stopped — in-flight Build tool cancelled";
constexpr std::string_view kCancelledBeforeStart =
    "voice stopped — Build tool cancelled before start";

// The search is case-sensitive, so classify_error lower-cases the message first and its needles
// must be written in lower case.
bool has_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(), [&](std::string_view n) {
    return haystack.find(n) != std::string_view::npos;
  });
}

// value need not be an object: parse_args lets through whatever is valid JSON, such as [] or 3,
// and the readers then treat every field as absent.
struct ToolArgs {
  OJson value = OJson::object();
  // Absent, non-string and blank values look the same to the caller: 7 and "  " both give nullopt,
  // while " fix it " gives "fix it".
  std::optional<std::string> text_field(std::string_view key) const {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    auto t = std::string(text::trim_unicode(it->get<std::string>()));
    if (t.empty()) return std::nullopt;
    return t;
  }
};

// Blank arguments count as {}, so a tool without required fields can be called with an empty
// string. A parse failure is turned into error text here, so the exception does not reach the
// coroutine. Status and cancel calls share the "session" prefix.
std::expected<ToolArgs, std::string> parse_args(ToolKind kind, const std::string& args) {
  std::string_view source = text::trim_unicode(args).empty() ? "{}" : std::string_view(args);
  try {
    return ToolArgs{OJson::parse(source)};
  } catch (const OJson::exception& e) {
    std::string prefix = "invalid session args: ";
    if (kind == ToolKind::ListSessions) prefix = "invalid list_sessions args: ";
    if (kind == ToolKind::CreateAgentSession) prefix = "invalid create_agent_session args: ";
    if (kind == ToolKind::PromptAgent) prefix = "invalid prompt_agent args: ";
    return std::unexpected(prefix + e.what());
  }
}

// A missing, negative, fractional or quoted limit gives 20; 100 is cut to 50, and 0 stays 0, which
// lists nothing. The cut happens in 64 bits, before the cast to size_t.
std::size_t list_limit(const ToolArgs& args) {
  if (args.value.is_object())
    if (auto it = args.value.find("limit"); it != args.value.end() && it->is_number_unsigned())
      return static_cast<std::size_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 50));
  return 20;
}

// Keeps the key in the answer with an explicit null instead of dropping it.
OJson or_null(const std::optional<std::string>& value) {
  return value ? OJson(*value) : OJson(nullptr);
}

OJson session_summary(const store::SessionMeta& row) {
  OJson out;
  out["id"] = row.id;
  out["title"] = row.title;
  out["projectId"] = or_null(row.project_id);
  out["updatedAt"] = core::time::rfc3339(row.updated_at, core::time::UtcSuffix::Offset);
  return out;
}

// The prompt is dereferenced without a check: execute_tool has already refused create and prompt
// calls that lack one. Keep that order if this gains another caller.
ToolResult mock_result(ToolKind kind, const ToolArgs& args) {
  OJson out;
  switch (kind) {
    case ToolKind::ListSessions:
      out["sessions"] =
          OJson::array({OJson{{"id", "mock-1"}, {"title", "Mock session"}, {"state", "ready"}}});
      break;
    case ToolKind::CreateAgentSession:
      out["session_id"] = "mock-new";
      out["title"] = args.text_field("title").value_or("Voice task");
      out["accepted_prompt"] = *args.text_field("prompt");
      out["state"] = "streaming";
      break;
    case ToolKind::PromptAgent:
      out["session_id"] = args.text_field("session_id").value_or("live");
      out["accepted_prompt"] = *args.text_field("prompt");
      out["state"] = "streaming";
      break;
    case ToolKind::GetAgentStatus:
      out["session_id"] = args.text_field("session_id").value_or("live");
      out["state"] = "ready";
      out["summary"] = "Mock agent is idle and ready.";
      break;
    case ToolKind::CancelAgent:
      out["session_id"] = args.text_field("session_id").value_or("live");
      out["cancelled"] = true;
      break;
  }
  return out;
}

// json and ordered_json keep their objects in different containers, so the member crosses over as
// text. A payload that is no object, or lacks the key, gives null, and the tool answers keep the
// same keys either way.
OJson payload_member(const nlohmann::json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  auto it = payload.find(key);
  if (it == payload.end()) return nullptr;
  return OJson::parse(it->dump());
}

// One read-modify-write of the state under the lock, then "voice://state".
template <class F>
void change_state(VoiceHost& host, App& app, F&& f) {
  {
    std::lock_guard lock(host.mutex);
    f(host.state);
  }
  // Runs after the inner block has released host.mutex, so emitting does not happen under the
  // lock.
  emit_state(host, app);
}

// False once a later call has taken a ticket or the stop flag is set. A call holding ticket 5 is
// stale as soon as another run_tool raises tool_generation to 6.
bool is_current(VoiceHost& host, std::uint64_t ticket) {
  std::lock_guard lock(host.mutex);
  return host.tool_generation == ticket && !host.stop_flag->load();
}

// Thinking ends in every case, but listening resumes only in an active session that is not
// speaking. While speaking, the tool fields stay as they are, which is why callers that need them
// gone reset them first.
void finish_tool_state(VoiceHost& host, App& app) {
  change_state(host, app, [](VoiceState& s) {
    s.thinking = false;
    if (s.active && !s.speaking) {
      s.listening = true;
      s.active_tool.reset();
      s.tool_status.reset();
    }
  });
}

// Ends a call whose ticket is stale. The result is a value with "ok": false, not an unexpected, so
// the caller still has an answer to pass on; only kVoiceTool is emitted, not kVoiceToolResult.
ToolResult cancelled(VoiceHost& host, App& app, const std::string& name, std::string_view message) {
  auto result = soft_fail_result("cancelled", message);
  change_state(host, app, [](VoiceState& s) {
    s.active_tool.reset();
    s.tool_status.reset();
  });
  finish_tool_state(host, app);
  app.emitter().emit(core::events::kVoiceTool, {.name = name,
                                                .status = "soft_fail",
                                                .result = result,
                                                .reason = "cancelled",
                                                .error_class = "cancelled"});
  return result;
}

}  // namespace

std::optional<ToolKind> tool_kind(std::string_view name) {
  if (name == "list_sessions") return ToolKind::ListSessions;
  if (name == "create_agent_session") return ToolKind::CreateAgentSession;
  if (name == "prompt_agent") return ToolKind::PromptAgent;
  if (name == "get_agent_status") return ToolKind::GetAgentStatus;
  if (name == "cancel_agent") return ToolKind::CancelAgent;
  return std::nullopt;
}

// The first match wins, so the order of the tests is part of the result. "Microphone permission
// denied" also contains "permission denied", yet gives mic_denied because the microphone tests
// come first. run_tool treats cancelled, permission_denied and cli_missing as soft failures, so
// moving a needle can change how a call ends.
std::string classify_error(std::string_view message) {
  const auto m = text::ascii_lower(message);
  if (has_any(m, {"cli not found", "cli_missing", "vorrel build not found",
                  "vorrel build cli not found", "install vorrel build",
                  "install or set the cli path", "install or set cli path"}))
    return "cli_missing";
  if (has_any(m, {"notallowed", "mic_denied"}) ||
      (has_any(m, {"microphone"}) && has_any(m, {"denied", "permission"})) ||
      (has_any(m, {"getusermedia"}) && has_any(m, {"denied"})))
    return "mic_denied";
  if (has_any(m, {"permission_denied", "permission denied", "permission_blocked", "user denied",
                  "user_denied", "reject_once", "reject_always"}))
    return "permission_denied";
  if (has_any(m, {"cancelled", "canceled", "voice_stop", "user_stop"})) return "cancelled";
  if (has_any(m, {"no microphone", "mic_missing", "no device", "device not found"}))
    return "mic_missing";
  if (has_any(m, {"timeout", "timed out", "deadline"})) return "timeout";
  // Tested before the credential words: "websocket closed: 401" is network, not auth.
  if (has_any(m, {"network", "connection", "websocket", "econn", "dns"})) return "network";
  if (has_any(m, {"401", "403", "unauthor", "credential", "no zentari", "bearer", "auth"}))
    return "auth";
  if (has_any(m, {"not available", "not_available"})) return "not_available";
  // "tool " is a very broad needle, so it stays behind the more specific reasons.
  if (has_any(m, {"unknown tool", "tool "})) return "tool_failed";
  return "unknown";
}

OJson soft_fail_result(std::string_view reason, std::string_view message) {
  OJson out;
  out["ok"] = false;
  out["reason"] = reason;
  out["message"] = message;
  return out;
}

// The snapshot is a reference that is read again after suspensions, so the caller must keep it
// alive until the task ends; run_tool does so by holding its own copy. The state as it was at the
// call, not the current one, therefore decides the project.
Task<ToolResult> execute_tool(App& app, VoiceHost& host, const ToolServices& services,
                              const VoiceState& snapshot, std::string name, std::string args) {
  const bool mock = mock_mode();
  auto kind = tool_kind(name);
  if (!kind) co_return std::unexpected("unknown tool: " + core::limits::quoted(name));
  auto parsed = parse_args(*kind, args);
  if (!parsed) co_return std::unexpected(parsed.error());
  const auto& a = *parsed;
  if (*kind == ToolKind::CreateAgentSession && !a.text_field("prompt"))
    co_return std::unexpected("create_agent_session requires prompt");
  if (*kind == ToolKind::PromptAgent && !a.text_field("prompt"))
    co_return std::unexpected("prompt_agent requires prompt");
  // Comes after the name, argument and prompt checks, so mock mode refuses a bad call with the
  // same texts as the real tools.
  if (mock) co_return mock_result(*kind, a);

  switch (*kind) {
    case ToolKind::ListSessions: {
      auto rows = store::load_sessions_index();
      // Both sides are optionals, so with a project in the snapshot, rows that belong to no
      // project are dropped too. Without one, all rows stay.
      if (snapshot.project_id)
        std::erase_if(
            rows, [&](const store::SessionMeta& r) { return r.project_id != snapshot.project_id; });
      // Sorting has to precede the limit, because the loop below keeps the first rows.
      store::sort_sessions(rows);
      const auto limit = list_limit(a);
      OJson sessions = OJson::array();
      for (std::size_t i = 0; i < rows.size() && i < limit; ++i)
        sessions.push_back(session_summary(rows[i]));
      co_return OJson{{"sessions", std::move(sessions)}};
    }
    case ToolKind::CreateAgentSession: {
      const auto prompt = *a.text_field("prompt");
      const auto title = a.text_field("title").value_or("Voice task");
      auto row = store::create_session(snapshot.project_id, title, false);
      if (!row) co_return std::unexpected(row.error());
      auto connected = co_await services.connect(row->id, snapshot.project_path);
      if (!connected) co_return std::unexpected(connected.error());
      auto sent = co_await services.send(row->id, prompt);
      if (!sent) co_return std::unexpected(sent.error());
      // Reached only when both connect and send succeeded; an error on the way returns before the
      // session is marked as delegated or the index change is announced.
      add_delegated(host, row->id);
      emit_state(host, app);
      app.emitter().emit(core::events::kSessionIndexChanged,
                         {.reason = "voice_delegate", .session_id = row->id});
      OJson out;
      out["session_id"] = row->id;
      out["title"] = row->title;
      out["state"] = "streaming";
      out["accepted_prompt"] = prompt;
      co_return out;
    }
    case ToolKind::PromptAgent: {
      const auto prompt = *a.text_field("prompt");
      auto id = a.text_field("session_id");
      // A named session is connected before the send and counts as delegated even if the send then
      // fails. Without an id the empty optional goes to send, which addresses the live session.
      if (id) {
        auto connected = co_await services.connect(*id, snapshot.project_path);
        if (!connected) co_return std::unexpected(connected.error());
        add_delegated(host, *id);
      }
      auto sent = co_await services.send(id, prompt);
      if (!sent) co_return std::unexpected(sent.error());
      auto live = services.live_state();
      OJson out;
      out["session_id"] = payload_member(live, "sessionId");
      out["state"] = payload_member(live, "state");
      out["accepted_prompt"] = prompt;
      co_return out;
    }
    case ToolKind::GetAgentStatus: {
      // The outcome of the connect is dropped on purpose of the answer's shape: the fields below
      // come from live_state in either case.
      if (auto id = a.text_field("session_id"))
        (void)co_await services.connect(*id, snapshot.project_path);
      auto live = services.live_state();
      OJson out;
      out["session_id"] = payload_member(live, "sessionId");
      out["state"] = payload_member(live, "state");
      out["title"] = payload_member(live, "title");
      out["backend"] = payload_member(live, "backend");
      out["lastError"] = payload_member(live, "lastError");
      // run_tool looks for this flag and turns a true value into the permission_pending phase.
      out["awaiting_permission"] = out["state"] == "awaiting_permission";
      co_return out;
    }
    case ToolKind::CancelAgent: {
      auto id = a.text_field("session_id");
      if (id) (void)co_await services.connect(*id, snapshot.project_path);
      auto stopped = co_await services.stop(id);
      if (!stopped) co_return std::unexpected(stopped.error());
      OJson out;
      // stop already answers in ordered_json, so its members are copied directly, without the
      // detour through payload_member.
      out["session_id"] = stopped->is_object() && stopped->contains("sessionId")
                              ? (*stopped)["sessionId"]
                              : OJson(nullptr);
      out["state"] =
          stopped->is_object() && stopped->contains("state") ? (*stopped)["state"] : OJson(nullptr);
      out["cancelled"] = true;
      co_return out;
    }
  }
  // Each case above returns, so only a value outside the enumerators gets here.
  co_return std::unexpected("unknown tool: " + core::limits::quoted(name));
}

// name, args and snapshot are taken by value so that they live in the coroutine frame across the
// await; app, host and services are references and must outlive the task. A soft failure is
// returned as a value with "ok": false, a hard one as unexpected text.
Task<ToolResult> run_tool(App& app, VoiceHost& host, const ToolServices& services,
                          VoiceState snapshot, std::string name, std::string args) {
  std::uint64_t ticket = 0;
  {
    // Taking a ticket also makes the ticket of a call still in flight stale, so that call ends in
    // cancelled() when it next checks.
    std::lock_guard lock(host.mutex);
    ticket = ++host.tool_generation;
  }
  change_state(host, app, [](VoiceState& s) {
    s.thinking = true;
    s.listening = false;
    s.speaking = false;
  });
  change_state(host, app, [&](VoiceState& s) {
    s.active_tool = name;
    s.tool_status = "tool_running";
    s.thinking = true;
    s.listening = false;
  });
  app.emitter().emit(core::events::kVoiceTool,
                     {.name = name, .status = "tool_running", .args = args});
  // The events above may have taken time, so a stop that came meanwhile is honoured before the
  // tool touches a session.
  if (!is_current(host, ticket)) co_return cancelled(host, app, name, kCancelledBeforeStart);

  auto outcome = co_await execute_tool(app, host, services, snapshot, name, args);

  // A stale call discards its outcome, even a successful one. What the tool has already done to
  // the sessions is not undone.
  if (!is_current(host, ticket)) co_return cancelled(host, app, name, kCancelledInFlight);
  change_state(host, app, [](VoiceState& s) {
    s.active_tool.reset();
    s.tool_status.reset();
  });
  finish_tool_state(host, app);

  if (outcome) {
    const auto& result = *outcome;
    std::optional<std::string> reason;
    // A tool may report failure inside a successful value. {"ok": false} alone gives the reason
    // "unknown"; a non-blank "reason" string replaces it, and the status becomes soft_fail.
    if (result.is_object() && result.contains("ok") && result["ok"] == false) {
      reason = "unknown";
      if (auto it = result.find("reason"); it != result.end() && it->is_string()) {
        auto t = std::string(text::trim_unicode(it->get<std::string>()));
        if (!t.empty()) reason = t;
      }
    }
    std::string status = reason ? "soft_fail" : "completed";
    core::records::VoiceTool event{
        .name = name, .status = status, .args = args, .result = result, .reason = reason};
    if (result.is_object()) {
      // A session_id key takes precedence even when it is null: sessionId is consulted only if
      // session_id is absent, so a null leaves the event without a session.
      if (auto it = result.find("session_id"); it != result.end()) {
        if (it->is_string()) event.session_id = it->get<std::string>();
      } else if (auto it2 = result.find("sessionId"); it2 != result.end() && it2->is_string()) {
        event.session_id = it2->get<std::string>();
      }
    }
    // finish_tool_state has just cleared thinking, so the waiting phase is set again here. A
    // status answer with state "awaiting_permission" thus leaves the tool shown as active and
    // listening off.
    if (result.is_object() && result.contains("awaiting_permission") &&
        result["awaiting_permission"] == true) {
      status = "permission_pending";
      // The event copied the earlier status when it was built, so it needs the new one as well.
      event.status = status;
      change_state(host, app, [&](VoiceState& s) {
        s.active_tool = name;
        s.tool_status = "permission_pending";
        s.thinking = true;
        s.listening = false;
      });
    }
    app.emitter().emit(core::events::kVoiceTool, event);
    app.emitter().emit(core::events::kVoiceToolResult,
                       {.name = name, .status = status, .result = result});
    co_return result;
  }

  const auto& message = outcome.error();
  const auto reason = classify_error(message);
  // These three reasons become an answer the caller can hand on like a result; the rest go out as
  // voice errors below. "install Vorrel Build" in the text, for example, gives cli_missing and so
  // a soft failure.
  if (reason == "cancelled" || reason == "permission_denied" || reason == "cli_missing") {
    auto result = soft_fail_result(reason, message);
    app.emitter().emit(core::events::kVoiceTool, {.name = name,
                                                  .status = "soft_fail",
                                                  .result = result,
                                                  .reason = reason,
                                                  .error_class = reason,
                                                  .message = message});
    app.emitter().emit(core::events::kVoiceToolResult,
                       {.name = name, .status = "soft_fail", .result = result, .reason = reason});
    co_return result;
  }
  app.emitter().emit(core::events::kVoiceTool, {.name = name,
                                                .status = "error",
                                                .reason = reason,
                                                .error_class = reason,
                                                .message = message});
  app.emitter().emit(core::events::kVoiceError, {"tool " + name + ": " + message, reason});
  co_return std::unexpected(message);
}

}  // namespace vorrel::voice_host
