#include "acp_client/transport.hpp"
#include "acp_client/awaitable.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "acp_client/text_util.hpp"
#include "core/line_splitter.hpp"
#include "core/logging.hpp"
#include "core/redact.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"

namespace vorrel::acp_client {

namespace asio = boost::asio;
using boost::system::error_code;

// Closed by `Transport::stop`; the reader asks whether it is still open several times a read, so
// the answer is kept in a flag beside the channel instead of behind the channel's lock.
class StopSignal : public asio::experimental::concurrent_channel<void(error_code)> {
 public:
  using Base = asio::experimental::concurrent_channel<void(error_code)>;
  using Base::Base;
  // Set before the channel closes: a reader that sees it open and then waits on the channel is
  // woken by the close.
  void close() {
    open_.store(false, std::memory_order_release);
    Base::close();
  }
  bool is_open() const { return open_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> open_{true};
};

// Owns the agent's input. Every line is queued and written whole by one pump running on a
// strand, so concurrent senders never interleave; closing cancels a write that is stuck.
class LineWriter : public std::enable_shared_from_this<LineWriter> {
 public:
  using Done = asio::experimental::concurrent_channel<void(error_code, std::string)>;

  LineWriter(asio::any_io_executor executor, int fd, bool shutdown_on_close)
      : strand_(asio::make_strand(executor)),
        desc_(strand_, fd),
        shutdown_on_close_(shutdown_on_close) {}

