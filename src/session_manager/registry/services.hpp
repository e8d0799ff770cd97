#pragma once
// The outside services the session layer calls (connect hooks, the permission policy, the tool
// ledger, MCP sign-in notes, the interface language, the agent home's permission-mode sync, the
// journal reconciler and the image pre-pass), put together once and handed over whole: the
// application publishes its record, which its manager reads; a test installs a record of its own
// on its manager. The manager, its routers, gates, connect road and send road read them from
// `SessionManager::services`.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "session_manager/cli/session_title.hpp"
#include "session_manager/connect/road.hpp"
#include "session_manager/routing/router.hpp"
#include "session_manager/routing/tool_ledger_track.hpp"
#include "session_manager/turn/send_road.hpp"

namespace vorrel::session_manager {

struct SessionServices {
  connect::ConnectHooks connect;
  events::PermissionDecider permission_decider;  // unset: every request goes to the user
  events::ToolLedgerSink tool_ledger;            // unset: entries are dropped
  std::function<void(std::string_view stderr_line)> mcp_auth_note;
  session_title::UiLanguageResolver ui_language;  // unset: English
  SessionManager::PermissionModeSync permission_mode_sync;
  SendRoad::Reconcile reconcile;       // the send road's unless its setter replaced it
  std::optional<ImageServices> image;  // the same
};

// The record the helpers that run without a manager read (model names, session rules, agent
// homes of headless runs), and that a manager without a record of its own reads. The
// application publishes its record here once; never null.
std::shared_ptr<const SessionServices> process_services();
void publish_services(std::shared_ptr<const SessionServices> services);
// Publishes a copy of the record with `change` applied: the one-field installers older callers
// use (`connect::set_connect_hooks`, `events::set_tool_ledger_sink`, ...).
void replace_published(const std::function<void(SessionServices&)>& change);

}  // namespace vorrel::session_manager
