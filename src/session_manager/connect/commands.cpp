#include "session_manager/connect/commands.hpp"

#include "core/field_limits.hpp"
#include "session_manager/connect/queue.hpp"

namespace vorrel::session_manager {

boost::asio::awaitable<commands::Answer<core::records::SessionStatePayload>>
session_get_state_command(SessionGetStateArgs args) {
  co_return args.mgr->live_state();
}

boost::asio::awaitable<commands::Answer<std::vector<core::records::SessionStatePayload>>>
sessions_runtime_states_command(SessionGetStateArgs args) {
  std::vector<core::records::SessionStatePayload> states;
  args.mgr->for_each_record([&](SessionRecord& record, SessionOwner&, RecordPlace) {
    states.push_back(session_state(record));
  });
  co_return states;
}

namespace {

// The connect keeps the path, the id and the alias in the session's row: each within the limit of
// a name before anything is queued.
std::expected<void, std::string> check_connect_args(const SessionConnectArgs& a) {
  const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
      {"projectPath", &a.project_path},
      {"sessionId", &a.session_id},
      {"mode", &a.mode},
      {"sshAlias", &a.ssh_alias}};
  for (const auto& [key, text] : texts)
    if (auto ok = core::limits::check_text(key, *text, core::limits::kMaxNameBytes); !ok) return ok;
  return {};
}

}  // namespace

boost::asio::awaitable<commands::Answer<core::records::SessionStatePayload>>
session_connect_command(App& app, SessionConnectArgs args) {
  if (auto ok = check_connect_args(args); !ok) co_return std::unexpected(ok.error());
  connect::ConnectRequest request{std::move(args.session_id), std::move(args.project_path),
                                  std::move(args.mode), std::move(args.ssh_alias)};
  co_return co_await connect_session_state(app, *args.mgr, std::move(request));
}

}  // namespace vorrel::session_manager
