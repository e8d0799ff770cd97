#pragma once
// The outside services the session layer calls (connect hooks, the permission policy, the tool
// ledger, MCP sign-in notes, the interface language, the agent home's permission-mode sync, the
// journal reconciler and the image pre-pass), put together once and handed over whole to the
// manager (`SessionManager::create(services)`, or `install_services` once the road that some of
// them hold exists); a test builds a record of its own. The manager, its routers, gates, connect
// road and send road read them from `SessionManager::services`.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "session_manager/cli/session_title.hpp"
#include "session_manager/connect/road.hpp"
#include "session_manager/registry/tool_ledger_track.hpp"
#include "session_manager/routing/router.hpp"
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

}  // namespace vorrel::session_manager
