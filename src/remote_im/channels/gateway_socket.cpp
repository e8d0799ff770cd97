/*
 * Lets a connector thread use an asynchronous WebSocket through blocking calls. `open` starts an
 * event loop on its own thread, connects there and then spawns `read_loop`, which queues messages
 * and one last end or error event under a mutex for `next` to take. Writes and the close are
 * spawned onto the same loop. `drive_socket` stays on the caller's thread and alternates between
 * the stop check, the tick handler and the queue. `HeartbeatTimer` has no thread of its own and
 * fires when polled.
 */
#include "remote_im/channels/gateway_socket.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "remote_im/channels/runtime.hpp"

namespace vorrel::remote_im::channels {

namespace asio = boost::asio;
using core::net::WsClient;

struct GatewaySocket::Impl {
  asio::io_context io;
  // Keeps `io.run` from returning while the loop has nothing to do; the destructor drops it so
  // that the thread can end.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::thread loop;
  std::unique_ptr<WsClient> ws;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<SocketEvent> events;
  // True until `open` starts `read_loop`, so destroying an Impl whose connect failed doesn't wait
  // for a reader that never ran.
  bool reader_done = true;

  Impl() : guard(asio::make_work_guard(io)) {
    loop = std::thread([this] {
      core::set_current_thread_name("im-gateway-socket");
      io.run();
    });
  }

  ~Impl() {
    // The order matters: the abort is there to end a pending read, the wait lets `read_loop`
    // finish using this object, and only then may the loop run out of work and be joined.
    // Destroying a thread that is still joinable would terminate the process.
    if (ws) asio::post(io, [this] { ws->abort(); });
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return reader_done; });
    }
    guard.reset();
    loop.join();
  }

  void push(SocketEvent event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
    changed.notify_all();
  }

  asio::awaitable<void> read_loop() {
    while (true) {
      auto message = co_await ws->read();
      // A read yields an error, an empty optional at the end of the stream, or a message. The
      // first two are queued as the last event, behind messages that arrived earlier, so `next`
      // still hands those out first.
      if (!message) {
        push({SocketEvent::Kind::Error, message.error()});
        break;
      }
      if (!*message) {
        push({SocketEvent::Kind::Ended, {}});
        break;
      }
      push({(*message)->binary ? SocketEvent::Kind::Binary : SocketEvent::Kind::Text,
            std::move((*message)->data)});
    }
    std::lock_guard lock(mutex);
    // Set under the lock, so the destructor can't miss the change between testing the flag and
    // going to sleep.
    reader_done = true;
    changed.notify_all();
  }
};

GatewaySocket::GatewaySocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GatewaySocket::~GatewaySocket() = default;

std::expected<std::unique_ptr<GatewaySocket>, std::string> GatewaySocket::open(
    const std::string& url, core::net::WsConnectOptions options,
    const std::function<bool()>& stopped) {
  auto impl = std::make_unique<Impl>();
  using Result = std::expected<std::unique_ptr<WsClient>, std::string>;
  std::promise<Result> promise;
  auto future = promise.get_future();
  asio::cancellation_signal cancel;
  asio::co_spawn(impl->io, WsClient::connect(impl->io.get_executor(), url, std::move(options)),
                 asio::bind_cancellation_slot(
                     cancel.slot(), [&promise](std::exception_ptr error, Result result) {
                       if (error) result = std::unexpected(std::string("connect failed"));
                       promise.set_value(std::move(result));
                     }));
  bool cancelled = false;
  // The completion handler refers to the promise on this stack, so the loop waits for the result
  // even after asking for cancellation, instead of returning at once.
  while (future.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (!cancelled && stopped && stopped()) {
      cancelled = true;
      asio::post(impl->io, [&cancel] { cancel.emit(asio::cancellation_type::terminal); });
    }
  }
  auto connected = future.get();
  if (!connected) return std::unexpected(cancelled ? std::string("stopped") : connected.error());
  impl->ws = std::move(*connected);
  // The connect can succeed although a stop was already asked for; the stop wins, and dropping
  // `impl` aborts the new socket.
  if (cancelled) return std::unexpected(std::string("stopped"));
  // Must precede the spawn: set afterwards, it could overwrite the `true` of a reader that had
  // already finished, and the destructor would wait for ever.
  impl->reader_done = false;
  asio::co_spawn(impl->io, impl->read_loop(), asio::detached);
  return std::unique_ptr<GatewaySocket>(new GatewaySocket(std::move(impl)));
}

SocketEvent GatewaySocket::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(impl_->mutex);
  // The predicate is needed because `changed` is also notified when the reader finishes, with no
  // new event. A default event is Idle, which is also what later calls give once the final event
  // has been taken.
  if (!impl_->changed.wait_for(lock, wait, [&] { return !impl_->events.empty(); })) return {};
  auto event = std::move(impl_->events.front());
  impl_->events.pop_front();
  return event;
}

