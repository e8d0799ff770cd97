#pragma once
// What the agent sends on its own: responses reach their waiting requests; permission,
// question and plan requests become events; unknown requests are refused; session updates and
// prompt-complete notices become events too. Every result goes to the event channel or back to
// the transport as a reply to write; nothing here writes.
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acp_client/event.hpp"
#include "acp_client/protocol/agent_records.hpp"
#include "acp_client/transport.hpp"

namespace vorrel::acp_client {

// The messages by which the agent sends what belongs to a turn, each of which the connection's
// `PromptLedger` may find a stopped turn's: the session updates (and the kinds of them that are a
// turn's content rather than the session's state, `protocol::kTurnContentKinds`), the requests it
// puts to the user, and its notice that a prompt is complete. Every streamed piece read without
// its tree is a session update of the content kinds.
inline constexpr std::array<std::string_view, 3> kSessionUpdateMethods = {
    "session/update", "_zentari/session/update", "_zentari/session_notification"};
using protocol::kTurnContentKinds;
inline constexpr std::array<std::string_view, 4> kGateMethods = {
    "session/request_permission", "_zentari/exit_plan_mode", "_zentari/ask_user_question",
    "zentari/ask_user_question"};
inline constexpr std::string_view kPromptCompleteMethod = "_zentari/session/prompt_complete";

class ActivityRecord;
class ChildWatch;
class PromptLedger;
class RpcClient;
class StderrTail;
struct Timing;

class AgentHandler final : public MessageHandler {
 public:
  struct Parts {
    RpcClient& rpc;
    const EventSender& events;
    std::shared_ptr<ActivityRecord> activity;
    const StderrTail& stderr_tail;
    ChildWatch& child;
    PromptLedger& prompts;
    const Timing& timing;
  };
  explicit AgentHandler(Parts parts) : p_(std::move(parts)) {}

  void on_reply(std::uint64_t id, const Json& message) override;
  std::optional<Outgoing> on_call(const std::string& method, const protocol::RpcId& id,
                                  const Json& message) override;
  void on_notify(const std::string& method, Json& message) override;
  void on_chunks(std::span<protocol::StreamChunk> chunks) override;
  boost::asio::awaitable<void> on_closed() override;
  void hold_events() override { p_.events.hold(); }
  void release_events() override { p_.events.release(); }
  bool backlogged() const override;
  std::chrono::milliseconds read_pace() const override { return p_.events.read_pace(); }
  boost::asio::awaitable<void> wait_for_room() override;

 private:
  // The agent's own requests, which are acted on whether or not they carry an id.
  bool agent_request(const std::string& method, const protocol::RpcId& id, const Json& params,
                     std::optional<Outgoing>& reply);
  std::optional<Outgoing> ask_user(const protocol::RpcId& id, const Json& params);
  void plan(const protocol::RpcId& id, const Json& params);
  void prompt_complete(const Json& message);
  // A request the agent asks for a prompt the user stopped, answered "cancelled" at once: the
  // turn it belongs to is over, and the next turn must not show it.
  std::optional<Outgoing> cancel_stopped_request(const std::string& method,
                                                 const protocol::RpcId& id);

  Parts p_;
  std::vector<AgentEvent> chunk_events_;  // the room `on_chunks` sends from
};

}  // namespace vorrel::acp_client
