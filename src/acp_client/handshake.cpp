/*
 * Brings a new agent connection into use: it sends `initialize`, harvests what the answer tells,
 * then tries to sign in with cached credentials. Only a failed `initialize` fails the handshake;
 * sign-in trouble is logged and the answer is returned all the same. The agent version and the
 * context windows go into process-wide variables, each behind its own mutex, so they outlive the
 * connection and are shared by all of them, while the rewind verdict is stored on the connection
 * itself.
 */
#include "acp_client/handshake.hpp"

#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "acp_client/extensions.hpp"
#include "acp_client/text_util.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/logging.hpp"
#include "core/redact.hpp"
#include "platform/paths.hpp"

namespace vorrel::acp_client {

namespace {

std::mutex g_version_mutex;
std::string g_last_agent_version;
std::mutex g_windows_mutex;
// Keyed by model id. Handshakes merge into it and remove nothing, so models named by earlier
// agents stay.
std::map<std::string, std::uint64_t> g_live_context_windows;

// A missing value shows as "None", while a JSON null that is present shows as "null".
std::string show(const Json* value) {
  if (!value) return "None";
  return value->dump();
}

}  // namespace

AccountHooks default_account_hooks() {
  AccountHooks hooks;
  hooks.read_cli_profile = [] {
    CliProfile profile;
    std::ifstream in(platform::paths::home_dir() / ".vorrel" / "auth.json");
    if (!in) return profile;
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object,
    // so a broken file ends as an empty profile just like a missing one.
    auto doc = Json::parse(in, nullptr, false);
    if (!doc.is_object()) return profile;
    if (auto it = doc.find("access_token"); it != doc.end() && it->is_string())
      profile.access_token = it->get<std::string>();
    if (auto it = doc.find("refresh_token"); it != doc.end() && it->is_string())
      profile.refresh_token = it->get<std::string>();
    return profile;
  };
  // Reports success without doing anything, so with the default hooks the second `authenticate` is
  // a plain retry.
  hooks.sync_cli_auth_to_agent_home = []() -> std::expected<void, std::string> { return {}; };
  return hooks;
}

Json initialize_params() {
  return Json{
      {"protocolVersion", 1},
      {"clientInfo", {{"name", "vorrel-app"}, {"version", "0.1.0"}}},
      {"capabilities",
       {{"meta", {{"zentari/incrementalBashOutput", true}, {"zentari/bashOutputNoColor", true}}}}}};
}

void record_agent_version(const std::optional<std::string>& version) {
  if (!version) return;
  auto shown = peer_text(*version);
  auto trimmed = trim_ws(shown);
  // A missing or blank version leaves the last known one in place rather than erasing it.
  if (trimmed.empty()) return;
  std::lock_guard lock(g_version_mutex);
  g_last_agent_version = std::string(trimmed);
  // Called with the lock still held, so that two handshakes finishing together leave the same
  // version here and in the probe. The call must not come back to `last_agent_version`, which
  // takes the same non-recursive mutex.
  cli_probe::record_acp_agent_version(g_last_agent_version);
}

std::string last_agent_version() {
  std::lock_guard lock(g_version_mutex);
  return g_last_agent_version;
}

void with_live_context_windows(
    const std::function<void(const std::map<std::string, std::uint64_t>&)>& visit) {
  std::lock_guard lock(g_windows_mutex);
  // The map is passed by reference and is guarded only during the call: `visit` must not keep the
  // reference, nor call this function again, which would lock the mutex twice.
  visit(g_live_context_windows);
}

SessionError session_error_from_rpc(AcpConnection& conn, std::string_view method,
                                    std::string_view error) {
  auto message = with_stderr_tail(conn, fmt::format("{}: {}", method, error));
  // The order of the checks decides when several markers occur: sandbox, then sign-in, then
  // network, and AGENT_CRASHED when nothing matches. For example, an error holding both "login"
  // and "timeout" becomes AUTH_FAILED. The markers are sought in the message with the stderr tail
  // added, so the agent's stderr output can decide the code too.
  if (is_sandbox_failure(message) || is_sandbox_failure(error))
    return {SessionErrorCode::SANDBOX_BLOCKED, message};
  auto lower = unicode_lower(message);
  auto has = [&](std::initializer_list<std::string_view> markers) {
    for (auto m : markers)
      if (lower.find(m) != std::string::npos) return true;
    return false;
  };
  if (has({"401", "auth", "unauthor", "login"})) return {SessionErrorCode::AUTH_FAILED, message};
  if (has({"network", "dns", "timeout", "5xx"}))
    return {SessionErrorCode::NETWORK_PROVIDER, message};
  return {SessionErrorCode::AGENT_CRASHED, message};
}

boost::asio::awaitable<std::expected<AgentInitInfo, SessionError>> initialize_agent(
    ConnectionPtr conn, AccountHooks hooks) {
  auto initializing = request_with_timeout(conn, "initialize", initialize_params(), 45);
  auto reply = co_await std::move(initializing);
  if (!reply) co_return std::unexpected(session_error_from_rpc(*conn, "initialize", reply.error()));
  const Json& result = *reply;

  const Json* version_value = at_pointer(result, "/_meta/agentVersion");
  // The `_meta` place wins; the top-level one is read only when the first is absent, not when it
  // holds something other than a string.
  if (!version_value) version_value = at_pointer(result, "/agentVersion");
  std::optional<std::string> version;
  if (version_value && version_value->is_string())
    version = peer_text(version_value->get_ref<const std::string&>());
  record_agent_version(version);

  const Json* load = at_pointer(result, "/agentCapabilities/loadSession");
  if (!load) load = at_pointer(result, "/capabilities/loadSession");
  auto rewind = detect_rewind_support(result);
  logging::info(kLogTarget, fmt::format("acp initialized agentVersion={} loadSession={} rewind={}",
                                        version ? fmt::format("Some(\"{}\")", *version) : "None",
                                        show(load), rewind_support_name(rewind)));
  conn->set_rewind(rewind);

  // Collected in a local map first, so the shared lock is held only for the merge. Entries without
  // a string id or a readable token count are skipped one by one; if an id occurs twice, the later
  // count wins.
  std::map<std::string, std::uint64_t> windows;
  if (const Json* models = at_pointer(result, "/_meta/modelState/availableModels");
      models && models->is_array()) {
    for (const auto& model : *models) {
      if (!model.is_object()) continue;
      auto id = model.find("modelId");
      if (id == model.end() || !id->is_string()) continue;
      const Json* tokens = at_pointer(model, "/_meta/totalContextTokens");
      if (!tokens) continue;
      if (auto n = as_u64(*tokens)) windows[id->get<std::string>()] = *n;
    }
  }
  if (!windows.empty()) {
    {
      std::lock_guard lock(g_windows_mutex);
      for (auto& [id, n] : windows) g_live_context_windows[id] = n;
    }
    logging::debug(kLogTarget,
                   fmt::format("acp initialize merged {} live context window(s)", windows.size()));
  }

  // An unset hook counts as a profile without tokens, which skips `authenticate` below.
  CliProfile profile = hooks.read_cli_profile ? hooks.read_cli_profile() : CliProfile{};
  if (conn->api_key_only) {
    logging::info(kLogTarget, "acp authenticate skipped (custom route: api_key only)");
  } else if (!profile.has_cached_token()) {
    logging::info(kLogTarget, "acp authenticate skipped (unsigned-in: no cached_token)");
  } else {
    Json params{{"methodId", "cached_token"}};
    auto authenticating = request_with_timeout(conn, "authenticate", params, 12);
    auto first = co_await std::move(authenticating);
    if (first) {
      logging::info(kLogTarget, "acp authenticate cached_token ok");
    } else {
      // The cached sign-in is copied again before the second try. An unset hook or a failed copy
      // does not prevent that try.
      if (hooks.sync_cli_auth_to_agent_home) {
        if (auto synced = hooks.sync_cli_auth_to_agent_home(); !synced)
          logging::warn(kLogTarget, redact::redact_secrets(fmt::format(
                                        "acp authenticate: re-sync auth before retry failed: {}",
                                        synced.error())));
      }
      auto retrying = request_with_timeout(conn, "authenticate", params, 12);
      auto retry = co_await std::move(retrying);
      if (retry) {
        logging::info(kLogTarget, "acp authenticate cached_token ok after auth re-sync");
      } else {
        logging::warn(
            kLogTarget,
            redact::redact_secrets(fmt::format(
                "acp authenticate soft-fail after re-sync (continuing): first={}; retry={}",
                first.error(), retry.error())));
      }
    }
  }
  // `result` and the pointers taken from it refer into `*reply`, so it may be moved out only here,
  // after their last use.
  co_return std::move(*reply);
}

}  // namespace vorrel::acp_client
