#pragma once
// Ordered, thread-safe sending of text frames on one connection: `send` may be called from any
// thread. A frame goes out at once on the calling thread when nothing waits before it and the
// connection takes it whole without blocking; the rest waits in a queue that the connection's
// strand writes out one frame after another. Frames keep their order and are never interleaved.
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

namespace vorrel::platform::detail {

template <class Executor>
class FrameQueue : public std::enable_shared_from_this<FrameQueue<Executor>> {
 public:
  // `write(frame, done)` starts one asynchronous write on the strand without blocking (it is
  // called under the queue's lock) and calls done(ok) there when it finishes, never from within
  // the call itself.
  using Writer = std::function<void(std::string, std::function<void(bool)>)>;
  // `try_write(bytes)` writes what the connection takes now without blocking, on any thread: the
  // count written (0 when it takes nothing now), or nothing when the connection failed.
  using TryWriter = std::function<std::optional<std::size_t>(std::string_view)>;

  FrameQueue(Executor executor, Writer writer, std::size_t max_queued = 4096,
             TryWriter try_write = {})
      : executor_(executor),
        writer_(std::move(writer)),
        try_write_(std::move(try_write)),
        max_(max_queued) {}

  void send(std::string frame) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (!writing_ && try_write_) {
      // Nothing waits and no write is under way: the calling thread writes, without a wake of the
      // strand. The lock is held across the (non-blocking) write, so that no other frame can go
      // between and `close` cannot close the connection under it.
      const auto written = try_write_(frame);
      if (!written) return fail();
      if (*written >= frame.size()) return;
      frame.erase(0, *written);  // the unsent rest goes first, through the strand
      queue_.push_back(std::move(frame));
      writing_ = true;
      boost::asio::post(executor_, [self = this->shared_from_this()] { self->write_next(); });
      return;
    }
    if (queue_.size() >= max_) {  // a reader that does not keep up is dropped
      closed_ = true;
      queue_.clear();
      return;
    }
    queue_.push_back(std::move(frame));
    if (writing_) return;
    writing_ = true;
    boost::asio::post(executor_, [self = this->shared_from_this()] { self->write_next(); });
  }
  // Nothing is written after this returns: no send on the calling thread can still be under way.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  void fail() {
    closed_ = true;
    queue_.clear();
  }

  // On the strand.
  void write_next() {
    // The write starts under the lock (its start never blocks, and its end comes later, through
    // the strand): a `close` cannot return between the check and the write's start.
    std::lock_guard lock(mutex_);
    if (queue_.empty() || closed_) {
      writing_ = false;
      return;
    }
    std::string frame = std::move(queue_.front());
    queue_.pop_front();
    writer_(std::move(frame), [self = this->shared_from_this()](bool ok) {
      if (!ok) {
        std::lock_guard lock(self->mutex_);
        self->fail();
        self->writing_ = false;
        return;
      }
      self->write_next();
    });
  }

  Executor executor_;
  Writer writer_;
  TryWriter try_write_;
  std::size_t max_;
  mutable std::mutex mutex_;
  std::deque<std::string> queue_;
  bool writing_ = false;  // the strand writes: frames queue behind it until the queue has drained
  bool closed_ = false;
};

// The two writes of a frame queue on a stream socket: the asynchronous one on the socket's strand,
// and the one at once from any thread, which touches only the native handle (the kernel's own
// send, safe beside the socket's operations on the strand). The socket is closed by its owner,
// after the queue's `close()`.
template <class Socket>
auto socket_writer(std::shared_ptr<Socket> sock) {
  return [sock](std::string frame, std::function<void(bool)> done) {
    auto buf = std::make_shared<std::string>(std::move(frame));
    boost::asio::async_write(
        *sock, boost::asio::buffer(*buf),
        [buf, done = std::move(done)](boost::system::error_code ec, std::size_t) { done(!ec); });
  };
}
template <class Socket>
auto socket_try_writer(const std::shared_ptr<Socket>& sock) {
  return [fd = sock->native_handle()](std::string_view bytes) -> std::optional<std::size_t> {
    for (;;) {
      const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
      return std::nullopt;
    }
  };
}

template <class Socket, class Strand>
std::shared_ptr<FrameQueue<Strand>> socket_frame_queue(std::shared_ptr<Socket> sock, Strand strand,
                                                       std::size_t max_queued = 4096) {
  auto try_write = socket_try_writer(sock);
  return std::make_shared<FrameQueue<Strand>>(strand, socket_writer(std::move(sock)), max_queued,
                                              std::move(try_write));
}

}  // namespace vorrel::platform::detail
