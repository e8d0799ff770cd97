#include "mirror/rpc.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/app.hpp"
#include "core/text.hpp"
#include "mirror/host.hpp"
#include "mirror/voice_facade.hpp"
#include "store/data_root.hpp"

namespace vorrel::mirror::rpc {

namespace {

using nlohmann::json;
using Done = std::function<void(Outcome)>;

constexpr std::array<std::string_view, 11> kReadOnlyRefused = {
    "session.send",    "session.stop",        "session.create",         "session.delete",
    "session.rename",  "session.resolvePlan", "session.resolveAskUser", "session.resolvePermission",
    "session.connect", "session.autoTitle",   "voice.transcribe"};

RpcError bad(std::string message) {
  return {"BAD_PARAMS", std::move(message)};
}
RpcError host_error(std::string message) {
  return {"HOST_ERROR", std::move(message)};
}
RpcError not_ready() {
  return {"NOT_READY", "mirror host context not attached (app/session manager)"};
}

const json& as_object(const json& params) {
  static const json empty = json::object();
  return params.is_object() ? params : empty;
}

std::optional<bool> param_bool(const json& p, const char* camel, const char* snake) {
  if (p.contains(camel))
    return p[camel].is_boolean() ? std::optional(p[camel].get<bool>()) : std::nullopt;
  if (p.contains(snake))
    return p[snake].is_boolean() ? std::optional(p[snake].get<bool>()) : std::nullopt;
  return std::nullopt;
}

std::optional<std::uint64_t> usable_id(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    return i >= 0 ? std::optional<std::uint64_t>(i) : std::nullopt;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || d < 0 || std::floor(d) != d) return std::nullopt;
    if (d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
  }
  if (v.is_string()) {
    auto t = core::text::trim_unicode(v.get_ref<const std::string&>());
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint64_t out = 0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

json opt(const std::optional<std::string>& v) {
  return v ? json(*v) : json(nullptr);
}

// Runs one application command; a failure answers HOST_ERROR with its text.
void call(const MirrorHostContext& ctx, std::string command, json args, const Done& done,
          std::function<void(json)> then) {
  const auto invoke = command_invoker();
  if (!invoke || !ctx.app) return done(std::unexpected(not_ready()));
  invoke(*ctx.app, std::move(command), std::move(args),
         [done, then = std::move(then)](bool ok, json body) {
           if (!ok)
             return done(std::unexpected(
                 host_error(body.is_string() ? body.get<std::string>() : body.dump())));
           then(std::move(body));
         });
}

void pass(const MirrorHostContext& ctx, std::string command, json args, const Done& done) {
  call(ctx, std::move(command), std::move(args), done,
       [done](json body) { done(std::move(body)); });
}

void emit_sessions_changed(const MirrorHostContext& ctx, std::string_view reason, const json& row) {
  if (!ctx.app) return;
  ctx.app->emitter().emit_with_mirror(
      "sessions://changed",
      {{"reason", reason}, {"sessionId", row.is_object() ? row.value("id", "") : ""}});
}

// The trusted projects' folders.
std::vector<std::filesystem::path> trusted_roots(const json& projects) {
  std::vector<std::filesystem::path> out;
  if (!projects.is_array()) return out;
  for (const auto& p : projects)
    if (p.is_object() && p.value("trusted", false) && p.contains("path") && p["path"].is_string())
      out.emplace_back(p["path"].get<std::string>());
  return out;
}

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

void session_send(const MirrorHostContext& ctx, const json& p, const Done& done) {
  auto text = param_str(p, {"text"});
  if (!text) return done(std::unexpected(bad("text required")));
  auto display = param_str(p, {"displayText", "display_text"});
  auto attachments = param_attachments(p);
  auto session_id = param_str(p, {"sessionId", "session_id"});
  json send_args = {{"text", *text},
                    {"displayText", opt(display)},
                    {"attachments", attachments ? *attachments : json(nullptr)},
                    {"sessionId", opt(session_id)}};
  auto send = [ctx, send_args, done] { pass(ctx, "session_send", send_args, done); };
  auto after_check = [ctx, session_id, send, done] {
    call(ctx, "session_get_state", json::object(), done, [ctx, session_id, send, done](json live) {
      const json live_id =
          live.is_object() && live.contains("sessionId") ? live["sessionId"] : json();
      if (!session_id) {
        if (!live_id.is_string())
          return done(std::unexpected(
              host_error("no active session — call session.connect or pass sessionId")));
        return send();
      }
      if (live_id.is_string() && live_id.get<std::string>() == *session_id) return send();
      call(ctx, "session_connect", {{"sessionId", *session_id}}, done, [send](json) { send(); });
    });
  };
  if (!attachments) return after_check();
  // Attachments come only from trusted project folders or the data root's own folders.
  call(ctx, "projects_list", json::object(), done, [attachments, after_check, done](json projects) {
    auto roots = trusted_roots(projects);
    const auto data = store::app_data_root();
    roots.push_back(data / "attachments");
    roots.push_back(data / "paste");
    for (const auto& a : *attachments)
      if (!path_inside_any(a["path"].get<std::string>(), roots))
        return done(
            std::unexpected(bad("attachment path not allowed: outside trusted project folders")));
    after_check();
  });
}

void session_connect(const MirrorHostContext& ctx, const json& p, const Done& done) {
  auto project = param_str(p, {"projectPath", "project_path"});
  json args = {{"projectPath", opt(project)},
               {"sessionId", opt(param_str(p, {"sessionId", "session_id"}))},
               {"mode", opt(param_str(p, {"mode"}))}};
  if (!project) return pass(ctx, "session_connect", args, done);
  call(ctx, "projects_list", json::object(), done, [ctx, project, args, done](json projects) {
    std::error_code ec;
    const auto want = std::filesystem::weakly_canonical(*project, ec);
    bool trusted = false;
    for (const auto& root : trusted_roots(projects)) {
      std::error_code ec2;
      if (std::filesystem::weakly_canonical(root, ec2) == want && !ec && !ec2) trusted = true;
    }
    if (!trusted) return done(std::unexpected(bad("projectPath is not a trusted project")));
    pass(ctx, "session_connect", args, done);
  });
}

}  // namespace

bool refused_when_read_only(std::string_view method) {
  for (auto m : kReadOnlyRefused)
    if (m == method) return true;
  return false;
}

std::optional<std::string> param_str(const json& params, std::initializer_list<const char*> keys) {
  const json& p = as_object(params);
  for (const char* key : keys) {
    auto it = p.find(key);
    if (it == p.end() || !it->is_string()) continue;
    auto t = core::text::trim_unicode(it->get_ref<const std::string&>());
    if (!t.empty()) return std::string(t);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> param_rpc_id(const json& params) {
  const json& p = as_object(params);
  for (const char* key : {"rpcId", "rpc_id"})
    if (p.contains(key))
      if (auto v = usable_id(p[key])) return v;
  return std::nullopt;
}

std::optional<json> param_attachments(const json& params) {
  const json& p = as_object(params);
  const json* list = p.contains("attachments")   ? &p["attachments"]
                     : p.contains("Attachments") ? &p["Attachments"]
                                                 : nullptr;
  if (!list || !list->is_array()) return std::nullopt;
  json out = json::array();
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    auto path = param_str(item, {"path"});
    if (!path) continue;
    auto name = param_str(item, {"name"});
    if (!name) {
      std::filesystem::path fp(*path);
      while (fp.has_relative_path() && fp.filename().empty()) fp = fp.parent_path();
      auto last = fp.filename().string();
      name = (last.empty() || last == "." || last == "..") ? *path : last;
    }
    bool is_dir = false;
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
  const auto real = std::filesystem::canonical(path, ec);
  if (ec) return false;
  for (const auto& root : roots) {
    std::error_code ec2;
    const auto r = std::filesystem::canonical(root, ec2);
    if (ec2) continue;
    auto ri = r.begin();
    auto pi = real.begin();
    for (; ri != r.end() && pi != real.end() && *ri == *pi; ++ri, ++pi) {
    }
    if (ri == r.end()) return true;
  }
  return false;
}

void dispatch(std::shared_ptr<MirrorHost> host, std::optional<MirrorHostContext> context,
              const std::string& method, json params, Done done) {
  const bool read_only = host->read_only();
  if (read_only && refused_when_read_only(method))
    return done(std::unexpected(
        RpcError{"UNSUPPORTED", "unsupported method: mirror is in read-only mode"}));
  const json& p = as_object(params);
  const bool have_app = context && context->app;
  const bool have_manager = context && context->sessions;
  const auto needs = [&](bool app, bool manager) {
    if ((app && !have_app) || (manager && !have_manager)) {
      done(std::unexpected(not_ready()));
      return false;
    }
    return true;
  };
  // The remaining methods run through the application's commands and need its handle.
  const auto& ctx = context ? *context : MirrorHostContext{};
  // dictation answers through the application's voice commands; without its handle, the facade
  // says it is not available
  if (method == "voice.status")
    return have_app ? pass(ctx, "voice_status", json::object(), done)
                    : done(voice_facade::dictation_status());
  if (method == "voice.transcribe") {
    const json* audio = p.contains("audioBase64")    ? &p["audioBase64"]
                        : p.contains("audio_base64") ? &p["audio_base64"]
                                                     : nullptr;
    std::string_view t;
    if (audio && audio->is_string())
      t = core::text::trim_unicode(audio->get_ref<const std::string&>());
    if (t.empty()) return done(std::unexpected(bad("audioBase64 required")));
    if (t.size() > kMaxAudioBase64)
      return done(std::unexpected(
          bad("audioBase64 too large: " + std::to_string(t.size()) + " bytes (max 25165824)")));
    if (have_app)
      return pass(ctx, "voice_transcribe",
                  {{"audioBase64", std::string(t)},
                   {"filename", opt(param_str(p, {"filename"}))},
                   {"mime", opt(param_str(p, {"mime"}))},
                   {"locale", opt(param_str(p, {"locale"}))}},
                  done);
    return done(voice_facade::transcribe(std::string(t), param_str(p, {"filename"}),
                                         param_str(p, {"mime"}), param_str(p, {"locale"})));
  }
  if (method == "session.send") {
    if (!needs(true, true)) return;
    return session_send(ctx, p, done);
  }
  if (method == "session.stop") {
    if (!needs(true, true)) return;
    return pass(ctx, "session_stop",
                {{"sessionId", opt(param_str(p, {"sessionId", "session_id"}))}}, done);
  }
  if (method == "session.connect") {
    if (!needs(true, true)) return;
    return session_connect(ctx, p, done);
  }
  if (method == "session.getState") {
    if (!needs(true, true)) return;
    return pass(ctx, "session_get_state", json::object(), done);
  }
  if (method == "session.resolvePermission" || method == "session.resolvePlan" ||
      method == "session.resolveAskUser") {
    if (!needs(true, true)) return;
    auto rpc_id = param_rpc_id(p);
    if (method == "session.resolvePermission" && !rpc_id)
      return done(std::unexpected(bad("rpcId required")));
    auto decision = param_str(p, {"decision"});
    if (!decision) return done(std::unexpected(bad("decision required")));
    json args = {{"sessionId", opt(param_str(p, {"sessionId", "session_id"}))},
                 {"rpcId", rpc_id ? json(*rpc_id) : json(nullptr)},
                 {"decision", *decision}};
    if (method == "session.resolvePermission") {
      args["optionId"] = opt(param_str(p, {"optionId", "option_id"}));
      args["scopeKey"] = opt(param_str(p, {"scopeKey", "scope_key", "scope"}));
      args["options"] = p.contains("options") ? p["options"] : json(nullptr);
      args["toolName"] = opt(param_str(p, {"toolName", "tool_name"}));
      return pass(ctx, "session_resolve_permission", args, done);
    }
    if (method == "session.resolvePlan") {
      args["feedback"] = opt(param_str(p, {"feedback"}));
      return pass(ctx, "session_resolve_plan", args, done);
    }
    args["answers"] = p.contains("answers") ? p["answers"] : json(nullptr);
    return pass(ctx, "session_resolve_ask_user", args, done);
  }
  // The saves of files the host makes: a mirror client has no save dialog on this machine, so each
  // answers a one-time download behind the mirror's token ({download: {url, name}}).
  if (method == "session.exportBundle" || method == "session.exportTrace") {
    auto id = param_str(p, {"sessionId", "session_id"});
    if (!id) return done(std::unexpected(bad("sessionId required")));
    if (!needs(true, false)) return;
    if (method == "session.exportBundle")
      return pass(ctx, "export_session_bundle", {{"sessionId", *id}}, done);
    // The trace without its local form is uploaded: a read-only client gets the local form.
    const bool local_only = read_only || param_bool(p, "localOnly", "local_only").value_or(true);
    return pass(ctx, "session_trace_export", {{"sessionId", *id}, {"localOnly", local_only}}, done);
  }
  if (method == "doctor.exportBundle") {
    if (!needs(true, false)) return;
    return pass(
        ctx, "export_support_bundle",
        {{"doctorJson", opt(param_str(p, {"doctorJson", "doctor_json"}))},
         {"stallTimelineJson", opt(param_str(p, {"stallTimelineJson", "stall_timeline_json"}))}},
        done);
  }
  if (method == "audit.list") {
    if (!needs(true, false)) return;
    const auto limit = p.contains("limit") ? usable_id(p["limit"]) : std::nullopt;
    return pass(ctx, "audit_ledger_list",
                {{"limit", limit ? json(std::min<std::uint64_t>(*limit, 100000)) : json(nullptr)}},
                done);
  }
  if (method == "audit.exportLedger") {
    if (!needs(true, false)) return;
    // The command checks the filter's shape.
    return pass(ctx, "audit_ledger_export",
                {{"filter", p.contains("filter") ? p["filter"] : json(nullptr)}}, done);
  }
  // The store's and the catalog's methods; their commands still need the application.
  static const std::array<std::string_view, 10> kReads = {
      "session.create",        "session.rename", "session.autoTitle", "session.messages",
      "composer.prefsResolve", "projects.list",  "sessions.list",     "models.list",
      "settings.get",          "account.status"};
  if (std::find(kReads.begin(), kReads.end(), method) == kReads.end())
    return done(std::unexpected(RpcError{"UNSUPPORTED", "unsupported method: " + method}));
  if (method == "session.create") {
    json args = {{"projectId", opt(param_str(p, {"projectId", "project_id"}))},
                 {"title", opt(param_str(p, {"title"}))},
                 {"scheduled", param_bool(p, "scheduled", "scheduled").value_or(false)}};
    if (!needs(true, false)) return;
    return call(ctx, "session_create", args, done, [ctx, done](json row) {
      emit_sessions_changed(ctx, "create", row);
      done(std::move(row));
    });
  }
  if (method == "session.rename" || method == "session.autoTitle") {
    auto id = param_str(p, {"id", "sessionId", "session_id"});
    if (!id) return done(std::unexpected(bad("id required")));
    const bool rename = method == "session.rename";
    auto second =
        rename ? param_str(p, {"title"}) : param_str(p, {"firstMessage", "first_message"});
    if (!second)
      return done(std::unexpected(bad(rename ? "title required" : "firstMessage required")));
    if (!needs(true, false)) return;
    json args = {{"id", *id}, {rename ? "title" : "firstMessage", *second}};
    return call(ctx, rename ? "session_rename" : "session_auto_title", args, done,
                [ctx, done, rename](json row) {
                  emit_sessions_changed(ctx, rename ? "rename" : "autoTitle", row);
                  done(std::move(row));
                });
  }
  if (method == "session.messages") {
    auto id = param_str(p, {"sessionId", "session_id", "id"});
    if (!id) return done(std::unexpected(bad("sessionId required")));
    if (!needs(true, false)) return;
    // A read-only mirror writes nothing: the journal is not reconciled first.
    return pass(ctx, "session_messages", {{"id", *id}, {"reconcile", !read_only}}, done);
  }
  if (!needs(true, false)) return;
  if (method == "composer.prefsResolve")
    return pass(ctx, "composer_prefs_resolve",
                {{"projectId", opt(param_str(p, {"projectId", "project_id"}))},
                 {"sessionId", opt(param_str(p, {"sessionId", "session_id"}))}},
                done);
  if (method == "projects.list") return pass(ctx, "projects_list", json::object(), done);
  if (method == "sessions.list") return pass(ctx, "sessions_list", json::object(), done);
  if (method == "models.list") return pass(ctx, "models_list_available", json::object(), done);
  if (method == "settings.get")
    return call(ctx, "settings_get", json::object(), done,
                [done](json s) { done(settings_view(s)); });
  return pass(
      ctx, "account_status",
      {{"refreshBilling", param_bool(p, "refreshBilling", "refresh_billing").value_or(false)},
       {"includeLocalUsage",
        param_bool(p, "includeLocalUsage", "include_local_usage").value_or(true)}},
      done);
}

}  // namespace vorrel::mirror::rpc
