#include "acp_client/transport.hpp"
#include "acp_client/awaitable.hpp"
#include "acp_client/read_pass.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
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

class StopSignal : public asio::experimental::concurrent_channel<void(error_code)> {
 public:
  using Base = asio::experimental::concurrent_channel<void(error_code)>;
  using Base::Base;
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

// The reader's descriptor and where the reader runs: `stop` cancels a waiting read there, so
// that waiting for output needs no second operation racing it. On a lane that is the lane
// itself (its one thread already runs one handler at a time); elsewhere a strand.
struct Transport::Reading {
  asio::any_io_executor on;
  asio::posix::stream_descriptor input;
  reading::PaceTimer pace;  // between two reads of a paced stream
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

// Where the reader's coroutine goes on from when a run of paced windows ends.
enum class PacedEnd {
  Stopped,  // the link was stopped: the reader ends
  Read,     // a read the coroutine looks at itself: nothing there, the end, an error, a burst
  Lines,    // a line of the read waits: a reply to write, or room in the consumer
  Loop,     // the read was handled and the stream is no longer paced as it was
};

}  // namespace

// What the reader keeps from read to read, in its coroutine's frame, shared with the windows of a
// paced stream: those run as the completions of the pace's timer, without resuming the coroutine
// (nothing in a window waits), and hand back to it whatever needs a wait.
struct Transport::ReaderState {
  ReaderState(Transport& t, Reading& r, MessageHandler& h, std::unique_ptr<char[]> room,
              std::size_t room_bytes)
      : transport(t),
        reading(r),
        handler(h),
        stop(t.stop_),
        buffer(std::move(room)),
        lines(h, max_line_bytes(), buffer.get(), room_bytes),
        wait_then_read(core::on_lane(r.on)) {}

  std::size_t read_now(error_code& error) {
    if (aside) return aside->read(buffer.get(), kReadBufferBytes, error);
    return reading.input.read_some(asio::buffer(buffer.get(), kReadBufferBytes), error);
  }
  // After a read's lines: how long the next read may wait.
  void pace_after(bool only_streamed) {
    pause_for = wait_then_read && only_streamed && !read_more ? handler.read_pace()
                                                              : std::chrono::milliseconds::zero();
  }

  // One window of a paced stream, from its tick to the end of its read; nothing when the next
  // window follows.
  std::optional<PacedEnd> window() {
    if (!stop->is_open()) return PacedEnd::Stopped;
    reads_in_a_row = 1;
    n = read_now(ec);
    if (ec || n == 0 || n >= kBurstReadBytes) return PacedEnd::Read;
    read_more = false;
    lines.begin(n);
    left = lines.handle();
    if (left != reading::LinesLeft::None) return PacedEnd::Lines;
    pace_after(lines.finish());
    if (!transport.alive() || lines.read_error || !stop->is_open() || pause_for.count() == 0 ||
        !reading.pace.arm(pause_for))
      return PacedEnd::Loop;
    return std::nullopt;
  }

  // The pace's tick, read again until it comes; then a window, and the next tick's read.
  template <class Done>
  struct Windows {
    ReaderState* s;
    Done done;
    using executor_type = asio::associated_executor_t<Done, asio::any_io_executor>;
    executor_type get_executor() const noexcept {
      return asio::get_associated_executor(done, s->reading.on);
    }
    void operator()(error_code tick_ec, std::size_t got) {
      // A timer read that found no tick is tried again; a failed one (a stop cancels it) is
      // followed by the read, as a tick is.
      if (tick_ec || got == reading::PaceTimer::kTickBytes) {
        if (auto end = s->window()) return std::move(done)(*end);
      }
      auto& pace = s->reading.pace;
      pace.read_tick(std::move(*this));
    }
  };
  // The windows of a paced stream until one ends as `PacedEnd` says.
  auto paced_windows() {
    return asio::async_initiate<const asio::deferred_t&, void(PacedEnd)>(
        [this](auto done) {
          reading.pace.read_tick(Windows<decltype(done)>{this, std::move(done)});
        },
        asio::deferred);
  }

