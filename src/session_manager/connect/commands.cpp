/*
 * Answers the front end's requests to read session states and to connect a session. The two
 * readers take their answer straight from the manager's records, while the connect checks its
 * texts and then waits for connect_session_state, whose result it passes on.
 */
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
  // With no records held this is an empty list, not an error.
  co_return states;
}

boost::asio::awaitable<commands::Answer<core::records::SessionStatePayload>>
session_connect_command(App& app, SessionConnectArgs args) {
  // A path, an alias or a mode past a name's length names nothing here: refused before any row,
  // record or log line takes it.
  for (const auto& [field, text] :
       {std::pair{"projectPath", &args.project_path}, std::pair{"sshAlias", &args.ssh_alias},
        std::pair{"mode", &args.mode}})
    if (auto ok = core::limits::check_text(field, *text, core::limits::kMaxNameBytes); !ok)
      co_return std::unexpected(ok.error());
  // Moved only after the loop above, which points into `args`. The four values share one type, so
  // a swapped pair could compile unnoticed.
  connect::ConnectRequest request{std::move(args.session_id), std::move(args.project_path),
                                  std::move(args.mode), std::move(args.ssh_alias)};
  co_return co_await connect_session_state(app, *args.mgr, std::move(request));
}

}  // namespace vorrel::session_manager
