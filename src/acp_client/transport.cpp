#include "acp_client/transport.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "acp_client/dispatch.hpp"
#include "acp_client/text_util.hpp"
#include "core/clock.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "core/logging.hpp"
#include "core/redact.hpp"

namespace vorrel::acp_client {

using namespace boost::asio::experimental::awaitable_operators;
using boost::system::error_code;
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
using ShutdownChannel = asio::experimental::concurrent_channel<void(error_code)>;

// ---------------------------------------------------------------- reply slot

ReplySlot& ReplySlot::operator=(ReplySlot&& other) noexcept {
  if (this != &other) {
    if (channel_) channel_->close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

ReplySlot::~ReplySlot() {
  if (channel_) channel_->close();
}

void ReplySlot::deliver(Reply value) {
  if (!channel_) return;
  channel_->try_send(error_code{}, std::move(value));
  channel_.reset();
}

// ---------------------------------------------------------------- writer

// Owns the agent's input. Every line is queued and written whole by one pump running on a
// strand, so concurrent senders never interleave; closing cancels a write that is stuck.
class LineWriter : public std::enable_shared_from_this<LineWriter> {
 public:
  using Done = asio::experimental::concurrent_channel<void(error_code, std::string)>;

  LineWriter(asio::any_io_executor executor, int fd, bool shutdown_on_close)
      : strand_(asio::make_strand(executor)), desc_(strand_, fd), shutdown_on_close_(shutdown_on_close) {}

  void submit(std::string data, std::shared_ptr<Done> done) {
    asio::post(strand_, [self = shared_from_this(), data = std::move(data), done = std::move(done)]() mutable {
      if (self->closed_) {
        done->try_send(error_code{}, "stdin closed");
        return;
      }
      self->queue_.emplace_back(std::move(data), std::move(done));
      if (!self->busy_) {
        self->busy_ = true;
        asio::co_spawn(self->strand_, self->pump(), asio::detached);
      }
    });
  }

  void close() {
    asio::post(strand_, [self = shared_from_this()] {
      if (self->closed_) return;
      self->closed_ = true;
      error_code ec;
      if (self->shutdown_on_close_ && self->desc_.is_open())
        ::shutdown(self->desc_.native_handle(), SHUT_WR);
      self->desc_.cancel(ec);
      self->desc_.close(ec);
    });
  }

 private:
  asio::awaitable<void> pump() {
    auto self = shared_from_this();
    while (!queue_.empty()) {
      auto item = std::move(queue_.front());
      queue_.pop_front();
      if (closed_) {
        item.second->try_send(error_code{}, "stdin closed");
        continue;
      }
      auto [ec, n] = co_await asio::async_write(desc_, asio::buffer(item.first), use_tuple);
      (void)n;
      item.second->try_send(error_code{}, ec ? ec.message() : std::string());
    }
    busy_ = false;
  }

  asio::strand<asio::any_io_executor> strand_;
  asio::posix::stream_descriptor desc_;
  bool shutdown_on_close_;
  std::deque<std::pair<std::string, std::shared_ptr<Done>>> queue_;
  bool busy_ = false;
  bool closed_ = false;
};

void attach_writer(AcpConnection& conn, int fd, bool shutdown_on_close) {
  // A write to an agent that has gone must fail with EPIPE, not end this process.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });
  std::lock_guard lock(conn.stdin_mutex);
  conn.stdin_writer = std::make_shared<LineWriter>(conn.executor, fd, shutdown_on_close);
}

// ---------------------------------------------------------------- connection

AcpConnection::AcpConnection(asio::any_io_executor ex, EventSender sender)
    : executor(std::move(ex)),
      events(std::move(sender)),
      shutdown(std::make_shared<ShutdownChannel>(executor, 1)) {}

AcpConnection::~AcpConnection() {
  std::shared_ptr<LineWriter> writer;
  {
    std::lock_guard lock(stdin_mutex);
    writer = std::move(stdin_writer);
  }
  if (writer) writer->close();
}

std::optional<std::string> AcpConnection::current_session_id() {
  std::lock_guard lock(session_mutex);
  return session_id;
}

RewindSupport AcpConnection::rewind() {
  std::lock_guard lock(rewind_mutex);
  return rewind_support;
}

void AcpConnection::set_rewind(RewindSupport value) {
  std::lock_guard lock(rewind_mutex);
  rewind_support = value;
}

// ---------------------------------------------------------------- framing

std::string serialize_line(const Json& value) {
  std::string out;
  out.reserve(128);
  out = value.dump();
  out.push_back('\n');
  return out;
}

std::optional<std::uint64_t> parse_rpc_id(const Json* id) {
  if (!id) return std::nullopt;
  if (id->is_number_unsigned()) return id->get<std::uint64_t>();
  if (id->is_number_integer()) {
    auto v = id->get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
    return std::nullopt;
  }
  if (!id->is_string()) return std::nullopt;
  std::string_view s = id->get_ref<const std::string&>();
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

Json make_result_response(const RpcId& id, Json result) {
  return Json{{"id", id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

Json make_error_response(const RpcId& id, std::int64_t code, std::string message) {
  return Json{{"error", {{"code", code}, {"message", std::move(message)}}},
              {"id", id},
              {"jsonrpc", "2.0"}};
}

// ---------------------------------------------------------------- stderr context

void push_stderr_line(AcpConnection& conn, std::string line) {
  std::lock_guard lock(conn.stderr_mutex);
  conn.stderr_tail.push_back(std::move(line));
  while (conn.stderr_tail.size() > kStderrTailLines) conn.stderr_tail.pop_front();
}

std::string with_stderr_tail(AcpConnection& conn, std::string_view message) {
  std::string joined;
  {
    std::lock_guard lock(conn.stderr_mutex);
    for (const auto& line : conn.stderr_tail) {
      if (!joined.empty()) joined += " | ";
      joined += line;
    }
  }
  if (joined.empty()) return std::string(message);
  std::string tail;
  if (joined.size() > kStderrTailBytes) {
    std::size_t cut = joined.size() - kStderrTailBytes;
    while (cut < joined.size() && (static_cast<unsigned char>(joined[cut]) & 0xC0) == 0x80) ++cut;
    tail = "\u2026" + joined.substr(cut);
  } else {
    tail = std::move(joined);
  }
  return fmt::format("{}; stderr: {}", message, tail);
}

// ---------------------------------------------------------------- activity

void touch_activity(AcpConnection& conn, const std::optional<std::string>& session_id,
                    std::chrono::steady_clock::time_point at) {
  if (session_id && !session_id->empty()) {
    std::lock_guard lock(conn.activity_mutex);
    conn.activity[*session_id] = at;
  } else {
    std::lock_guard lock(conn.activity_default_mutex);
    conn.activity_default = at;
  }
}

std::optional<std::chrono::steady_clock::time_point> last_activity(
    AcpConnection& conn, const std::optional<std::string>& session_id) {
  if (session_id && !session_id->empty()) {
    std::lock_guard lock(conn.activity_mutex);
    auto it = conn.activity.find(*session_id);
    if (it != conn.activity.end()) return it->second;
  }
  std::lock_guard lock(conn.activity_default_mutex);
  return conn.activity_default;
}

// ---------------------------------------------------------------- pending requests

void fail_pending_requests(AcpConnection& conn, const std::string& text) {
  std::unordered_map<std::uint64_t, PendingRequest> moved;
  {
    std::lock_guard lock(conn.pending_mutex);
    moved.swap(conn.pending);
  }
  for (auto& [id, entry] : moved) entry.reply.deliver(std::unexpected(text));
}

// ---------------------------------------------------------------- write

asio::awaitable<std::expected<void, std::string>> write_line(ConnectionPtr conn, const Json& value) {
  std::string data;
  try {
    data = serialize_line(value);
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string(e.what()));
  }
  std::shared_ptr<LineWriter> writer;
  {
    std::lock_guard lock(conn->stdin_mutex);
    writer = conn->stdin_writer;
  }
  if (!writer) co_return std::unexpected(std::string("stdin closed"));
  auto done = std::make_shared<LineWriter::Done>(conn->executor, 1);
  writer->submit(std::move(data), done);
  asio::steady_timer limit(conn->executor, conn->timing.write_limit);
  auto outcome = co_await (done->async_receive(use_tuple) || limit.async_wait(use_tuple));
  if (outcome.index() == 0) {
    auto [ec, err] = std::get<0>(outcome);
    if (ec) co_return std::unexpected(ec.message());
    if (!err.empty()) co_return std::unexpected(err);
    co_return std::expected<void, std::string>{};
  }
  // The agent stopped reading: the connection is given up and the process removed.
  conn->alive.store(false);
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(conn->timing.write_limit).count();
  auto text = fmt::format("stdin write timeout after {}s (agent may be wedged)", secs);
  auto context = with_stderr_tail(*conn, text);
  logging::error(kLogTarget, context);
  fail_pending_requests(*conn, context);
  conn->events.send(std::nullopt, events::ProcessExited{});
  asio::steady_timer kill_limit(conn->executor, conn->timing.kill_limit);
  auto killed = co_await (kill_agent(conn) || kill_limit.async_wait(use_tuple));
  if (killed.index() == 1) logging::warn(kLogTarget, "acp kill after stdin timeout also timed out");
  co_return std::unexpected(text);
}

// ---------------------------------------------------------------- request

asio::awaitable<Reply> request_with_timeout(ConnectionPtr conn, std::string method, Json params,
                                            std::uint64_t timeout_secs) {
  if (!conn->alive.load())
    co_return std::unexpected(fmt::format("agent stdout closed before {}; {}", method,
                                          with_stderr_tail(*conn, "process dead")));
  auto id = conn->next_id.fetch_add(1);
  auto channel = std::make_shared<ReplyChannel>(conn->executor, 1);
  {
    std::lock_guard lock(conn->pending_mutex);
    conn->pending.insert_or_assign(id, PendingRequest{method, std::nullopt, ReplySlot(channel)});
  }
  Json request{{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
  logging::info(kLogTarget, fmt::format("acp \u2192 {} id={}", method, id));
  auto written = co_await write_line(conn, request);
  if (!written) {
    std::lock_guard lock(conn->pending_mutex);
    conn->pending.erase(id);
    co_return std::unexpected(fmt::format("write {} failed: {}", method, written.error()));
  }
  asio::steady_timer limit(conn->executor, std::chrono::seconds(timeout_secs));
  auto outcome = co_await (channel->async_receive(use_tuple) || limit.async_wait(use_tuple));
  if (outcome.index() == 0) {
    auto [ec, reply] = std::move(std::get<0>(outcome));
    if (!ec) {
      if (reply) {
        logging::info(kLogTarget, fmt::format("acp \u2190 {} id={} ok", method, id));
      } else {
        logging::warn(kLogTarget, redact::redact_secrets(fmt::format(
                                      "acp \u2190 {} id={} error: {}", method, id, reply.error())));
      }
      co_return reply;
    }
    auto text = fmt::format("rpc channel closed while waiting for {} (id={})", method, id);
    logging::error(kLogTarget, redact::redact_secrets(with_stderr_tail(*conn, text)));
    co_return std::unexpected(text);
  }
  {
    std::lock_guard lock(conn->pending_mutex);
    conn->pending.erase(id);
  }
  auto text = fmt::format("rpc timeout on {} (id={}) after {}s", method, id, timeout_secs);
  logging::error(kLogTarget, redact::redact_secrets(with_stderr_tail(*conn, text)));
  co_return std::unexpected(text);
}

// ---------------------------------------------------------------- kill

asio::awaitable<void> kill_agent(ConnectionPtr conn) {
  conn->alive.exchange(false);
  conn->shutdown->close();
  fail_pending_requests(*conn, "agent stopped");
  std::optional<core::process::Child> child;
  {
    std::lock_guard lock(conn->child_mutex);
    child = std::move(conn->child);
    conn->child.reset();
  }
  if (child && child->running()) {
    child->kill_group(SIGKILL);
    asio::steady_timer pause(conn->executor);
    while (!child->try_wait()) {
      pause.expires_after(std::chrono::milliseconds(2));
      co_await pause.async_wait(use_tuple);
    }
  }
  std::shared_ptr<LineWriter> writer;
  {
    std::lock_guard lock(conn->stdin_mutex);
    writer = std::move(conn->stdin_writer);
  }
  if (writer) writer->close();
  {
    std::lock_guard lock(conn->activity_mutex);
    conn->activity.clear();
  }
  std::lock_guard lock(conn->activity_default_mutex);
  conn->activity_default.reset();
}

// ---------------------------------------------------------------- reader

asio::awaitable<void> wait_for_room(const ConnectionPtr& conn) {
  const auto& queue = conn->events.queue();
  if (!queue || !queue->over_high_water()) co_return;
  auto room = std::make_shared<ShutdownChannel>(conn->executor, 1);
  if (!queue->on_room([room] { room->try_send(error_code{}); })) co_return;
  co_await (room->async_receive(use_tuple) || conn->shutdown->async_receive(use_tuple));
}

namespace {

std::optional<std::int32_t> exit_code_after_eof(AcpConnection& conn, bool& has_child) {
  std::lock_guard lock(conn.child_mutex);
  has_child = conn.child.has_value();
  if (!has_child) return std::nullopt;
  auto status = conn.child->try_wait();
  if (!status) return std::nullopt;
  has_child = false;
  return status->first;
}

}  // namespace

asio::awaitable<void> reader_loop(ConnectionPtr conn, int fd) {
  asio::posix::stream_descriptor input(conn->executor, fd);
  std::unique_ptr<char[]> buffer(new char[kReadBufferBytes]);
  std::string partial;
  bool discarding = false;
  std::size_t discarded = 0;
  std::optional<std::string> read_error;

  auto handle = [&](std::string_view raw) -> std::optional<OwnReply> {
    auto line = trim_ascii_ws(raw);
    if (!line.empty() && (static_cast<unsigned char>(line.front()) >= 0x80 ||
                          static_cast<unsigned char>(line.back()) >= 0x80))
      line = trim_ws(line);
    if (line.empty()) return std::nullopt;
    if (!core::text::is_valid_utf8(line)) {
      read_error = "stream did not contain valid UTF-8";
      return std::nullopt;
    }
    return dispatch_line_inline(conn, line);
  };

  while (conn->alive.load()) {
    auto outcome = co_await (input.async_read_some(asio::buffer(buffer.get(), kReadBufferBytes), use_tuple) ||
                             conn->shutdown->async_receive(use_tuple));
    if (outcome.index() == 1) co_return;
    auto [ec, n] = std::get<0>(outcome);
    if (ec || n == 0) {
      if (ec && ec != asio::error::eof) read_error = ec.message();
      break;
    }
    std::string_view data(buffer.get(), n);
    while (!data.empty() && !read_error) {
      auto lf = data.find('\n');
      auto piece = data.substr(0, lf);
      if (lf == std::string_view::npos) {
        if (discarding) {
          discarded += piece.size();
        } else if (partial.size() + piece.size() > kMaxLineBytes) {
          discarding = true;
          discarded = partial.size() + piece.size();
          std::string().swap(partial);
        } else {
          partial.append(piece);
        }
        break;
      }
      data.remove_prefix(lf + 1);
      std::optional<OwnReply> own;
      if (discarding) {
        logging::warn(kLogTarget, fmt::format("acp line over {} bytes dropped ({} bytes)", kMaxLineBytes,
                                              discarded + piece.size()));
        discarding = false;
        discarded = 0;
        continue;
      }
      if (partial.empty()) {
        own = handle(piece);
      } else if (partial.size() + piece.size() > kMaxLineBytes) {
        logging::warn(kLogTarget, fmt::format("acp line over {} bytes dropped ({} bytes)", kMaxLineBytes,
                                              partial.size() + piece.size()));
        partial.clear();
        continue;
      } else {
        partial.append(piece);
        own = handle(partial);
        partial.clear();
      }
      if (own) {
        auto written = co_await write_line(conn, own->message);
        if (!written)
          logging::warn(kLogTarget, fmt::format("{}{}", own->failure_prefix, written.error()));
      }
      if (const auto& q = conn->events.queue(); q && q->over_high_water()) {
        co_await wait_for_room(conn);
        if (!conn->alive.load()) co_return;
      }
    }
    if (read_error) break;
  }
  if (read_error) logging::error(kLogTarget, fmt::format("acp read error: {}", *read_error));
  if (!conn->alive.exchange(false)) co_return;
  // A process that has just closed its output is usually exiting: give it a moment so that its
  // status can be reported.
  std::optional<std::int32_t> code;
  asio::steady_timer pause(conn->executor);
  for (int attempt = 0; attempt < 40; ++attempt) {
    bool has_child = false;
    code = exit_code_after_eof(*conn, has_child);
    if (!has_child) break;
    pause.expires_after(std::chrono::milliseconds(5));
    co_await pause.async_wait(use_tuple);
  }
  fail_pending_requests(*conn, with_stderr_tail(*conn, "Agent stream closed (EOF)"));
  conn->events.send(std::nullopt, events::ProcessExited{code});
}

void start_reader(const ConnectionPtr& conn, int fd) {
  asio::co_spawn(conn->executor, reader_loop(conn, fd), [](std::exception_ptr error) {
    if (error) core::report_task_exception("acp reader", error);
  });
}

}  // namespace vorrel::acp_client
