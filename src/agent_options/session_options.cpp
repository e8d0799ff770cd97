#include "agent_options/session_options.hpp"

#include <algorithm>
#include <unordered_set>

#include "acp_client/spawn_options.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/field_limits.hpp"
#include "core/json.hpp"
#include "core/json_limits.hpp"
#include "core/text.hpp"
#include "providers/view.hpp"
#include "session_manager/connect/disconnect.hpp"
#include "session_manager/records/session_records.hpp"
#include "session_manager/registry/manager.hpp"
#include "store/session_id.hpp"
#include "store/session_records.hpp"

namespace vorrel::session_options {

namespace {

using store::SessionMeta;
using Manager = std::shared_ptr<session_manager::SessionManager>;

// What the live agent is asked to do once the row is stored.
struct AgentStep {
  enum Kind { None, SoftRespawn, Disconnect } kind = None;
  std::string_view reason;
};

// Stores the change (renewing `updatedAt`), then acts on the live agent when `id` is the live
// session. The agent step runs after every successful edit, also when nothing changed.
boost::asio::awaitable<commands::Answer<store::SessionMeta>> set_option(
    App& app, const Manager& mgr, const std::string& id,
    const std::function<void(SessionMeta&)>& change, AgentStep step) {
  if (auto ok = store::check_session_id(id); !ok) co_return std::unexpected(ok.error());
  auto edited = store::edit_session_meta(id, [&](SessionMeta& row) {
    change(row);
    row.updated_at = core::clock().now();
  });
  if (!edited) co_return std::unexpected(edited.error());
  const auto live = mgr->live_session_ids().session_id;
  if (live && *live == id) {
    if (step.kind == AgentStep::SoftRespawn) {
      auto respawning = mgr->soft_respawn(app, std::string(step.reason));
      co_await std::move(respawning);
    }
    if (step.kind == AgentStep::Disconnect) {
      auto leave = session_manager::disconnect_for_respawn(app, *mgr, std::string(step.reason));
      co_await std::move(leave);
    }
  } else if (step.kind != AgentStep::None) {
    // A background or parked agent of this chat was started without the new value: the chat's
    // next send restarts it instead of reusing it.
    mgr->mark_for_soft_respawn(id, std::string(step.reason));
  }
  co_return *edited;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> normalize_json_schema(
    const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>{};
  const std::string_view trimmed = core::text::trim_unicode(*text);
  if (trimmed.empty()) return std::optional<std::string>{};
  if (trimmed.size() > kJsonSchemaMaxBytes)
    return std::unexpected(std::string("json schema too large"));
  auto parsed = core::json::parse_bounded(
      trimmed, {.max_depth = kJsonSchemaMaxDepth, .max_bytes = kJsonSchemaMaxBytes});
  if (!parsed) return std::unexpected("invalid json schema: " + parsed.error());
  if (!parsed->is_object())
    return std::unexpected(std::string("json schema must be a JSON object"));
  // nlohmann::json keeps object keys sorted at every depth.
  return std::optional<std::string>{parsed->dump(2)};
}

std::vector<std::string> normalize_plugin_dirs(const std::vector<std::string>& dirs) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (const auto& d : dirs) {
    const auto t = core::text::trim_unicode(d);
    if (t.empty() || !seen.insert(t).second) continue;
    out.emplace_back(t);
  }
  return out;
}

std::optional<std::uint32_t> normalize_max_agent_turns(std::optional<std::uint32_t> turns) {
  if (!turns || *turns == 0) return std::nullopt;
  return std::min(*turns, kMaxAgentTurnsCap);
}

boost::asio::awaitable<commands::Answer<store::SessionMeta>> session_set_json_schema_command(
    App& app, JsonSchemaArgs a) {
  if (auto ok = store::check_session_id(a.id); !ok) co_return std::unexpected(ok.error());
  auto schema = normalize_json_schema(a.value);
  if (!schema) co_return std::unexpected(schema.error());
  co_return co_await set_option(app, a.mgr, a.id,
                                [&](SessionMeta& row) { row.json_schema = *schema; },
                                {AgentStep::Disconnect, "session_json_schema"});
}

boost::asio::awaitable<commands::Answer<store::SessionMeta>> session_set_plugin_dirs_command(
    App& app, PluginDirsArgs a) {
  if (auto ok = core::limits::check_list("pluginDirs", a.value, core::limits::kMaxNameBytes); !ok)
    co_return std::unexpected(ok.error());
  const auto dirs = normalize_plugin_dirs(a.value);
  co_return co_await set_option(app, a.mgr, a.id, [&](SessionMeta& row) { row.plugin_dirs = dirs; },
                                {AgentStep::SoftRespawn, "session_plugin_dirs"});
}

boost::asio::awaitable<commands::Answer<store::SessionMeta>> session_set_extra_rules_command(
    App& app, ExtraRulesArgs a) {
  const auto rules = providers::trim_and_cap_text(a.value);
  co_return co_await set_option(app, a.mgr, a.id,
                                [&](SessionMeta& row) { row.extra_rules = rules; },
                                {AgentStep::SoftRespawn, "session_extra_rules"});
}

boost::asio::awaitable<commands::Answer<store::SessionMeta>> session_set_max_agent_turns_command(
    App& app, MaxAgentTurnsArgs a) {
  const auto turns = normalize_max_agent_turns(a.value);
  co_return co_await set_option(app, a.mgr, a.id,
                                [&](SessionMeta& row) { row.max_agent_turns = turns; },
                                {AgentStep::SoftRespawn, "session_max_agent_turns"});
}

boost::asio::awaitable<commands::Answer<store::SessionMeta>>
session_set_system_prompt_override_command(App& app, SystemPromptOverrideArgs a) {
  const auto text = acp_client::clean_optional_text(a.value);
  co_return co_await set_option(app, a.mgr, a.id,
                                [&](SessionMeta& row) { row.system_prompt_override = text; },
                                {AgentStep::SoftRespawn, "session_system_prompt_override"});
}

boost::asio::awaitable<commands::Answer<store::SessionMeta>> session_set_no_ask_user_command(
    App& app, NoAskUserArgs a) {
  co_return co_await set_option(app, a.mgr, a.id,
                                [&](SessionMeta& row) { row.no_ask_user = a.value; },
                                {AgentStep::SoftRespawn, "session_no_ask_user"});
}

boost::asio::awaitable<commands::Answer<store::SessionMeta>> session_set_fork_agent_session_command(
    App& app, ForkAgentSessionArgs a) {
  const bool requested = a.value;
  auto change = [&](SessionMeta& row) {
    const bool has_agent_session =
        row.agent_session_id && !core::text::trim_unicode(*row.agent_session_id).empty();
    row.fork_agent_session = requested && has_agent_session;
    if (!row.fork_agent_session) row.fork_rewind_prompt_index.reset();
  };
  // Turning the switch off never restarts the agent.
  const AgentStep step = requested ? AgentStep{AgentStep::SoftRespawn, "session_fork_agent"}
                                   : AgentStep{AgentStep::None, {}};
  co_return co_await set_option(app, a.mgr, a.id, change, step);
}

}  // namespace vorrel::session_options
