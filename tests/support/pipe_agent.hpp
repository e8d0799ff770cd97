#pragma once
// A session agent whose other end is the test: two pipes held by the test, one carrying what the
// agent says to the host, the other every line the host writes, read back.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "acp_client/acp_support.hpp"
#include "acp_client/connection.hpp"
#include "support/eventually.hpp"

namespace vorrel::testing {

struct PipeAgent {
  int to_client = -1;    // the test writes what the agent says
  int from_client = -1;  // the test reads what the client writes
  acp_client::ConnectionPtr conn;
  acp_client::EventReceiver events;
  std::string buffered;

  PipeAgent() {
    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) throw std::runtime_error("pipe");
    to_client = out[1];
    from_client = in[0];
    auto [tx, rx] = acp_client::make_event_channel(acp_client::test::runtime().executor());
    events = std::move(rx);
    conn = std::make_shared<acp_client::AcpConnection>(acp_client::test::runtime().executor(), tx);
    acp_client::attach_writer(*conn, in[1], false);
    acp_client::start_reader(conn, out[0]);
  }
  PipeAgent(const PipeAgent&) = delete;
  PipeAgent& operator=(const PipeAgent&) = delete;
  ~PipeAgent() {
    if (to_client >= 0) ::close(to_client);
    acp_client::test::run(acp_client::kill_agent(conn));
    ::close(from_client);
  }

  void say_raw(std::string_view data) {
    for (std::size_t at = 0; at < data.size();) {
      auto n = ::write(to_client, data.data() + at, data.size() - at);
      if (n <= 0) throw std::runtime_error("write");
      at += static_cast<std::size_t>(n);
    }
  }
  void say(const std::string& line) { say_raw(line + "\n"); }

  // Waits until the client has read everything written so far, so that what is written next
  // arrives in a read of its own.
  bool drained() {
    return eventually([&] {
      int queued = 0;
      return ::ioctl(to_client, FIONREAD, &queued) == 0 && queued == 0;
    });
  }

  // The next line the client wrote, or nothing within the limit.
  std::optional<std::string> heard_line(std::chrono::milliseconds limit = kEventuallyDeadline) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto lf = buffered.find('\n'); lf != std::string::npos) {
        auto line = buffered.substr(0, lf);
        buffered.erase(0, lf + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_client, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      auto n = ::read(from_client, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffered.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The same, read as JSON.
  std::optional<nlohmann::json> heard(std::chrono::milliseconds limit = kEventuallyDeadline) {
    auto line = heard_line(limit);
    if (!line) return std::nullopt;
    return nlohmann::json::parse(*line);
  }
};

}  // namespace vorrel::testing
