#pragma once
// What the protocol client tells the session layer about one agent process, and the channel
// that carries it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "acp_client/errors.hpp"
#include "core/results/agent_reports.hpp"

namespace vorrel::acp_client {

namespace protocol {
struct StreamChunk;
}

using Json = nlohmann::json;
// The id of a request the agent sent, kept as the JSON value it came as (a number or a string);
// null when the request carried none. Replies echo it unchanged.
using RpcId = Json;

// The agent's reports the page reads as they are read (with the session beside them).
using UsageSnapshot = core::records::UsageSnapshot;
using GoalStatus = core::records::GoalStatus;

struct CompactionSnapshot {
  std::optional<std::uint64_t> tokens_before, tokens_after;
  std::string trigger;
  std::optional<std::string> summary_preview, note;
};

struct AskUserOption {
  std::string id, label;
  std::optional<std::string> description;
  bool operator==(const AskUserOption&) const = default;
};

struct AskUserQuestion {
  std::string id, question;
  std::vector<AskUserOption> options;
  bool multi_select = false;
  // The short label the agent puts over the question ("Auth method"), when it gave one beside it.
  std::optional<std::string> header;
  bool operator==(const AskUserQuestion&) const = default;
};

namespace events {
struct SessionInfo {
  std::string backend = "vorrel_agent_stdio";
  std::string agent_session_id;
  std::optional<std::string> model_id;
};
struct MessageChunk {
  std::string text;
  std::optional<std::string> message_id;
  bool thought = false, done = false;
};
struct ToolCall {
  std::string tool_call_id, title, kind, status;
  Json raw;
};
struct TaskSettled {
  std::string task_id;
};
// A plan update, or the plan the agent's exit-plan-mode request asks the user to review: the
// reader's own record of both (protocol/agent_records.hpp).
struct Plan {
  Json entries;
  std::optional<std::string> plan_content;
  std::optional<std::string> tool_call_id;  // the request's tool call
  std::optional<RpcId> rpc_id;              // present only for the request
};
struct AskUserQuestion {
  std::vector<acp_client::AskUserQuestion> questions;
  std::optional<std::string> tool_call_id;
  Json params;
  RpcId rpc_id;
};
struct PermissionRequest {
  std::string tool_call_id, tool_name, title;
  Json options, params;
  RpcId rpc_id;
};
struct PromptComplete {
  std::string stop_reason = "end_turn";
  bool from_response = false;
};
using RetryState = core::records::RetryState;
struct Compaction {
  CompactionSnapshot snapshot;
};
struct Usage {
  UsageSnapshot snapshot;
};
struct Error {
  SessionError error;
};
struct Stderr {
  std::string line;
};
using Hook = core::records::AgentHook;
struct Goal {
  GoalStatus status;
};
struct ProcessExited {
  std::optional<std::int32_t> code;
  // The signal that ended the process, when one did.
  std::optional<std::int32_t> signal = std::nullopt;
};
}  // namespace events

struct AgentEvent {
  using Payload = std::variant<events::SessionInfo, events::MessageChunk, events::ToolCall,
                               events::TaskSettled, events::Plan, events::AskUserQuestion,
                               events::PermissionRequest, events::PromptComplete,
                               events::RetryState, events::Compaction, events::Usage, events::Error,
                               events::Stderr, events::Hook, events::Goal, events::ProcessExited>;
  std::optional<std::string> session_id;
  Payload payload;

