/*
 * Builds the parts of one agent connection, wires them to each other, and gives the rest of the
 * application free functions that forward to them. Incoming data goes from the descriptor through
 * the transport's read loop to the handler, while outgoing lines are queued or written through the
 * same transport. The session id and rewind support are guarded by one mutex. Shutdown runs
 * through `kill_agent`, which a stalled write also reaches, but under a time limit.
 */
#include "acp_client/connection.hpp"
#include "acp_client/awaitable.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "acp_client/activity.hpp"
#include "acp_client/child_watch.hpp"
#include "acp_client/handler.hpp"
#include "acp_client/prompt_ledger.hpp"
#include "acp_client/transport.hpp"
#include "core/logging.hpp"
#include "core/runtime.hpp"

namespace vorrel::acp_client {

using namespace boost::asio::experimental::awaitable_operators;

// The order of the members matters: the handler is given references to the request client, the
// stderr tail, the child watch and the prompt ledger, so they have to exist before it. The stall
// callback captures a plain `this`, as the transport is itself owned by the connection.
AcpConnection::AcpConnection(asio::any_io_executor ex, EventSender sender)
    : executor(std::move(ex)),
      events(std::move(sender)),
      rpc_(std::make_shared<RpcClient>(executor)),
      activity_(std::make_shared<ActivityRecord>()),
      stderr_(std::make_unique<StderrTail>()),
      child_(std::make_unique<ChildWatch>(executor)),
      transport_(std::make_unique<Transport>(
          executor, timing.write_limit,
          [this](std::string text) { return on_write_stall(std::move(text)); })),
      prompts_(std::make_unique<PromptLedger>()),
      handler_(std::make_unique<AgentHandler>(
          AgentHandler::Parts{*rpc_, events, activity_, *stderr_, *child_, *prompts_, timing})) {}

// Defined here because the header only forward-declares the types held by `unique_ptr`, and
// deleting them needs their full definitions.
AcpConnection::~AcpConnection() = default;

MessageHandler& AcpConnection::handler() {
  return *handler_;
}

bool AcpConnection::alive() const {
  return transport_->alive();
}

// Returns a copy made under the lock, so the caller's value stays valid when the id is replaced or
// forgotten afterwards.
std::optional<std::string> AcpConnection::current_session_id() const {
  std::lock_guard lock(state_mutex_);
  return session_id_;
}

void AcpConnection::set_session_id(std::string id) {
  std::lock_guard lock(state_mutex_);
  session_id_ = std::move(id);
}

void AcpConnection::forget_session_id(std::string_view id) {
  std::lock_guard lock(state_mutex_);
  // Comparison and reset share one lock, so a newer id is not lost: with "s2" held, forgetting
  // "s1" changes nothing.
  if (session_id_ && *session_id_ == id) session_id_.reset();
}

RewindSupport AcpConnection::rewind() const {
  std::lock_guard lock(state_mutex_);
  return rewind_;
}

void AcpConnection::set_rewind(RewindSupport value) {
  std::lock_guard lock(state_mutex_);
  rewind_ = value;
}

void AcpConnection::note_prompt_sent(const std::string& session_id, std::uint64_t id) {
  prompts_->sent(session_id, id);
}

void AcpConnection::note_prompts_stopped(const std::string& session_id) {
  prompts_->stopped(session_id);
}

bool AcpConnection::prompt_superseded(const std::string& session_id, std::uint64_t id) const {
  return prompts_->superseded(session_id, id);
}

// The agent stopped reading: pending requests fail, the session layer hears of the end, and
// the process is removed.
asio::awaitable<void> AcpConnection::on_write_stall(std::string text) {
  // Keeps the connection alive across the wait below; it must therefore already be owned by a
  // `shared_ptr`.
  auto self = shared_from_this();
  auto context = stderr_->with_tail(text);
  logging::error(kLogTarget, context);
  // Runs before `kill_agent`, whose own `fail_all` says only "agent stopped", so that requests
  // pending now fail with the stall text and the stderr tail.
  rpc_->fail_all(context);
  events.send(std::nullopt, events::ProcessExited{});
  asio::steady_timer kill_limit(executor, timing.kill_limit);
  auto killed = co_await race(kill_agent(self), kill_limit.async_wait(use_tuple));
  if (killed.index() == 1) logging::warn(kLogTarget, "acp kill after stdin timeout also timed out");
}

void AcpConnection::start_reader(int fd) {
  // The qualified name is needed: inside the class, plain `start_reader` would find this member
  // and not the free function.
  acp_client::start_reader(shared_from_this(), fd);
}

void attach_writer(AcpConnection& conn, int fd, bool shutdown_on_close) {
  conn.transport().attach_writer(fd, shutdown_on_close);
}

asio::awaitable<std::expected<void, std::string>> write_line(ConnectionPtr conn,
                                                             const Json& value) {
  // `conn` is held by value for the whole write, but `value` is a reference, so the caller must
  // keep the JSON alive until the awaited call ends.
  co_return co_await conn->transport().write_line(value);
}

std::shared_ptr<QueuedLine> queue_line(AcpConnection& conn, const Json& value) {
  return conn.transport().queue_line(value);
}

asio::awaitable<std::expected<void, std::string>> finish_line(ConnectionPtr conn,
                                                              std::shared_ptr<QueuedLine> line) {
  co_return co_await conn->transport().finish(std::move(line));
}

// The transport is marked dead and stopped before the requests are failed, and the writer is
// closed only after the child has been reaped. `conn` is taken by value because the `transport`
// reference is used again after that wait.
asio::awaitable<void> kill_agent(ConnectionPtr conn) {
  auto& transport = conn->transport();
  transport.mark_dead();
  transport.stop();
  conn->rpc().fail_all("agent stopped");
  co_await conn->child().kill_and_reap();
  transport.close_writer();
  conn->activity().clear();
}

std::string with_stderr_tail(AcpConnection& conn, std::string_view message) {
  return conn.stderr_tail().with_tail(message);
}

void push_stderr_line(AcpConnection& conn, std::string line) {
  conn.stderr_tail().push(std::move(line));
}

void end_stderr(AcpConnection& conn) {
  conn.stderr_tail().close();
}

asio::awaitable<void> reader_loop(ConnectionPtr conn, int fd) {
  co_await conn->transport().read_loop(fd, conn->handler());
}

void start_reader(const ConnectionPtr& conn, int fd) {
  // Nobody awaits this task, so an exception leaving the read loop is reported by the completion
  // handler.
  asio::co_spawn(conn->executor, reader_loop(conn, fd), [](std::exception_ptr error) {
    if (error) core::report_task_exception("acp reader", error);
  });
}

// Takes the pointer by reference, so the caller's `conn` must outlive the wait.
asio::awaitable<void> wait_for_room(const ConnectionPtr& conn) {
  if (!conn->events.backlogged()) co_return;
  co_await race(conn->events.wait_for_room(), conn->transport().until_stopped());
}

void touch_activity(AcpConnection& conn, const std::optional<std::string>& session_id,
                    std::chrono::steady_clock::time_point at) {
  conn.activity().touch(session_id, at);
}

std::optional<std::chrono::steady_clock::time_point> last_activity(
    AcpConnection& conn, const std::optional<std::string>& session_id) {
  return conn.activity().last(session_id);
}

}  // namespace vorrel::acp_client
