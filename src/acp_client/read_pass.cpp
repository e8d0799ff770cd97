#include "acp_client/read_pass.hpp"

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <utility>

#include <fmt/format.h>

#include "acp_client/log.hpp"
#include "acp_client/text_util.hpp"
#include "core/logging.hpp"
#include "core/redact.hpp"
#include "core/text.hpp"

namespace vorrel::acp_client::reading {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr std::size_t kLinesPerWake = 256;
// The most streamed pieces handed on in one go.
constexpr std::size_t kStagedPieces = 64;

timespec to_timespec(std::chrono::nanoseconds t) {
  timespec out{};
  out.tv_sec = static_cast<time_t>(t.count() / 1'000'000'000);
  out.tv_nsec = static_cast<long>(t.count() % 1'000'000'000);
  return out;
}

// Whether `next` goes on with `last`'s text: one session, one message, one kind.
bool continues(const protocol::StreamChunk& last, const protocol::StreamChunkView& next) {
  return last.thought == next.thought && last.session_id == next.session_id &&
         last.message_id == next.message_id;
}

std::string_view trim_line(std::string_view raw) {
  auto line = core::text::trim(raw);
  if (!line.empty() && (static_cast<unsigned char>(line.front()) >= 0x80 ||
                        static_cast<unsigned char>(line.back()) >= 0x80))
    line = trim_ws(line);
  return line;
}

// A line the tree parse read (streamed pieces are handed on by the reader itself).
std::optional<Outgoing> deliver(std::string_view line,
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

}  // namespace

PipeAside::PipeAside(asio::posix::stream_descriptor& input) : input_(input) {
  fd_ = input_.release();
}

PipeAside::~PipeAside() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t PipeAside::read(char* into, std::size_t room, error_code& ec) const {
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

void PipeAside::put_back() {
  if (fd_ < 0) return;
  input_.assign(std::exchange(fd_, -1));
  input_.non_blocking(true);
}

PaceTimer::PaceTimer(const asio::any_io_executor& on) : timer_(on) {
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd >= 0) timer_.assign(fd);
}

bool PaceTimer::arm(std::chrono::milliseconds every) {
  if (!timer_.is_open()) return false;
  if (every == armed_) return true;
  timespec now{};
  if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
  thread_local PacePhase phase;
  const auto first = next_pace_tick(
      std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec), every, phase);
  itimerspec spec{};
  spec.it_value = to_timespec(first);
  spec.it_interval = to_timespec(every);
  if (::timerfd_settime(timer_.native_handle(), TFD_TIMER_ABSTIME, &spec, nullptr) != 0)
    return false;
  armed_ = every;
  return true;
}

void PaceTimer::disarm() {
  if (armed_.count() == 0) return;
  itimerspec none{};
  (void)::timerfd_settime(timer_.native_handle(), 0, &none, nullptr);
  armed_ = std::chrono::milliseconds::zero();
}

void PaceTimer::cancel() {
  error_code ec;
  timer_.cancel(ec);
}

ReadLines::ReadLines(MessageHandler& handler, std::size_t line_bytes, char* buffer,
                     std::size_t room)
    : handler_(handler),
      line_bytes_(line_bytes),
      buffer_(buffer),
      room_(room),
      lines_(line_bytes) {}

ReadLines::~ReadLines() {
  release();
}

void ReadLines::hold() {
  if (!held_) handler_.hold_events();
  held_ = true;
}

void ReadLines::release() {
  if (held_) handler_.release_events();
  held_ = false;
}

void ReadLines::hand_on() {
  if (staged_.empty()) return;
  handler_.on_chunks(staged_);
  staged_.clear();
}

void ReadLines::begin(std::size_t n) {
  // What the chunk reader may read past a line's end is this read's or cleared here.
  std::memset(buffer_ + n, 0, protocol::kReadPastLine);
  lines_.feed(std::string_view(buffer_, n));
  hold();
  since_wake_ = 0;
  streamed_ = exchanged_ = after_reply_ = false;
  gather_ = handler_.read_pace().count() > 0;
}

void ReadLines::go_on() {
  hold();
}

bool ReadLines::finish() {
  hand_on();
  release();
  return streamed_ && !exchanged_;
}

LinesLeft ReadLines::handle() {
  // The line whose reply was just written is done once the consumer has room.
  if (std::exchange(after_reply_, false) && handler_.backlogged()) {
    release();
    return LinesLeft::Room;
  }
  while (auto item = lines_.next()) {
    if (++since_wake_ == kLinesPerWake) {
      hand_on();
      release();
      hold();
      since_wake_ = 0;
    }
    // A line over the limit is dropped; what it stood for is told from its first bytes, so that
    // neither its request's waiter, nor the agent, nor a tool call waits for it for ever.
    std::optional<protocol::Inbound> stood_in;
    if (item->dropped) {
      logging::warn(kLogTarget, fmt::format("acp line over {} bytes dropped ({} bytes)",
                                            line_bytes_, item->dropped));
      stood_in = protocol::over_long_line(item->head, item->dropped, line_bytes_);
      if (!stood_in) continue;
    }
    auto line = stood_in ? item->head : trim_line(item->line);
    if (line.empty()) continue;
    // A line that lies in the read's buffer (not one joined across reads) is read there.
    const std::size_t room_after =
        item->joined || stood_in
            ? 0
            : room_ - static_cast<std::size_t>(line.data() + line.size() - buffer_);
    // A streamed piece (well-formed UTF-8, as the reader requires) is joined to the one before
    // it or kept to be handed on, its texts copied once. A long run of pieces is handed on in
    // parts, and the consumer's backlog looked at after each.
    if (const auto piece =
            stood_in ? std::nullopt : protocol::read_stream_chunk(line, room_after)) {
      streamed_ = true;
      if (gather_ && !staged_.empty() && continues(staged_.back(), *piece)) {
        staged_.back().text.append(piece->text);
        continue;
      }
      staged_.push_back(piece->owned());
      if (staged_.size() < kStagedPieces) continue;
      hand_on();
    } else {
      // A line parsed whole is well-formed UTF-8 (the parser refuses any other byte), so only
      // the lines it did not read to their end are scanned for the encoding.
      auto decoded = stood_in ? std::expected<protocol::Inbound, std::string>(std::move(*stood_in))
                              : protocol::decode_tree_line(line);
      if (!stood_in && (!decoded || decoded->refusal) && !core::text::is_valid_utf8(line)) {
        read_error = "stream did not contain valid UTF-8";
        return LinesLeft::None;
      }
      if (decoded && !decoded->refusal)
        exchanged_ = exchanged_ || decoded->kind == protocol::Kind::Reply ||
                     decoded->kind == protocol::Kind::Call;
      hand_on();
      if (auto out = deliver(line, decoded, handler_)) {
        release();
        reply = std::move(out);
        after_reply_ = true;
        return LinesLeft::Reply;
      }
    }
    if (handler_.backlogged()) {
      release();
      return LinesLeft::Room;
    }
  }
  return LinesLeft::None;
}

}  // namespace vorrel::acp_client::reading
