#pragma once
// The parts of the agent's reader that never wait: the lines of one read handled in order, the
// pipe taken out of the poll while a stream is paced, and the pace's timer. The reader's
// coroutine (transport.cpp) does the waiting between them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "acp_client/protocol/message.hpp"
#include "acp_client/transport.hpp"
#include "core/line_splitter.hpp"

namespace vorrel::acp_client::reading {

// The agent's output out of the reactor while its stream is paced (it is read directly then),
// put back (still non-blocking) when the reader has to wait for output; closed if the reader
// ends while it is out.
class PipeAside {
 public:
  explicit PipeAside(boost::asio::posix::stream_descriptor& input);
  ~PipeAside();
  PipeAside(const PipeAside&) = delete;
  PipeAside& operator=(const PipeAside&) = delete;
  std::size_t read(char* into, std::size_t room, boost::system::error_code& ec) const;
  void put_back();

 private:
  boost::asio::posix::stream_descriptor& input_;
  int fd_ = -1;
};

// The pace of a paced stream's reads: a periodic timer armed once when the pacing starts and
// disarmed when it ends, so that each window costs one wake and one read of the timer, not a
// timer set and reset per window. Its ticks keep to the phase of the thread's other paced
// streams (`next_pace_tick`): the streams of one lane expire together and cost one wake-up.
class PaceTimer {
 public:
  explicit PaceTimer(const boost::asio::any_io_executor& on);
  // False when there is no timer (the reads are then not paced).
  bool arm(std::chrono::milliseconds every);
  void disarm();
  // One read of the timer, completed to `handler` as (error, bytes). Read again until it gives
  // the tick count's bytes; an error when cancelled. A tick that passed while the reader was busy
  // ends it at once. The wait is a read of the timer: a wait for readiness alone would change the
  // timer's entry in the poll every time (one more system call per window), where a read that
  // finds no tick yet leaves the entry as it is and is finished by the poll's next wake.
  template <class Handler>
  void read_tick(Handler&& handler) {
    timer_.async_read_some(boost::asio::buffer(&ticks_, sizeof ticks_),
                           std::forward<Handler>(handler));
  }
  static constexpr std::size_t kTickBytes = sizeof(std::uint64_t);
  void cancel();

 private:
  boost::asio::posix::stream_descriptor timer_;
  std::chrono::milliseconds armed_{0};
  std::uint64_t ticks_ = 0;
};

// Why the lines of a read stopped before their end: a reply the handler wants written
// (`ReadLines::reply`), or a consumer too far behind to take more. The events are released then.
enum class LinesLeft { None, Reply, Room };

// The lines of one read after another, handled in arrival order without waiting. The streamed
// pieces of a read are handed on together, in order, before any other message of the read and
// before its events are released: one send for a run of pieces instead of one per line. While the
// consumer takes the pieces of a read that continue each other as one (it tells each read's text
// once), they are joined as they come: one event instead of one per line. The events of a read
// reach the consumer together, a few hundred lines at most, and always before the reader waits
// for anything.
class ReadLines {
 public:
  // `buffer` holds `room` bytes, what a read fills and the margin the chunk reader reads past a
  // line's end.
  ReadLines(MessageHandler& handler, std::size_t line_bytes, char* buffer, std::size_t room);
  ~ReadLines();
  ReadLines(const ReadLines&) = delete;
  ReadLines& operator=(const ReadLines&) = delete;

  // A read of `n` bytes at the buffer's start, its events held.
  void begin(std::size_t n);
  // Handles the read's lines until none is left, or until one needs a wait (see `LinesLeft`).
  LinesLeft handle();
  // After the wait `handle` stopped for, the events held again.
  void go_on();
  // The read's end: its streamed pieces handed on and its events released. True when the read
  // brought streamed text and no reply or call.
  bool finish();

  std::optional<std::string> read_error;  // the link cannot go on
  std::optional<Outgoing> reply;          // to write, when `handle` said so

 private:
  void hold();
  void release();
  void hand_on();

  MessageHandler& handler_;
  const std::size_t line_bytes_;
  char* const buffer_;
  const std::size_t room_;
  core::LineSplitter lines_;
  // A read's streamed pieces waiting to be handed on (the room is kept from read to read).
  std::vector<protocol::StreamChunk> staged_;
  std::size_t since_wake_ = 0;
  bool held_ = false, gather_ = false, streamed_ = false, exchanged_ = false;
  bool after_reply_ = false;
};

}  // namespace vorrel::acp_client::reading
