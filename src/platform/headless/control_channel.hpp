#pragma once
// The headless shell's control channel: one JSON request a line on a 0600 local socket (invoke,
// inject, query), answered on the same line, with the events written between. It keeps its
// connections under a lock of its own; what the requests reach comes in when it is made.
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>

#include "core/net/local_listener.hpp"
#include "platform/headless/line_writer.hpp"
#include "platform/shell.hpp"

namespace vorrel::platform::headless_shell {

class ControlChannel {
 public:
  using Answer = std::expected<Json, std::string>;
  struct Uses {
    boost::asio::io_context& io;
    // A command from the channel, as the page of window `label` would send it.
    std::function<void(const std::string& label, std::string command, Json args, Reply reply)>
        invoke;
    // Gets a job to the main thread, where injections and queries are answered.
    std::function<Status(std::function<void()>)> run_on_main;
    // {"inject": ...} and {"query": ...}, on the main thread.
    std::function<Answer(const Json& req)> inject;
    std::function<Answer(const Json& req)> query;
  };

  // Binds the socket at `path`; connections made before `accept` wait in the listen queue.
  static std::expected<std::unique_ptr<ControlChannel>, std::string> bind(
      const std::filesystem::path& path, Uses uses);

  // Stops accepting and removes the socket.
  ~ControlChannel();
  ControlChannel(const ControlChannel&) = delete;
  ControlChannel& operator=(const ControlChannel&) = delete;

  // Hands each connection to its own session, from now on.
  void accept();
  // An event to every connection, with its target window when it has one.
  void deliver_event(const std::optional<std::string>& target, std::string_view name,
                     std::string_view body);

 private:
  using local = boost::asio::local::stream_protocol;
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  using Out = std::shared_ptr<detail::FrameQueue<Strand>>;

  ControlChannel(std::unique_ptr<core::net::LocalListener> listener, Uses uses);

  // Reads and drops the rest of an over-long line; what follows its newline stays in `buffer`.
  static boost::asio::awaitable<bool> skip_to_line_end(local::socket& sock, std::string& buffer);
  boost::asio::awaitable<void> session(local::socket raw);
  void handle_line(const std::string& line, const Out& out);

  Uses uses_;
  std::unique_ptr<core::net::LocalListener> listener_;

  std::mutex mutex_;
  std::list<Out> peers_;
};

}  // namespace vorrel::platform::headless_shell
