#include "session_manager/connect/commands.hpp"

#include "session_manager/connect/queue.hpp"

namespace vorrel::session_manager {

boost::asio::awaitable<commands::Result> session_get_state_command(SessionGetStateArgs args) {
  co_return commands::Result(connect::live_record_payload(*args.mgr));
}

boost::asio::awaitable<commands::Result> sessions_runtime_states_command(SessionGetStateArgs args) {
  nlohmann::json states = nlohmann::json::array();
  args.mgr->for_each_record([&](SessionRecord& record, SessionOwner&, RecordPlace) {
    states.push_back(state_payload(record));
  });
  co_return commands::Result(std::move(states));
}

boost::asio::awaitable<commands::Result> session_connect_command(App& app,
                                                                 SessionConnectArgs args) {
  connect::ConnectRequest request{std::move(args.session_id), std::move(args.project_path),
                                  std::move(args.mode), std::move(args.ssh_alias)};
  auto result = co_await connect_session(app, *args.mgr, std::move(request));
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return commands::Result(std::move(*result));
}

}  // namespace vorrel::session_manager