std::expected<void, std::string> GatewaySocket::send_text(std::string text) {
  return send(std::move(text), false);
}

std::expected<void, std::string> GatewaySocket::send_binary(std::string bytes) {
  return send(std::move(bytes), true);
}

std::expected<void, std::string> GatewaySocket::send(std::string data, bool binary) {
  std::promise<std::expected<void, std::string>> promise;
  auto future = promise.get_future();
  // Blocks until the loop thread has completed the write, so calling it on that thread would
  // deadlock. The handlers of `drive_socket` run on the caller's thread and can send from there.
  asio::co_spawn(
      impl_->io,
      binary ? impl_->ws->write_binary(std::move(data)) : impl_->ws->write_text(std::move(data)),
      [&promise](std::exception_ptr error, std::expected<void, std::string> result) {
        if (error) result = std::unexpected(std::string("send failed"));
        promise.set_value(std::move(result));
      });
  return future.get();
}

void GatewaySocket::close() {
  // Shared with the completion handler because the wait below may give up after 2 s, while the
  // handler still sets the promise later.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  asio::co_spawn(impl_->io, impl_->ws->close(), [done](std::exception_ptr) { done->set_value(); });
  future.wait_for(std::chrono::seconds(2));
  asio::post(impl_->io, [ws = impl_->ws.get()] { ws->abort(); });
}

HeartbeatTimer::HeartbeatTimer(std::chrono::nanoseconds period, Late late)
    : period_(period), late_(late), due_(core::clock().steady_now()) {}

void HeartbeatTimer::arm(std::chrono::nanoseconds period) {
  period_ = period;
  due_ = core::clock().steady_now();
}

bool HeartbeatTimer::take() {
  const auto now = core::clock().steady_now();
  if (now < due_) return false;
  // With a 10 s period, due at 0 and first polled at 25 s, Delay fires once and is next due at 35
  // s. CatchUp moves the due time to 10, 20 and 30 s, so it fires on three polls in a row before
  // `take` returns false.
  due_ = late_ == Late::Delay ? now + period_ : due_ + period_;
  return true;
}

std::expected<void, std::string> drive_socket(GatewaySocket& socket,
                                              const std::function<bool()>& stopped,
                                              const SocketHandlers& handlers) {
  while (true) {
    if (stopped()) {
      socket.close();
      return {};
    }
    if (handlers.on_tick)
      if (auto verdict = handlers.on_tick()) return *verdict;
    // The short wait bounds how long a quiet connection can hold off the next stop check and tick.
    // A waiting message returns sooner, so the tick also runs between messages of a busy
    // connection.
    auto event = socket.next(std::chrono::milliseconds(50));
    switch (event.kind) {
      case SocketEvent::Kind::Idle:
      case SocketEvent::Kind::Binary:
        break;
      case SocketEvent::Kind::Ended:
        return {};
      case SocketEvent::Kind::Error:
        return std::unexpected(event.data);
      case SocketEvent::Kind::Text:
        if (handlers.on_text)
          if (auto verdict = handlers.on_text(event.data)) return *verdict;
        break;
    }
  }
}

core::net::WsConnectOptions gateway_ws_options() {
  core::net::WsConnectOptions options;
  options.handshake_timeout = kGatewayHandshake;
  options.max_message_bytes = kGatewayMessageLimit;
  if (auto ca = core::text::env_utf8("VORREL_REMOTE_IM_CA_FILE"); ca && !ca->empty())
    options.extra_ca_file = *ca;
  return options;
}

void gateway_reconnect_loop(const ConnectorRun& run, std::string_view target,
                            std::string_view prefix,
                            const std::function<std::expected<void, std::string>()>& connect_once) {
  // A failure logged here and handed on as an ended connection: the loop then makes the stop
  // check and waits its delay, as it does after a failure.
  reconnect_loop(run, target, prefix, [&]() -> std::expected<void, std::string> {
    // A connection cut short by the stop (an aborted request or handshake) is no failure.
    if (auto ended = connect_once(); !ended && !stop_requested(run))
      log_error(target, run, std::string(prefix) + ended.error());
    return {};
  });
}

std::optional<std::string> exact_secret(const std::map<std::string, std::string>& secrets,
                                        std::initializer_list<std::string_view> keys) {
  for (auto key : keys)
    if (auto found = secrets.find(std::string(key)); found != secrets.end()) return found->second;
  return std::nullopt;
}

std::string status_words(const core::http::Response& response) {
  if (response.reason.empty()) return std::to_string(response.status) + " <unknown status code>";
  return response.status_text();
}

}  // namespace vorrel::remote_im::channels
