// The control peers' frame queue over a real socket pair: frames from several threads at once
// arrive whole and in each thread's order while the socket takes only part of them, a reader that
// never reads is dropped without blocking the senders, and nothing is written after `close`.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>

#include "platform/headless/line_writer.hpp"
#include "support/eventually.hpp"

namespace vorrel::frame_queue_test {
namespace {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;
using Strand = asio::strand<asio::io_context::executor_type>;
using platform::detail::socket_frame_queue;
using testing::eventually;

// The writing end of a socket pair on a strand of a pool of two threads, with small buffers, and
// the raw reading end.
class FrameQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const int small = 4096;
    for (int fd : fds) {
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    reader_ = fds[1];
    strand_ = std::make_unique<Strand>(asio::make_strand(io_));
    sock_ = std::make_shared<local::socket>(*strand_, local(), fds[0]);
    for (int i = 0; i < 2; ++i) pool_.emplace_back([this] { io_.run(); });
  }
  void TearDown() override {
    close_writer();
    work_.reset();
    for (auto& t : pool_) t.join();
    if (reader_ >= 0) ::close(reader_);
  }
  auto make_queue(std::size_t max_queued) {
    return socket_frame_queue(sock_, *strand_, max_queued);
  }
  // Closes the writing socket on its strand, as its owner does, so that the reader sees its end.
  void close_writer() {
    if (!sock_) return;
    std::atomic<bool> done = false;
    asio::post(*strand_, [this, &done] {
      boost::system::error_code ignored;
      sock_->close(ignored);
      done = true;
    });
    ASSERT_TRUE(eventually([&] { return done.load(); }));
    sock_.reset();
  }
  // What the reader gets until `n` bytes came, the writer's end, or nothing more came for a
  // minute.
  std::string read_up_to(std::size_t n) {
    std::string all;
    char buf[8192];
    while (all.size() < n) {
      pollfd p{reader_, POLLIN, 0};
      if (::poll(&p, 1, 60'000) <= 0) break;
      const auto got = ::read(reader_, buf, std::min(sizeof buf, n - all.size()));
      if (got <= 0) break;
      all.append(buf, static_cast<std::size_t>(got));
    }
    return all;
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::vector<std::thread> pool_;
  std::unique_ptr<Strand> strand_;
  std::shared_ptr<local::socket> sock_;
  int reader_ = -1;
};

// "<thread> <seq> <size> <filler>\n" of varying sizes, some larger than the socket's buffers.
std::string frame(int thread, int seq) {
  const std::size_t filler = 50 + static_cast<std::size_t>((thread * 7919 + seq * 104729) % 6000);
  return fmt::format("{} {} {} {}\n", thread, seq, filler,
                     std::string(filler, static_cast<char>('a' + (thread + seq) % 26)));
}

TEST_F(FrameQueueTest, FramesFromManyThreadsArriveWholeAndInEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kFrames = 400;
  auto out = make_queue(kThreads * kFrames);
  std::atomic<int> sent = 0;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < kFrames; ++i) {
        out->send(frame(t, i));
        ++sent;
      }
    });
  // Slow at first: nothing is read until a quarter of the frames are sent, so the socket fills,
  // sends go partial and frames queue; then the reader keeps up while the senders go on.
  ASSERT_TRUE(eventually([&] { return sent.load() >= kThreads * kFrames / 4; }));
  std::size_t expected = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kFrames; ++i) expected += frame(t, i).size();
  std::string all;
  std::thread reader([&] { all = read_up_to(expected); });
  for (auto& s : senders) s.join();
  reader.join();
  EXPECT_FALSE(out->closed());
  ASSERT_EQ(all.size(), expected) << "frames lost";

  std::map<int, int> next;
  std::size_t pos = 0;
  int lines = 0;
  while (pos < all.size()) {
    const auto nl = all.find('\n', pos);
    ASSERT_NE(nl, std::string::npos) << "a torn frame at the end";
    const std::string line = all.substr(pos, nl + 1 - pos);
    pos = nl + 1;
    int t = -1, seq = -1;
    std::size_t filler = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %zu", &t, &seq, &filler), 3) << line.substr(0, 80);
    ASSERT_EQ(line, frame(t, seq)) << "frame " << t << "/" << seq << " not whole";
    ASSERT_EQ(seq, next[t]) << "thread " << t << "'s frames out of order";
    next[t] = seq + 1;
    ++lines;
  }
  EXPECT_EQ(lines, kThreads * kFrames);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kFrames) << "thread " << t;
}

TEST_F(FrameQueueTest, AReaderThatNeverReadsIsDroppedWithoutBlockingTheSenders) {
  constexpr std::size_t kMax = 8;
  auto out = make_queue(kMax);
  const std::string one = std::string(999, 'x') + "\n";
  std::atomic<int> sends_until_dropped = -1;
  std::atomic<bool> done = false;
  std::thread sender([&] {
    for (int i = 0; i < 2000; ++i) {
      out->send(one);
      if (sends_until_dropped < 0 && out->closed()) sends_until_dropped = i + 1;
    }
    done = true;
  });
  ASSERT_TRUE(eventually([&] { return done.load(); })) << "a sender blocked";
  sender.join();
  EXPECT_TRUE(out->closed());
  // Dropped once the queue held its limit: not before, and not long after (only what the
  // socket's small buffers and the write under way took goes before the queue).
  EXPECT_GT(sends_until_dropped.load(), static_cast<int>(kMax));
  EXPECT_LE(sends_until_dropped.load(), static_cast<int>(kMax) + 64);
}

TEST_F(FrameQueueTest, NoQueuedFrameIsWrittenAfterClose) {
  // The socket's own writes, counted: a write started after `close` returned is a fault.
  std::atomic<bool> close_returned = false;
  std::atomic<int> writes_after_close = 0;
  std::atomic<int> in_flight = 0;
  auto write = platform::detail::socket_writer(sock_);
  auto try_write = platform::detail::socket_try_writer(sock_);
  auto out = std::make_shared<platform::detail::FrameQueue<Strand>>(
      *strand_,
      [&, write](std::string frame, std::function<void(bool)> done) {
        if (close_returned) ++writes_after_close;
        ++in_flight;
        write(std::move(frame), [&, done](bool ok) {
          done(ok);
          --in_flight;
        });
      },
      4096,
      [&, try_write](std::string_view bytes) {
        if (close_returned) ++writes_after_close;
        return try_write(bytes);
      });
  // Frames wait in the queue behind a full socket; then the queue is closed and the reader
  // drains the socket until the write under way has finished.
  const std::string queued = std::string(999, 'q') + "\n";
  for (int i = 0; i < 200; ++i) out->send(queued);
  out->close();
  close_returned = true;
  out->send("after close\n");
  std::string rest;
  std::thread reader([&] { rest = read_up_to(static_cast<std::size_t>(-1)); });
  ASSERT_TRUE(eventually([&] { return in_flight.load() == 0; }));
  close_writer();
  reader.join();
  EXPECT_EQ(writes_after_close.load(), 0);
  EXPECT_EQ(rest.find("after close"), std::string::npos);
  EXPECT_LT(rest.size(), 200 * queued.size());
}

TEST_F(FrameQueueTest, ASendAfterCloseOnAnIdleQueueWritesNothing) {
  auto out = make_queue(4096);
  out->send("one\n");
  ASSERT_EQ(read_up_to(4), "one\n");
  out->close();
  out->send("two\n");
  close_writer();
  EXPECT_EQ(read_up_to(static_cast<std::size_t>(-1)), "");
}

}  // namespace
}  // namespace vorrel::frame_queue_test
