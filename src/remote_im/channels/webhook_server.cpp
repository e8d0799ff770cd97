#include "remote_im/channels/webhook_server.hpp"

#include <memory>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/clock.hpp"
#include "remote_im/channels/runtime.hpp"

namespace vorrel::remote_im::channels::webhook {
namespace {

namespace asio = boost::asio;
constexpr unsigned kHandlerThreads = 2;
constexpr std::chrono::milliseconds kStopGrace{500};
constexpr std::chrono::milliseconds kStopCheck{100};

// The system's words of a bind failure ("{address}:{port}: {words}" from the server).
std::string bind_words(std::string_view error, const Listen& listen) {
  const auto prefix = fmt::format("{}:{}: ", listen.address, listen.port);
  if (error.starts_with(prefix)) error.remove_prefix(prefix.size());
  return std::string(error);
}

}  // namespace

core::net::HttpResponse plain(int status, std::string body) {
  return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

std::expected<void, std::string> serve(const ConnectorRun& run, const Listen& listen,
                                       Handler handler) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  asio::thread_pool handlers(kHandlerThreads);
  core::net::ServerOptions options;
  options.max_body = kMaxBody;
  options.idle = kIdle;
  options.max_connections = kMaxConnections;
  auto on_request = [&handlers, handler = std::move(handler),
                     run](const core::net::HttpRequest& request) -> core::net::Outcome {
    return core::net::Deferred{
        [&handlers, &handler, run, request](std::shared_ptr<core::net::Responder> responder) {
          asio::post(handlers, [&handler, run, request, responder] {
            auto answer = handler(request);
            for (auto& message : answer.messages) (void)deliver(run, std::move(message));
            responder->respond(std::move(answer.response));
          });
        }};
  };
  auto server = core::net::Server::listen(io, listen.address, listen.port, on_request, options);
  if (!server) {
    handlers.join();
    return std::unexpected(bind_words(server.error(), listen));
  }
  if (listen.on_listening) listen.on_listening((*server)->port());
  while (!run.shutdown->fired()) io.run_for(kStopCheck);
  (*server)->stop();
  // Requests being handled are answered; what is still open after a short grace is cut.
  handlers.join();
  guard.reset();
  io.run_for(kStopGrace);
  return {};
}

SeenIds::SeenIds(std::chrono::seconds window, std::size_t capacity)
    : window_(window), capacity_(capacity) {}

bool SeenIds::first_time(const std::string& id) {
  if (id.empty()) return true;
  const auto now = core::clock().steady_now();
  const std::lock_guard lock(mutex_);
  while (!order_.empty() && now - order_.front().first > window_) {
    ids_.erase(order_.front().second);
    order_.pop_front();
  }
  if (ids_.contains(id)) return false;
  if (order_.size() >= capacity_) {
    ids_.erase(order_.front().second);
    order_.pop_front();
  }
  ids_.insert(id);
  order_.emplace_back(now, id);
  return true;
}

}  // namespace vorrel::remote_im::channels::webhook
