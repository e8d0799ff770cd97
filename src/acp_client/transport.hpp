#pragma once
// The link to one agent process: line-delimited JSON-RPC 2.0 over a byte stream (the child's
// pipes, or a TCP stream), the one writer every outgoing line goes through, the request
// primitive with its time limit, the reader task, and the stopping of the agent.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <nlohmann/json.hpp>

#include "acp_client/event.hpp"
#include "acp_client/extensions.hpp"
#include "core/process.hpp"

namespace vorrel::acp_client {

namespace asio = boost::asio;
using Json = nlohmann::json;

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::acp_client";
inline constexpr std::size_t kReadBufferBytes = 8 * 1024 * 1024;
// A line longer than this is dropped (and logged) instead of growing the line buffer.
inline constexpr std::size_t kMaxLineBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kStderrTailLines = 40;
inline constexpr std::size_t kStderrTailBytes = 800;

using Reply = std::expected<Json, std::string>;
using ReplyChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, Reply)>;

// The sending end of one request's reply. Delivers at most once; dropping it undelivered closes
// the channel, which the waiter sees as "closed without a value".
class ReplySlot {
 public:
  ReplySlot() = default;
  explicit ReplySlot(std::shared_ptr<ReplyChannel> channel) : channel_(std::move(channel)) {}
  ReplySlot(ReplySlot&& other) noexcept : channel_(std::move(other.channel_)) {}
  ReplySlot& operator=(ReplySlot&& other) noexcept;
  ~ReplySlot();
  void deliver(Reply value);

 private:
  std::shared_ptr<ReplyChannel> channel_;
};

struct PendingRequest {
  std::string method;
  std::optional<std::string> session_id;
  ReplySlot reply;
};

// Durations that tests may shorten; the texts always name the configured values.
struct Timing {
  std::chrono::milliseconds write_limit{8000};
  std::chrono::milliseconds kill_limit{8000};
  std::chrono::milliseconds prompt_tick{5000};
  std::chrono::milliseconds fallback_window{3000};
};

class LineWriter;

struct AcpConnection {
  AcpConnection(asio::any_io_executor executor, EventSender events);
  ~AcpConnection();
  AcpConnection(const AcpConnection&) = delete;
  AcpConnection& operator=(const AcpConnection&) = delete;

  asio::any_io_executor executor;
  std::string program;
  std::string cwd;
  std::optional<std::string> ssh_host;
  EventSender events;
  std::optional<std::string> sandbox_profile;
  bool side_channel = false;
  bool api_key_only = false;
  Timing timing;

  std::atomic<bool> alive{true};
  std::atomic<std::uint64_t> next_id{1};

  std::mutex child_mutex;
  std::optional<core::process::Child> child;

  std::mutex stdin_mutex;
  std::shared_ptr<LineWriter> stdin_writer;

  std::mutex pending_mutex;
  std::unordered_map<std::uint64_t, PendingRequest> pending;

  std::mutex session_mutex;
  std::optional<std::string> session_id;

  std::mutex stderr_mutex;
  std::deque<std::string> stderr_tail;

  std::mutex activity_mutex;
  std::map<std::string, std::chrono::steady_clock::time_point> activity;
  std::mutex activity_default_mutex;
  std::optional<std::chrono::steady_clock::time_point> activity_default;

  std::mutex rewind_mutex;
  RewindSupport rewind_support = RewindSupport::Unknown;

  // Fired once by `kill_agent`; wakes the reader task.
  std::shared_ptr<asio::experimental::concurrent_channel<void(boost::system::error_code)>> shutdown;

  std::optional<std::string> current_session_id();
  RewindSupport rewind();
  void set_rewind(RewindSupport value);
};

using ConnectionPtr = std::shared_ptr<AcpConnection>;

// Takes ownership of `fd` as the connection's writer. With `shutdown_on_close` (a TCP write
// half) the socket is shut down for writing when the writer is dropped.
void attach_writer(AcpConnection& conn, int fd, bool shutdown_on_close);

asio::awaitable<std::expected<void, std::string>> write_line(ConnectionPtr conn, const Json& value);
asio::awaitable<Reply> request_with_timeout(ConnectionPtr conn, std::string method, Json params,
                                            std::uint64_t timeout_secs);
asio::awaitable<void> kill_agent(ConnectionPtr conn);
void fail_pending_requests(AcpConnection& conn, const std::string& text);
std::string with_stderr_tail(AcpConnection& conn, std::string_view message);
void push_stderr_line(AcpConnection& conn, std::string line);
// The reader task body: reads `fd` (the agent's output) until its end. Owns the descriptor.
asio::awaitable<void> reader_loop(ConnectionPtr conn, int fd);
// Waits while the session layer is far behind on the connection's events, so that a flooding
// agent is held back by its pipe instead of filling memory.
asio::awaitable<void> wait_for_room(const ConnectionPtr& conn);
// Starts `reader_loop` detached on the connection's executor.
void start_reader(const ConnectionPtr& conn, int fd);

Json make_result_response(const RpcId& id, Json result);
Json make_error_response(const RpcId& id, std::int64_t code, std::string message);

void touch_activity(AcpConnection& conn, const std::optional<std::string>& session_id,
                    std::chrono::steady_clock::time_point at);
std::optional<std::chrono::steady_clock::time_point> last_activity(
    AcpConnection& conn, const std::optional<std::string>& session_id);

// The id of a response to one of our requests: a non-negative integer, or a decimal string
// (optional leading "+"); anything else is no id.
std::optional<std::uint64_t> parse_rpc_id(const Json* id);

// Compact JSON with sorted keys, followed by LF.
std::string serialize_line(const Json& value);

// Splits a byte stream into trimmed, non-empty lines, dropping lines past the limit.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line = kMaxLineBytes) : max_line_(max_line) {}
  // Calls `on_line(std::string_view)` for each complete line in `data` and
  // `on_overlong(std::size_t bytes)` for each dropped one.
  template <class OnLine, class OnOverlong>
  void feed(std::string_view data, OnLine&& on_line, OnOverlong&& on_overlong);

 private:
  std::size_t max_line_;
  std::string partial_;
  bool discarding_ = false;
  std::size_t discarded_ = 0;
};

template <class OnLine, class OnOverlong>
void LineSplitter::feed(std::string_view data, OnLine&& on_line, OnOverlong&& on_overlong) {
  while (!data.empty()) {
    auto lf = data.find('\n');
    std::string_view piece = data.substr(0, lf);
    if (discarding_) {
      discarded_ += piece.size();
      if (lf == std::string_view::npos) return;
      on_overlong(discarded_);
      discarding_ = false;
      discarded_ = 0;
    } else if (lf == std::string_view::npos) {
      if (partial_.size() + piece.size() > max_line_) {
        discarding_ = true;
        discarded_ = partial_.size() + piece.size();
        partial_.clear();
      } else {
        partial_.append(piece);
      }
      return;
    } else if (partial_.empty()) {
      if (piece.size() > max_line_) on_overlong(piece.size());
      else on_line(piece);
    } else {
      if (partial_.size() + piece.size() > max_line_) {
        on_overlong(partial_.size() + piece.size());
      } else {
        partial_.append(piece);
        on_line(std::string_view(partial_));
      }
      partial_.clear();
    }
    data.remove_prefix(lf + 1);
  }
}

}  // namespace vorrel::acp_client
