#pragma once
// One agent process as the rest of the application sees it: the transport, our requests, the
// handler of what the agent sends, its process, and the little state kept about it. Shared by
// reference count between the spawner, the reader task and every requester.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "acp_client/event.hpp"
#include "acp_client/extensions.hpp"
#include "acp_client/log.hpp"
#include "acp_client/protocol/message.hpp"
#include "acp_client/rpc.hpp"
#include "acp_client/timing.hpp"

namespace vorrel::acp_client {

namespace asio = boost::asio;
using Json = nlohmann::json;

class ActivityRecord;
class AgentHandler;
class ChildWatch;
class MessageHandler;
class PromptLedger;
class StderrTail;
class Transport;
struct QueuedLine;

struct AcpConnection : std::enable_shared_from_this<AcpConnection> {
  AcpConnection(asio::any_io_executor executor, EventSender events);
  ~AcpConnection();
  AcpConnection(const AcpConnection&) = delete;
  AcpConnection& operator=(const AcpConnection&) = delete;

  // Fixed at spawn.
  asio::any_io_executor executor;
  std::string program;
  std::string cwd;
  std::optional<std::string> ssh_host;
  EventSender events;
  std::optional<std::string> sandbox_profile;
  bool side_channel = false;
  bool api_key_only = false;
  Timing timing;

  // True from the spawn until the agent is stopped, its output ends or a write times out.
  bool alive() const;
  Transport& transport() { return *transport_; }
  RpcClient& rpc() { return *rpc_; }
  ChildWatch& child() { return *child_; }
  ActivityRecord& activity() { return *activity_; }
  StderrTail& stderr_tail() { return *stderr_; }
  MessageHandler& handler();
  PromptLedger& prompts() { return *prompts_; }

  std::optional<std::string> current_session_id() const;
  void set_session_id(std::string id);
  // Forgets the agent session when it is the one held (after the agent evicted it).
  void forget_session_id(std::string_view id);
  RewindSupport rewind() const;
  void set_rewind(RewindSupport value);
  // The "session/prompt" requests sent for each agent session (see `PromptLedger`). A prompt
  // answered after a newer one went out for its session (one the user stopped before prompting
  // again) belongs to a turn that is over: its answer must not end the newer turn.
  void note_prompt_sent(const std::string& session_id, std::uint64_t id);
  // The user stopped the session's turn: the prompts sent for it so far belong to a turn that is
  // over, even when their answer comes before the next prompt goes out (a next turn may already
  // have begun then, and the answer would end it before its prompt was sent). What the agent
  // still sends for them is dropped, and the next prompt waits for their answer.
  void note_prompts_stopped(const std::string& session_id);
  bool prompt_superseded(const std::string& session_id, std::uint64_t id) const;

  // Starts reading the agent's output `fd` (owned) on the connection's executor.
  void start_reader(int fd);

 private:
  asio::awaitable<void> on_write_stall(std::string text);

  std::shared_ptr<RpcClient> rpc_;
  std::shared_ptr<ActivityRecord> activity_;
  std::unique_ptr<StderrTail> stderr_;
  std::unique_ptr<ChildWatch> child_;
  std::unique_ptr<Transport> transport_;
  std::unique_ptr<PromptLedger> prompts_;
  std::unique_ptr<AgentHandler> handler_;
  mutable std::mutex state_mutex_;
  std::optional<std::string> session_id_;
  RewindSupport rewind_ = RewindSupport::Unknown;
};

using ConnectionPtr = std::shared_ptr<AcpConnection>;

// Takes ownership of `fd` as the connection's writer. With `shutdown_on_close` (a TCP write
// half) the socket is shut down for writing when the writer is dropped.
void attach_writer(AcpConnection& conn, int fd, bool shutdown_on_close);

asio::awaitable<std::expected<void, std::string>> write_line(ConnectionPtr conn, const Json& value);
// See `Transport::queue_line` and `Transport::finish`.
std::shared_ptr<QueuedLine> queue_line(AcpConnection& conn, const Json& value);
asio::awaitable<std::expected<void, std::string>> finish_line(ConnectionPtr conn,
                                                              std::shared_ptr<QueuedLine> line);
asio::awaitable<void> kill_agent(ConnectionPtr conn);
std::string with_stderr_tail(AcpConnection& conn, std::string_view message);
void push_stderr_line(AcpConnection& conn, std::string line);
// Marks the agent's standard error as read to its end.
void end_stderr(AcpConnection& conn);
// The reader task body: reads `fd` (the agent's output) until its end. Owns the descriptor.
asio::awaitable<void> reader_loop(ConnectionPtr conn, int fd);
// Starts `reader_loop` detached on the connection's executor.
void start_reader(const ConnectionPtr& conn, int fd);
// Waits while the session layer is far behind on the connection's events (or until the agent
// is stopped), so that a flooding agent is held back by its pipe instead of filling memory.
asio::awaitable<void> wait_for_room(const ConnectionPtr& conn);

void touch_activity(AcpConnection& conn, const std::optional<std::string>& session_id,
                    std::chrono::steady_clock::time_point at);
std::optional<std::chrono::steady_clock::time_point> last_activity(
    AcpConnection& conn, const std::optional<std::string>& session_id);

}  // namespace vorrel::acp_client
