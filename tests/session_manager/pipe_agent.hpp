#pragma once
// A session agent whose other end is the test: every line the host writes is read back.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "acp_client/acp_support.hpp"
#include "acp_client/connection.hpp"

namespace vorrel::session_manager::testing_support {

using acp_client::test::run;
using acp_client::test::runtime;
using nlohmann::json;

// The agent end of a connection: the test reads every line the host writes.
struct PipeAgent {
  int from_client = -1;
  int to_client = -1;
  acp_client::ConnectionPtr conn;
  acp_client::EventReceiver events;
  std::string buffered;

  PipeAgent() {
    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) throw std::runtime_error("pipe");
    to_client = out[1];
    from_client = in[0];
    auto [tx, rx] = acp_client::make_event_channel(runtime().executor());
    events = std::move(rx);
    conn = std::make_shared<acp_client::AcpConnection>(runtime().executor(), tx);
    acp_client::attach_writer(*conn, in[1], false);
    acp_client::start_reader(conn, out[0]);
  }
  ~PipeAgent() {
    ::close(to_client);
    run(acp_client::kill_agent(conn));
    ::close(from_client);
  }
  std::optional<json> heard(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto lf = buffered.find('\n'); lf != std::string::npos) {
        auto line = buffered.substr(0, lf);
        buffered.erase(0, lf + 1);
        return json::parse(line);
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
};

}  // namespace vorrel::session_manager::testing_support