  void submit(std::string data, std::shared_ptr<Done> done) {
    asio::post(strand_, [self = shared_from_this(), data = std::move(data),
                         done = std::move(done)]() mutable {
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

Transport::Transport(asio::any_io_executor executor, const std::chrono::milliseconds& write_limit,
                     StallHandler on_stall)
    : executor_(std::move(executor)),
      write_limit_(write_limit),
      on_stall_(std::move(on_stall)),
      stop_(std::make_shared<StopSignal>(executor_, 1)) {}

Transport::~Transport() {
  close_writer();
}

void Transport::attach_writer(int fd, bool shutdown_on_close) {
  // A write to an agent that has gone must fail with EPIPE, not end this process.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { ::signal(SIGPIPE, SIG_IGN); });
  auto fresh = std::make_shared<LineWriter>(executor_, fd, shutdown_on_close);
  std::lock_guard lock(writer_mutex_);
  writer_ = std::move(fresh);
}

void Transport::close_writer() {
  std::shared_ptr<LineWriter> old;
  {
    std::lock_guard lock(writer_mutex_);
    old = std::move(writer_);
  }
  if (old) old->close();
}

std::shared_ptr<LineWriter> Transport::writer() {
  std::lock_guard lock(writer_mutex_);
  return writer_;
}

asio::awaitable<void> Transport::until_stopped() {
  auto stop = stop_;
  co_await stop->async_receive(use_tuple);
}

struct QueuedLine {
  std::shared_ptr<LineWriter::Done> done;  // none: the line never reached a writer
  std::string error;
};

std::shared_ptr<QueuedLine> Transport::queue_line(const Json& value) {
  auto line = std::make_shared<QueuedLine>();
  std::string data;
  try {
    data = protocol::serialize_line(value);
  } catch (const std::exception& e) {
    line->error = e.what();
    return line;
  }
  auto out = writer();
  if (!out) {
    line->error = "stdin closed";
    return line;
  }
  line->done = std::make_shared<LineWriter::Done>(executor_, 1);
  out->submit(std::move(data), line->done);
  return line;
}

asio::awaitable<std::expected<void, std::string>> Transport::finish(
    std::shared_ptr<QueuedLine> line) {
  if (!line->done) co_return std::unexpected(line->error);
  asio::steady_timer limit(executor_, write_limit_);
  auto outcome = co_await race(line->done->async_receive(use_tuple), limit.async_wait(use_tuple));
  if (outcome.index() == 0) {
    auto [ec, err] = std::get<0>(outcome);
    if (ec) co_return std::unexpected(ec.message());
    if (!err.empty()) co_return std::unexpected(err);
    co_return std::expected<void, std::string>{};
  }
  // The agent stopped reading: the link is given up.
  alive_.store(false);
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(write_limit_).count();
  auto text = fmt::format("stdin write timeout after {}s (agent may be wedged)", secs);
  if (on_stall_) co_await on_stall_(text);
  co_return std::unexpected(text);
}

asio::awaitable<std::expected<void, std::string>> Transport::write_line(const Json& value) {
  co_return co_await finish(queue_line(value));
}

namespace {

constexpr std::size_t kLinesPerWake = 256;
// The most streamed pieces handed on in one go.
constexpr std::size_t kStagedPieces = 64;
// The room a gathered piece's text starts with: a paced read's text (a few pieces of a few dozen
// bytes each) joined without growing the text piece by piece.
constexpr std::size_t kGatheredTextRoom = 512;
// Reads done without waiting before the reader gives its thread up once (about 256 KiB of output
// from a pipe).
constexpr std::size_t kReadsInARow = 4;
// A read at least this big (a full pipe) says the agent writes faster than it is read: the next
// read is tried at once.
constexpr std::size_t kBurstReadBytes = 64 * 1024;
// The room asked for an agent's output pipe (the default holds 64 KiB): a streaming agent writes
// ahead while the reader handles what it has, instead of the two waking each other every few
// hundred lines. Kept well under the user's budget for pipe memory, which many agents share.
constexpr int kOutputPipeBytes = 256 * 1024;

// The handler's events held while lines are handled, released on every way out.
class HeldEvents {
 public:
  explicit HeldEvents(MessageHandler& handler) : handler_(handler) { hold(); }
  ~HeldEvents() { release(); }
  HeldEvents(const HeldEvents&) = delete;
  HeldEvents& operator=(const HeldEvents&) = delete;
  void hold() {
    if (!held_) handler_.hold_events();
    held_ = true;
  }
  void release() {
    if (held_) handler_.release_events();
    held_ = false;
  }

 private:
  MessageHandler& handler_;
  bool held_ = false;
};

// The agent's output out of the reactor while its stream is paced (it is read directly then),
// put back (still non-blocking) when the reader has to wait for output; closed if the reader
// ends while it is out.
class PipeAside {
 public:
  explicit PipeAside(asio::posix::stream_descriptor& input) : input_(input) {
    fd_ = input_.release();
  }
  ~PipeAside() {
    if (fd_ >= 0) ::close(fd_);
  }
  PipeAside(const PipeAside&) = delete;
  PipeAside& operator=(const PipeAside&) = delete;
  std::size_t read(char* into, std::size_t room, error_code& ec) const {
    for (;;) {
      const auto n = ::read(fd_, into, room);
      if (n >= 0) {
        ec = {};
        return static_cast<std::size_t>(n);
      }
      if (errno == EINTR) continue;
      ec.assign(errno, boost::system::system_category());
      return 0;
    }
  }
  void put_back() {
    if (fd_ < 0) return;
    input_.assign(std::exchange(fd_, -1));
    input_.non_blocking(true);
  }

 private:
  asio::posix::stream_descriptor& input_;
  int fd_ = -1;
};

// The pace of a paced stream's reads, on the thread's own timers (the reactor's one timer file),
// its ticks keeping to the phase of the thread's other paced streams (`next_pace_tick`): the
// streams of one lane expire together and cost one wake-up. A window costs one wake and the
// reactor's one re-arm of its timer for the next tick, and nothing more: two timers take turns,
// the one after the awaited tick always already waiting (a keeper wait that does nothing), so
// that when a tick fires the reactor finds the next one in its queue, and the wait set for the
// tick after that is not the earliest and changes no timer in the kernel. (A timer file of its
// own cost a read of the tick and, since Asio tries every read of a descriptor at once before it
// waits, a read that found nothing: two calls a window where this makes one.)
class PaceTimer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PaceTimer(const asio::any_io_executor& on)
      : timers_{asio::steady_timer(on), asio::steady_timer(on)} {}
  // Starts the ticks of a pace of `every` (a pace already running goes on).
  void arm(std::chrono::milliseconds every) {
    if (every == armed_) return;
    drop();
    thread_local PacePhase phase;
    const auto first = next_pace_tick(Clock::now().time_since_epoch(), every, phase);
    phase_ = {every, first};
    last_ = first - phase_.every;
    armed_ = every;
  }
  void disarm() {
    if (armed_.count() == 0) return;
    drop();
    armed_ = std::chrono::milliseconds::zero();
  }
  // Waits for the next tick (an armed pace's), awaited by the reader itself as a deferred
  // operation: (error), an error when cancelled. A tick that passed since the last wait ended
  // (the reader was busy) ends this one at once, as one tick however many passed; the next wait
  // is then for the tick after now.
  auto wait_tick() {
    const auto now = Clock::now().time_since_epoch();
    auto due = last_ + phase_.every;
    // A tick missed: the latest one that passed is this wait's, at once.
    if (due <= now) due = after(now) - phase_.every;
    last_ = due;
    const auto then = due + phase_.every;
    int mine = due_[0] == due ? 0 : due_[1] == due ? 1 : -1;
    if (mine < 0) mine = set(due_[0] == then ? 1 : 0, due);
    if (due_[1 - mine] != then) (void)set(1 - mine, then);
    return timers_[mine].async_wait(asio::as_tuple(asio::deferred));
  }
  void cancel() { drop(); }

 private:
  using Ticks = std::chrono::nanoseconds;
  static constexpr Ticks kNone = Ticks::min();
  // The phase's first tick after `t`.
  Ticks after(Ticks t) const {
    PacePhase mine = phase_;
    return next_pace_tick(t, phase_.every, mine);
  }
  // Sets timer `i` to `due` with a keeper wait on it; returns `i`.
  int set(int i, Ticks due) {
    due_[i] = due;
    timers_[i].expires_at(Clock::time_point(std::chrono::duration_cast<Clock::duration>(due)));
    timers_[i].async_wait([](error_code) {});
    return i;
  }
  void drop() {
    for (int i = 0; i < 2; ++i) {
      timers_[i].cancel();
      due_[i] = kNone;
    }
  }

  asio::steady_timer timers_[2];
  Ticks due_[2] = {kNone, kNone};  // the tick each timer waits for
  PacePhase phase_;
  Ticks last_{0};  // the tick the last wait was for
  std::chrono::milliseconds armed_{0};
};

// Whether `next` goes on with `last`'s text: one session, one message, one kind.
bool continues(const protocol::StreamChunk& last, const protocol::StreamChunkView& next) {
  return last.thought == next.thought && last.session_id == next.session_id &&
         last.message_id == next.message_id;
}

// A read that found nothing there yet (EAGAIN or EWOULDBLOCK), told from the value alone: the
// reader asks it after every read.
bool nothing_yet(const error_code& ec) {
  return (ec.value() == EAGAIN || ec.value() == EWOULDBLOCK) &&
         ec.category() == boost::system::system_category();
}

std::string_view trim_line(std::string_view raw) {
  auto line = core::text::trim(raw);
  if (!line.empty() && (static_cast<unsigned char>(line.front()) >= 0x80 ||
                        static_cast<unsigned char>(line.back()) >= 0x80))
    line = trim_ws(line);
  return line;
}

}  // namespace

namespace {
std::atomic<std::size_t> line_limit{kMaxLineBytes};
}  // namespace

std::size_t max_line_bytes() {
  return line_limit.load(std::memory_order_relaxed);
}

void set_max_line_bytes_for_tests(std::size_t bytes) {
  line_limit.store(bytes, std::memory_order_relaxed);
}

std::chrono::nanoseconds next_pace_tick(std::chrono::nanoseconds now,
                                        std::chrono::nanoseconds every, PacePhase& phase) {
  if (every.count() <= 0) return now;
  if (phase.every != every) {
    phase = {every, now + every};
    return phase.anchor;
  }
  // How far `now` is past the phase's last tick, in [0, every).
  auto past = (now - phase.anchor) % every;
  if (past.count() < 0) past += every;
  return now + (every - past);
}

std::optional<Outgoing> Transport::deliver(std::string_view line,
                                           std::expected<protocol::Inbound, std::string>& decoded,
                                           MessageHandler& handler) {
  if (!decoded) {
    logging::warn(kLogTarget,
                  redact::redact_secrets(fmt::format("acp non-json line: {}: {}", decoded.error(),
                                                     head_bytes(line, 200))));
    return std::nullopt;
  }
  auto& in = *decoded;
  if (in.refusal) {
    logging::warn(kLogTarget,
                  fmt::format("acp line refused ({} bytes): {}", line.size(), *in.refusal));
    if (in.kind == protocol::Kind::Reply)
      handler.on_reply(in.reply_id, protocol::refused_reply(in.reply_id, *in.refusal));
    if (in.kind == protocol::Kind::Call)
      return Outgoing{protocol::make_error_response(in.id, protocol::kInvalidRequest, *in.refusal),
                      "failed to refuse an over-deep request: "};
    return std::nullopt;
  }
  switch (in.kind) {
    case protocol::Kind::Reply:
      handler.on_reply(in.reply_id, in.message);
      return std::nullopt;
    case protocol::Kind::Call:
      return handler.on_call(in.method, in.id, in.message);
    case protocol::Kind::Notify:
      handler.on_notify(in.method, in.message);
      return std::nullopt;
    case protocol::Kind::Ignored:
      break;
  }
  return std::nullopt;
}

// The reader's descriptor and where the reader runs: `stop` cancels a waiting read there, so
// that waiting for output needs no second operation racing it. On a lane that is the lane
// itself (its one thread already runs one handler at a time); elsewhere a strand.
struct Transport::Reading {
  asio::any_io_executor on;
  asio::posix::stream_descriptor input;
  PaceTimer pace;  // between two reads of a paced stream
  Reading(asio::any_io_executor at, int fd) : on(std::move(at)), input(on, fd), pace(on) {}
};

void Transport::stop() {
  stop_->close();
  std::shared_ptr<Reading> reading;
  {
    std::lock_guard lock(reading_mutex_);
    reading = reading_;
  }
  // Where the reader runs: the reader is either waiting (and is woken) or busy, and then sees
  // the closed signal before it waits again.
  if (reading)
    asio::post(reading->on, [reading] {
      error_code ec;
      reading->input.cancel(ec);
      reading->pace.cancel();
    });
}

asio::awaitable<void> Transport::read_loop(int fd, MessageHandler& handler) {
  // A pipe that cannot grow (the budget spent) stays as it is.
  if (struct stat st{}; ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode))
    (void)::fcntl(fd, F_SETPIPE_SZ, kOutputPipeBytes);
  auto on =
      core::on_lane(executor_) ? executor_ : asio::any_io_executor(asio::make_strand(executor_));
  auto reading = std::make_shared<Reading>(on, fd);
  {
    std::lock_guard lock(reading_mutex_);
    reading_ = reading;
  }
  // Created before the await: g++ 12 destroys a call's by-value arguments twice inside one.
  auto loop = read_output(reading, handler);
  co_await asio::co_spawn(on, std::move(loop), asio::use_awaitable);
}

namespace {

// What the reader keeps from read to read: the buffer the agent's output is read into, the lines
// split from it, whether the stream is paced and its output read directly meanwhile, and the
// read's streamed pieces waiting to be handed on.
class ReadState {
 public:
  // With room past the end for the chunk reader to read lines where they lie. Left unwritten (its
  // pages are taken only as reads fill them); the margin after each read is cleared instead.
  static constexpr std::size_t kBufferRoom = kReadBufferBytes + protocol::kReadPastLine;

  ReadState(asio::posix::stream_descriptor& input, std::size_t line_bytes)
      : input_(input), buffer_(new char[kBufferRoom]), lines(line_bytes) {
    input_.non_blocking(true);
  }

  // One read of what the agent wrote, without waiting: directly while the stream is paced, else
  // through the descriptor.
  std::size_t read_now(error_code& ec) {
    if (aside_) return aside_->read(buffer_.get(), kReadBufferBytes, ec);
    return input_.read_some(asio::buffer(buffer_.get(), kReadBufferBytes), ec);
  }
  asio::mutable_buffer room() { return asio::buffer(buffer_.get(), kReadBufferBytes); }
  // Takes the agent's output out of the poll while the stream is paced.
  void pace() {
    if (!aside_) aside_.emplace(input_);
  }
  // Puts it back when the reader has to wait for output; true when it was out.
  bool unpace() {
    if (!aside_) return false;
    aside_->put_back();
    aside_.reset();
    return true;
  }
  // Feeds a read of `n` bytes to the line splitter.
  void took(std::size_t n) {
    // What the chunk reader may read past a line's end is this read's or cleared here.
    std::memset(buffer_.get() + n, 0, protocol::kReadPastLine);
    lines.feed(std::string_view(buffer_.get(), n));
  }
  // How many bytes past `line`'s end the chunk reader may read: none for a line that does not lie
  // in the read's buffer (one joined across reads, or a dropped line's head).
  std::size_t room_after(std::string_view line, bool in_buffer) const {
    if (!in_buffer) return 0;
    return kBufferRoom - static_cast<std::size_t>(line.data() + line.size() - buffer_.get());
  }

 private:
  asio::posix::stream_descriptor& input_;
  std::unique_ptr<char[]> buffer_;
  std::optional<PipeAside> aside_;

 public:
  core::LineSplitter lines;
  std::size_t reads_in_a_row = 0;
  // The last read was a burst: the next is tried at once.
  bool read_more = true;
  std::optional<std::string> read_error;
  // A read's streamed pieces waiting to be handed on (the room is kept from read to read).
  std::vector<protocol::StreamChunk> staged;
};

// A streamed piece (well-formed UTF-8, as the reader requires) joined to the one before it, when
// it goes on with that one's text and the consumer takes them as one, or kept to be handed on, its
// texts copied once (with room, when gathering, for the few pieces of a paced read that follow it
// to be appended without growing it again); true when the pieces kept should be handed on now.
bool stage_piece(std::vector<protocol::StreamChunk>& staged, const protocol::StreamChunkView& piece,
                 bool gather) {
  if (gather && !staged.empty() && continues(staged.back(), piece)) {
    staged.back().text.append(piece.text);
    return false;
  }
  staged.push_back(piece.owned(gather ? std::max(kGatheredTextRoom, 4 * piece.text.size()) : 0));
  return staged.size() >= kStagedPieces;
}

// A line over the limit was dropped; what it stood for is told from its first bytes, so that
// neither its request's waiter, nor the agent, nor a tool call waits for it for ever.
std::optional<protocol::Inbound> stand_in_for(const core::LineSplitter::Item& item,
                                              std::size_t line_bytes) {
  logging::warn(kLogTarget,
                fmt::format("acp line over {} bytes dropped ({} bytes)", line_bytes, item.dropped));
  return protocol::over_long_line(item.head, item.dropped, line_bytes);
}

}  // namespace

// Waits until the agent's output can be read, and reads it. A kill stops the link (which cancels
// this wait) and ends the agent's output at about the same moment. On a lane the wait is for
// readiness alone (an asynchronous read would first try the read that was just told to wait),
// and the read after it is the one that finds the output. Elsewhere another thread's poll could
// take the readiness between the empty read and the wait, so the wait is an asynchronous read.
static asio::awaitable<std::tuple<error_code, std::size_t>> wait_for_output(
    asio::posix::stream_descriptor& input, ReadState& state, bool wait_then_read,
    const std::shared_ptr<StopSignal>& stop) {
  error_code ec = asio::error::would_block;
  std::size_t n = 0;
  while (nothing_yet(ec)) {
    state.reads_in_a_row = 0;
    if (!wait_then_read) co_return co_await input.async_read_some(state.room(), use_tuple);
    std::tie(ec) = co_await input.async_wait(asio::posix::descriptor_base::wait_read, use_tuple);
    if (ec || !stop->is_open()) break;
    n = input.read_some(state.room(), ec);
    ++state.reads_in_a_row;
  }
  co_return std::tuple{ec, n};
}

asio::awaitable<void> Transport::read_output(std::shared_ptr<Reading> reading,
                                             MessageHandler& handler) {
  struct Forget {
    Transport* transport;
    const Reading* mine;
    ~Forget() {
      std::lock_guard lock(transport->reading_mutex_);
      if (transport->reading_.get() == mine) transport->reading_.reset();
    }
  } forget{this, reading.get()};
  auto stop = stop_;
  auto& input = reading->input;
  const std::size_t line_bytes = max_line_bytes();
  ReadState state(input, line_bytes);
  // Output that is already there is read at once, a few reads in a row, before the loop waits
  // (and may resume on another thread, where the parser's memory is cold). A read that came
  // back small found the pipe empty: trying again at once would only be told to wait.
  const bool wait_then_read = core::on_lane(reading->on);
  // A paced stream (an agent writing a chunk of text every few milliseconds) is read once per
  // pace instead of once per chunk, when the consumer asked for it and runs on this thread: it
  // tells the text of each read once that read's events are handled, so what waited in the pipe
  // reaches the page when it would have been told anyway, and the thread sleeps through the
  // chunks in between. Only a read that brought streamed text and nothing else (no reply, no
  // call, not a burst) is followed by the pause; a pause that finds nothing goes back to waiting
  // for output, so the first chunk after a quiet spell is read at once. While the stream is paced
  // its output is out of the poll (every line the agent writes would wake the thread otherwise)
  // and is read directly; it goes back when the reader waits for it.
  std::chrono::milliseconds pause_for{0};
  while (alive() && !state.read_error) {
    // 1. Read what the agent wrote: after the pace's tick, at once, or once it is there.
    error_code ec;
    std::size_t n = 0;
    if (!stop->is_open()) co_return;
    if (pause_for.count() > 0) {
      reading->pace.arm(pause_for);
      state.pace();
      (void)co_await reading->pace.wait_tick();
      if (!stop->is_open()) co_return;
      state.reads_in_a_row = 1;
      n = state.read_now(ec);
    } else if (state.read_more && state.reads_in_a_row < kReadsInARow) {
      n = state.read_now(ec);
      ++state.reads_in_a_row;
    } else {
      ec = asio::error::would_block;
    }
    if (nothing_yet(ec)) {
      if (state.unpace()) reading->pace.disarm();
      std::tie(ec, n) = co_await wait_for_output(input, state, wait_then_read, stop);
    }
    if (!stop->is_open()) co_return;
    state.read_more = n >= kBurstReadBytes;
    if (ec || n == 0) {
      if (ec && ec != asio::error::eof) state.read_error = ec.message();
      break;
    }
    state.took(n);
    // 2. Hand the read's lines on. Its events reach the consumer together, a few hundred lines at
    // most, and always before the loop waits for anything. Its streamed pieces are handed on
    // together, in order, before any other message of the read and before its events are
    // released: one send for a run of pieces instead of one per line. While the consumer takes
    // the pieces of a read that continue each other as one (it tells each read's text once),
    // they are joined as they come: one event instead of one per line.
    HeldEvents held(handler);
    std::size_t since_wake = 0;
    bool streamed = false, exchanged = false;
    const bool gather = handler.read_pace().count() > 0;
    auto hand_on = [&] {
      if (state.staged.empty()) return;
      handler.on_chunks(state.staged);
      state.staged.clear();
    };
    while (auto item = state.lines.next()) {
      if (++since_wake == kLinesPerWake) {
        hand_on();
        held.release();
        held.hold();
        since_wake = 0;
      }
      std::optional<protocol::Inbound> stood_in;
      if (item->dropped && !(stood_in = stand_in_for(*item, line_bytes))) continue;
      auto line = stood_in ? item->head : trim_line(item->line);
      if (line.empty()) continue;
      if (const auto piece =
              stood_in ? std::nullopt
                       : protocol::read_stream_chunk(line, state.room_after(line, !item->joined))) {
        streamed = true;
        if (!stage_piece(state.staged, *piece, gather)) continue;
        hand_on();
      } else {
        // A line parsed whole is well-formed UTF-8 (the parser refuses any other byte), so only
        // the lines it did not read to their end are scanned for the encoding.
        auto decoded = stood_in
                           ? std::expected<protocol::Inbound, std::string>(std::move(*stood_in))
                           : protocol::decode_tree_line(line);
        if (!stood_in && (!decoded || decoded->refusal) && !core::text::is_valid_utf8(line)) {
          state.read_error = "stream did not contain valid UTF-8";
          break;
        }
        if (decoded && !decoded->refusal)
          exchanged = exchanged || decoded->kind == protocol::Kind::Reply ||
                      decoded->kind == protocol::Kind::Call;
        hand_on();
        if (auto out = deliver(line, decoded, handler)) {
          held.release();
          auto written = co_await write_line(out->message);
          held.hold();
          if (!written)
            logging::warn(kLogTarget, fmt::format("{}{}", out->failure_prefix, written.error()));
        }
      }
      // 3. Wait while the consumer is far behind.
      if (handler.backlogged()) {
        held.release();
        co_await race(handler.wait_for_room(), stop->async_receive(use_tuple));
        if (!alive()) co_return;
        held.hold();
      }
    }
    hand_on();
    pause_for = wait_then_read && streamed && !exchanged && !state.read_more
                    ? handler.read_pace()
                    : std::chrono::milliseconds::zero();
  }
  if (state.read_error)
    logging::error(kLogTarget, fmt::format("acp read error: {}", *state.read_error));
  if (!mark_dead()) co_return;
  co_await handler.on_closed();
}

}  // namespace vorrel::acp_client
