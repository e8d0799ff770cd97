#include "extensions/mcp_sign_in.hpp"

#include <fmt/format.h>

#include "core/field_limits.hpp"
#include "core/text.hpp"
#include "extensions/mcp_cache.hpp"
#include "extensions/mcp_config_edit.hpp"
#include "extensions/mcp_discovery.hpp"
#include "extensions/mcp_tables.hpp"
#include "extensions/plugin_mcp.hpp"
#include "mcp_oauth/flow.hpp"
#include "mcp_oauth/refresh.hpp"
#include "mcp_oauth/slot.hpp"
#include "settings/file.hpp"

namespace vorrel::extensions::mcp_sign_in {

using core::text::trim_unicode;

namespace {

mcp_oauth::Slot<SignInLimits>& limits_slot() {
  static mcp_oauth::Slot<SignInLimits> l;
  return l;
}
SignInLimits limits() {
  return limits_slot().get();
}

std::string trimmed(const std::string& text) {
  return std::string(trim_unicode(text));
}

// Runs the plugin's script with `args` (secrets in `env`), then answers the status read after it.
commands::Answer<core::records::PluginAuthStatus> change_then_status(
    const std::string& raw_name, const std::vector<std::string>& args, std::uint64_t limit_secs,
    const plugin_mcp::ScriptEnv& env) {
  const auto name = trimmed(raw_name);
  if (name.empty()) return std::unexpected("server name required");
  const auto entry = plugin_mcp::find_entry(name);
  if (!entry)
    return std::unexpected(fmt::format("plugin MCP '{}' not found", core::limits::quoted(name)));
  const auto root = plugin_mcp::local_root(*entry);
  if (!root) return std::unexpected("plugin MCP has no local plugin root");
  if (auto ran = plugin_mcp::run_agora_api_script(*root, args, limit_secs, env); !ran)
    return std::unexpected(ran.error());
  return plugin_mcp::auth_status(name);
}

mcp_oauth::McpServer server_of(const extensions::McpServerEntry& e) {
  return {e.name, e.url, e.headers, e.transport};
}

}  // namespace

void set_limits(SignInLimits l) {
  limits_slot().set(l);
}

commands::Answer<core::records::McpOAuthStart> mcp_oauth_start_command(NameArgs a) {
  const auto name = trimmed(a.name);
  if (name.empty()) return std::unexpected("MCP server name required");
  mcp_oauth::WaitLimits wait;
  wait.wait = std::chrono::seconds(limits().consent_secs);
  auto started = mcp_oauth::start_flow(name, wait);
  if (!started) return std::unexpected(started.error());
  return core::records::McpOAuthStart{.server = started->server,
                                      .auth_url = started->auth_url,
                                      .redirect_uri = started->redirect_uri,
                                      .message = started->message};
}

commands::Answer<core::records::McpOAuthStatus> mcp_oauth_status_command(NameArgs a) {
  using core::records::McpOAuthStatus;
  const auto name = trimmed(a.name);
  if (name.empty()) return std::unexpected("MCP server name required");
  const auto state = mcp_oauth::lookup_flow_state(name);
  if (!state)
    return McpOAuthStatus{.ok = false,
                          .server = name,
                          .phase = "error",
                          .message = "oauth state lock poisoned",
                          .error = "lock"};
  if (!*state)
    return McpOAuthStatus{.server = name, .phase = "idle", .message = "no in-flight OAuth"};
  return std::visit(
      [&](const auto& s) -> McpOAuthStatus {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, mcp_oauth::FlowPending>) {
          const auto now = std::chrono::steady_clock::now();
          const auto secs =
              now < s.since
                  ? 0
                  : std::chrono::duration_cast<std::chrono::seconds>(now - s.since).count();
          return {.server = name,
                  .phase = "pending",
                  .message = fmt::format("waiting for browser consent… ({}s)", secs)};
        } else if constexpr (std::is_same_v<S, mcp_oauth::FlowSuccess>) {
          return {.server = name, .phase = "success", .message = s.message};
        } else {
          return {
              .ok = false, .server = name, .phase = "error", .message = s.error, .error = s.error};
        }
      },
      **state);
}

commands::Answer<core::records::PluginAuthStatus> plugin_mcp_auth_status_command(NameArgs a) {
  const auto name = trimmed(a.name);
  if (name.empty()) return std::unexpected("server name required");
  return plugin_mcp::auth_status(name);
}

commands::Answer<core::records::PluginAuthStatus> plugin_mcp_auth_logout_command(NameArgs a) {
  return change_then_status(a.name, {"logout"}, limits().logout_secs, {});
}

commands::Answer<core::records::PluginAuthStatus> plugin_mcp_auth_oauth2_command(OAuth2Args a) {
  return change_then_status(
      a.name, {"login", "--oauth2", "--no-prompt", "--client-id", trimmed(a.client_id)},
      limits().oauth2_secs, {{"AGORA_CLIENT_SECRET", trimmed(a.client_secret.value_or(""))}});
}

commands::Answer<core::records::PluginAuthStatus> plugin_mcp_auth_save_tokens_command(
    TokensArgs a) {
  return change_then_status(a.name,
                            {"login", "--tokens", "--no-prompt", "--api-key", trimmed(a.api_key),
                             "--access-token", trimmed(a.access_token)},
                            limits().tokens_secs,
                            {{"AGORA_API_SECRET", trimmed(a.api_secret)},
                             {"AGORA_ACCESS_TOKEN_SECRET", trimmed(a.access_token_secret)}});
}

void wire_sign_in() {
  mcp_oauth::ServerDirectory directory;
  directory.list = [](bool mirror) {
    if (mirror) (void)extensions::mirror_user_mcp_servers(store::load_settings().session_data_mode);
    std::vector<mcp_oauth::McpServer> out;
    for (const auto& e : extensions::list_mcp_servers(std::nullopt)) out.push_back(server_of(e));
    return out;
  };
  directory.write_table = [](std::string_view text, const mcp_oauth::McpServer& server,
                             const std::map<std::string, std::string>& headers) {
    return extensions::append_http_mcp_server_toml(text, server.name, server.url.value_or(""),
                                                   headers, server.transport);
  };
  directory.invalidate_caches = [] { extensions::invalidate_mcp_caches(); };
  mcp_oauth::set_server_directory(std::move(directory));
}

}  // namespace vorrel::extensions::mcp_sign_in
