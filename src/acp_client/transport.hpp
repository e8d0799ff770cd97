#pragma once
// The line-delimited JSON-RPC 2.0 link to one agent over a byte stream (the child's pipes or a
// TCP stream): framing, UTF-8, the input limits, the one writer every outgoing line goes
// through, and the classification of each incoming line into a reply, a call or a notification
// for a `MessageHandler`. It knows no method names.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "acp_client/log.hpp"
#include "acp_client/protocol/message.hpp"

namespace vorrel::acp_client {

using Json = nlohmann::json;

inline constexpr std::size_t kReadBufferBytes = 8 * 1024 * 1024;
// A line longer than this is dropped (and logged) instead of growing the line buffer. Far past
// the read buffer: a tool's result can be a whole file read back (tens of megabytes), and a
// dropped update leaves its tool, and so the turn, open.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024 * 1024;
// The longest line the readers started from now on take: `kMaxLineBytes` unless a test set a
// smaller one to reach the edge without reading tens of megabytes.
std::size_t max_line_bytes();
void set_max_line_bytes_for_tests(std::size_t bytes);

// A message the handler wants written back, and the log prefix used when writing it fails.
struct Outgoing {
  Json message;
  std::string failure_prefix;
};

// Receives the agent's messages, one at a time in arrival order, and never waits.
class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  virtual void on_reply(std::uint64_t id, const Json& message) = 0;
  virtual std::optional<Outgoing> on_call(const std::string& method, const protocol::RpcId& id,
                                          const Json& message) = 0;
  // The message is the handler's to take from (it is dropped once this returns).
  virtual void on_notify(const std::string& method, Json& message) = 0;
  // Streamed replies' chunks read without their trees ("session/update" notifications), in
  // arrival order, with no other message between them; the chunks' texts are the handler's to
  // take.
  virtual void on_chunks(std::span<protocol::StreamChunk> chunks) = 0;
  // The agent's output ended (end of stream or a read error) while the link was up.
  virtual boost::asio::awaitable<void> on_closed() = 0;
  // Around the lines of one read: what they send reaches the consumer in one wake-up.
  virtual void hold_events() {}
  virtual void release_events() {}
  // Back-pressure: while the consumer is far behind, reading waits for `wait_for_room`.
  virtual bool backlogged() const = 0;
  virtual boost::asio::awaitable<void> wait_for_room() = 0;
  // How long a read that brought only streamed text may be followed by a pause before the next
  // read (what the agent writes meanwhile is read in one go); zero reads as soon as output is
  // there.
  virtual std::chrono::milliseconds read_pace() const { return {}; }
};

// The ticks of the paced reads on one thread (a lane): the first paced read of the thread sets
// the phase, and every later one keeps to it, so that the streams a lane paces are read in one
// wake-up instead of one each.
struct PacePhase {
  std::chrono::nanoseconds every{0};
  std::chrono::nanoseconds anchor{0};  // a tick, on the monotonic clock
};
// The first tick of a pace of `every` started at `now`: the phase's next tick, after `now` and at
// most `every` later (so no read waits longer than one pace); a phase of another pace, or none,
// starts anew at `now` plus `every`.
std::chrono::nanoseconds next_pace_tick(std::chrono::nanoseconds now,
                                        std::chrono::nanoseconds every, PacePhase& phase);

class LineWriter;
class StopSignal;
// A line handed to the writer, its write still to be waited for (see `Transport::queue_line`).
struct QueuedLine;

class Transport {
 public:
  // Called once a write has exceeded its limit (the link is already marked dead), with the
  // error text; it gives the agent up.
  using StallHandler = std::function<boost::asio::awaitable<void>(std::string text)>;

  Transport(boost::asio::any_io_executor executor, const std::chrono::milliseconds& write_limit,
            StallHandler on_stall);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Takes ownership of `fd` as the writer. With `shutdown_on_close` (a TCP write half) the
  // socket is shut down for writing when the writer is closed.
  void attach_writer(int fd, bool shutdown_on_close);
  // Closes the agent's input; later writes fail with "stdin closed".
  void close_writer();
  // Writes one message as one line within the write limit.
  boost::asio::awaitable<std::expected<void, std::string>> write_line(const Json& value);
  // Hands one message to the writer at once: lines queued one after another, with no wait between
  // the calls, go out in that order with no other task's line between them. `finish` waits for
  // the line's write within the write limit, as `write_line` does.
  std::shared_ptr<QueuedLine> queue_line(const Json& value);
  boost::asio::awaitable<std::expected<void, std::string>> finish(std::shared_ptr<QueuedLine> line);

  // Reads `fd` (owned) until its end, `stop`, or the link going dead.
  boost::asio::awaitable<void> read_loop(int fd, MessageHandler& handler);

  bool alive() const { return alive_.load(); }
  // Marks the link dead; true only for the call that did it.
  bool mark_dead() { return alive_.exchange(false); }
  // Wakes the reader, which ends quietly.
  void stop();
  // Returns once `stop` has been called.
  boost::asio::awaitable<void> until_stopped();

 private:
  // A line the tree parse read (streamed pieces are handed on by the reader itself).
  std::optional<Outgoing> deliver(std::string_view line,
                                  std::expected<protocol::Inbound, std::string>& decoded,
                                  MessageHandler& handler);
  std::shared_ptr<LineWriter> writer();
  struct Reading;
  boost::asio::awaitable<void> read_output(std::shared_ptr<Reading> reading,
                                           MessageHandler& handler);

  boost::asio::any_io_executor executor_;
  const std::chrono::milliseconds& write_limit_;
  StallHandler on_stall_;
  std::atomic<bool> alive_{true};
  std::shared_ptr<StopSignal> stop_;
  std::mutex writer_mutex_;
  std::shared_ptr<LineWriter> writer_;
  std::mutex reading_mutex_;
  std::shared_ptr<Reading> reading_;  // while `read_loop` runs
};

}  // namespace vorrel::acp_client