  template <class T>
  const T* as() const {
    return std::get_if<T>(&payload);
  }
};

class EventQueue;

// Events handled at once by the receiving side, on its thread, while its receiver waits for
// them: the reader that ends a read on that thread hands them over there instead of waking the
// receiver for them.
class DirectRoute {
 public:
  virtual ~DirectRoute() = default;
  // True when the event was handled (or dropped); false leaves it, untouched, and every event
  // after it to the receiver, which is woken for them. `last`: nothing else waits behind it.
  virtual bool route_now(const AgentEvent& event, bool last) = 0;
  // Every event handed over was handled: none is left.
  virtual void all_routed() = 0;
  // The streamed pieces of a read, handed over as they were read, before any event is made of
  // them (nothing waits before them): how many, from the first, were handled there. The rest
  // go to the receiver as events, in order (by default all of them).
  virtual std::size_t route_chunks(std::span<protocol::StreamChunk>) { return 0; }
};

// The sending end of one connection's event channel: unbounded, many senders, one receiver.
// Sending never blocks and fails only when the receiver is gone. The agent's reader alone
// holds back (`wait_for_room`) while the consumer is far behind, so that a flooding agent is
// slowed down by its pipe instead of growing memory without bound.
class EventSender {
 public:
  EventSender() = default;
  explicit EventSender(std::shared_ptr<EventQueue> queue);
  EventSender(const EventSender& other);
  EventSender& operator=(const EventSender& other);
  ~EventSender();
  // False when the receiver is gone; the event is dropped.
  bool send(AgentEvent event) const;
  bool send(std::optional<std::string> session_id, AgentEvent::Payload payload) const {
    return send(AgentEvent{std::move(session_id), std::move(payload)});
  }
  // Every event in order, as `send` one after the other would, under one lock; `events` is left
  // empty with its room.
  bool send_all(std::vector<AgentEvent>& events) const;
  // Streamed pieces handed to the receiver's direct route at once, with no event made of them,
  // when it may take them now: the receiver waits on this thread and nothing is queued before
  // them. How many, from the first, it took (none otherwise); the caller sends the rest.
  std::size_t route_chunks(std::span<protocol::StreamChunk> chunks) const;
  // Between `hold` and `release` the events sent (by any sender) wake the receiver once, at the
  // release: a burst read in one go costs one wake-up instead of one per event. Never held across
  // a suspension.
  void hold() const;
  void release() const;
  // At or over the high-water mark.
  bool backlogged() const;
  // Returns once the receiver has drained to half the high-water mark, or is gone.
  boost::asio::awaitable<void> wait_for_room() const;
  // How long the agent's reader may leave streamed output waiting between reads (zero: not at
  // all), as the receiver asked (`EventReceiver::pace_reads`).
  std::chrono::milliseconds read_pace() const;

 private:
  std::shared_ptr<EventQueue> queue_;
};

// The receiving end, awaited by the session layer's router of the connection.
class EventReceiver {
 public:
  EventReceiver() = default;
  explicit EventReceiver(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&&) noexcept = default;
  ~EventReceiver();
  // The next event; nothing once every sender is gone and the channel is empty.
  boost::asio::awaitable<std::optional<AgentEvent>> receive() const;
  std::optional<AgentEvent> try_recv() const;
  // For synchronous callers (tests, benchmarks): `receive` bounded by a time limit, waiting on a
  // thread of its own; nothing when the time runs out.
  std::optional<AgentEvent> recv_for(std::chrono::milliseconds timeout) const;
  std::size_t pending() const;
  // The receiver gathers what one read of the agent's output brings and tells it once the read's
  // events are handled (and the channel is empty): the reader, when it runs on the receiver's
  // thread, may then wait up to `pace` after a read that brought only streamed text, reading
  // what came meanwhile in one go, instead of waking for every chunk of a paced stream; and the
  // chunks of one read that continue each other (one session, one message, one kind) arrive as
  // one event.
  void pace_reads(std::chrono::milliseconds pace) const;
  // While the receiver waits, the events of a read that ends on the receiver's own thread go to
  // `route` there (nothing: back to the receiver). It must stay valid until it is replaced.
  void route_directly(DirectRoute* route) const;
  // Where the channel's waits complete: the agent's reader runs there too, so that a pump run
  // there is woken without a hand-off to another thread.
  boost::asio::any_io_executor executor() const;

 private:
  std::shared_ptr<EventQueue> queue_;
};

// A fresh channel whose waits complete on `executor`.
std::pair<EventSender, EventReceiver> make_event_channel(boost::asio::any_io_executor executor,
                                                         std::size_t high_water = 65536);

}  // namespace vorrel::acp_client

namespace vorrel::acp_client {
inline events::SessionInfo session_info_event(std::string session_id,
                                              std::optional<std::string> model) {
  events::SessionInfo info;
  info.agent_session_id = std::move(session_id);
  info.model_id = std::move(model);
  return info;
}
}  // namespace vorrel::acp_client
