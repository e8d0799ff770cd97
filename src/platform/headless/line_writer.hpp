#pragma once
// Ordered, thread-safe sending of text frames on one connection: `send` may be called from any
// thread; the frames go out one after another on the connection's strand.
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace vorrel::platform::detail {

template <class Executor>
class FrameQueue : public std::enable_shared_from_this<FrameQueue<Executor>> {
 public:
  // `write(frame, done)` starts one asynchronous write and calls done(ok) when it finishes.
  using Writer = std::function<void(const std::string&, std::function<void(bool)>)>;
  FrameQueue(Executor executor, Writer writer, std::size_t max_queued = 4096)
      : executor_(executor), writer_(std::move(writer)), max_(max_queued) {}

  void send(std::string frame) {
    boost::asio::post(executor_, [self = this->shared_from_this(), f = std::move(frame)]() mutable {
      if (self->closed_) return;
      if (self->queue_.size() >= self->max_) {  // a reader that does not keep up is dropped
        self->closed_ = true;
        return;
      }
      self->queue_.push_back(std::move(f));
      if (self->queue_.size() == 1) self->write_next();
    });
  }
  void close() {
    boost::asio::post(executor_, [self = this->shared_from_this()] { self->closed_ = true; });
  }
  bool closed() const { return closed_; }

 private:
  void write_next() {
    if (queue_.empty() || closed_) return;
    writer_(queue_.front(), [self = this->shared_from_this()](bool ok) {
      if (!ok) {
        self->closed_ = true;
        self->queue_.clear();
        return;
      }
      self->queue_.pop_front();
      self->write_next();
    });
  }

  Executor executor_;
  Writer writer_;
  std::size_t max_;
  std::deque<std::string> queue_;
  bool closed_ = false;
};

}  // namespace vorrel::platform::detail