  Transport& transport;
  Reading& reading;
  MessageHandler& handler;
  const std::shared_ptr<StopSignal> stop;
  std::unique_ptr<char[]> buffer;
  reading::ReadLines lines;
  // On a lane the wait is for readiness alone (an asynchronous read would first try the read
  // that was just told to wait), and the read after it is the one that finds the output.
  // Elsewhere another thread's poll could take the readiness between the empty read and the
  // wait, so the wait is an asynchronous read.
  const bool wait_then_read;
  // While the stream is paced its output is out of the poll (every line the agent writes would
  // wake the thread otherwise) and is read directly; it goes back when the reader waits for it.
  std::optional<reading::PipeAside> aside;
  std::chrono::milliseconds pause_for{0};
  std::size_t reads_in_a_row = 0;
  bool read_more = true;
  // The last read, and what its lines left.
  std::size_t n = 0;
  error_code ec;
  reading::LinesLeft left = reading::LinesLeft::None;
};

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
  auto& input = reading->input;
  // With room past the end for the chunk reader to read lines where they lie. Left unwritten (its
  // pages are taken only as reads fill them); the margin after each read is cleared instead.
  constexpr std::size_t kBufferRoom = kReadBufferBytes + protocol::kReadPastLine;
  ReaderState s(*this, *reading, handler, std::unique_ptr<char[]>(new char[kBufferRoom]),
                kBufferRoom);
  auto& stop = s.stop;
  auto& lines = s.lines;
  auto& ec = s.ec;
  auto& n = s.n;
  // Output that is already there is read at once, a few reads in a row, before the loop waits
  // (and may resume on another thread, where the parser's memory is cold). A read that came
  // back small found the pipe empty: trying again at once would only be told to wait.
  input.non_blocking(true);
  // A paced stream (an agent writing a chunk of text every few milliseconds) is read once per
  // pace instead of once per chunk, when the consumer asked for it and runs on this thread: it
  // tells the text of each read once that read's events are handled, so what waited in the pipe
  // reaches the page when it would have been told anyway, and the thread sleeps through the
  // chunks in between. Only a read that brought streamed text and nothing else (no reply, no
  // call, not a burst) is followed by the pause; a pause that finds nothing goes back to waiting
  // for output, so the first chunk after a quiet spell is read at once.
  while (alive() && !lines.read_error) {
    ec = {};
    n = 0;
    if (!stop->is_open()) co_return;
    if (s.pause_for.count() > 0 && !reading->pace.arm(s.pause_for)) s.pause_for = {};
    bool lines_begun = false;
    if (s.pause_for.count() > 0) {
      if (!s.aside) s.aside.emplace(input);
      const PacedEnd end = co_await s.paced_windows();
      if (end == PacedEnd::Stopped) co_return;
      if (end == PacedEnd::Loop) continue;
      lines_begun = end == PacedEnd::Lines;
    } else if (s.read_more && s.reads_in_a_row < kReadsInARow) {
      n = s.read_now(ec);
      ++s.reads_in_a_row;
    } else {
      ec = asio::error::would_block;
    }
    if (!lines_begun) {
      while (ec == asio::error::would_block || ec == asio::error::try_again) {
        s.reads_in_a_row = 0;
        if (s.aside) {
          s.aside->put_back();
          s.aside.reset();
          reading->pace.disarm();
        }
        // A kill stops the link (which cancels this wait) and ends the agent's output at about
        // the same moment.
        if (!s.wait_then_read) {
          std::tie(ec, n) = co_await input.async_read_some(
              asio::buffer(s.buffer.get(), kReadBufferBytes), use_tuple);
          break;
        }
        std::tie(ec) =
            co_await input.async_wait(asio::posix::descriptor_base::wait_read, use_tuple);
        if (ec || !stop->is_open()) break;
        n = input.read_some(asio::buffer(s.buffer.get(), kReadBufferBytes), ec);
        ++s.reads_in_a_row;
      }
      if (!stop->is_open()) co_return;
      s.read_more = n >= kBurstReadBytes;
      if (ec || n == 0) {
        if (ec && ec != asio::error::eof) lines.read_error = ec.message();
        break;
      }
      lines.begin(n);
      s.left = lines.handle();
    }
    while (s.left != reading::LinesLeft::None) {
      if (s.left == reading::LinesLeft::Reply) {
        auto written = co_await write_line(lines.reply->message);
        if (!written)
          logging::warn(kLogTarget,
                        fmt::format("{}{}", lines.reply->failure_prefix, written.error()));
        lines.reply.reset();
      } else {
        co_await race(handler.wait_for_room(), stop->async_receive(use_tuple));
        if (!alive()) co_return;
      }
      lines.go_on();
      s.left = lines.handle();
    }
    s.pace_after(lines.finish());
  }
  if (lines.read_error)
    logging::error(kLogTarget, fmt::format("acp read error: {}", *lines.read_error));
  if (!mark_dead()) co_return;
  co_await handler.on_closed();
}

}  // namespace vorrel::acp_client
