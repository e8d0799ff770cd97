#pragma once
// Checks of an agent reachable over TCP at an address the user typed: whether a connection can
// be made (and how long it took), and whether the peer answers an `initialize` request. Nothing
// survives a call; every socket is closed before the operation returns.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/results/session.hpp"

namespace vorrel::acp_client {

inline constexpr std::uint64_t PROBE_CONNECT_TIMEOUT_SECS = 2;
inline constexpr std::uint64_t TEST_CONNECT_TIMEOUT_SECS = 5;
inline constexpr std::uint64_t TEST_RESPONSE_TIMEOUT_SECS = 20;
inline constexpr std::size_t PROBE_READ_BUFFER_BYTES = 8192;

// The request line `test_connection` writes (a line feed follows it).
inline constexpr std::string_view PROBE_INITIALIZE_REQUEST =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1,)"
    R"("clientInfo":{"name":"vorrel-app-probe","version":"0"},"capabilities":{}}})";

struct ProbeAddress {
  std::string host;  // an IPv6 address without its brackets
  std::uint16_t port = 0;
};

// "host:port", "[v6]:port", optionally behind one ws/wss/tcp/http/https scheme and a user part.
// Errors: "empty address", "not a host:port address", "empty host", "missing port",
// "invalid host", "invalid port".
std::expected<ProbeAddress, std::string> parse_probe_address(std::string_view text);

using ServerProbeResult = core::records::AcpServerProbe;
using TestConnectionResult = core::records::AcpTestConnection;

// `addr` is the user's text; the caller has refused a blank one. Every failure is in the result.
boost::asio::awaitable<ServerProbeResult> server_probe(std::string addr);

// Tests shorten the wait for the first response line; the failure text keeps naming the
// standard 20 s.
struct TestConnectionOptions {
  std::chrono::milliseconds response_timeout{std::chrono::seconds(TEST_RESPONSE_TIMEOUT_SECS)};
};
boost::asio::awaitable<TestConnectionResult> test_connection(std::string addr,
                                                             TestConnectionOptions options = {});

// Keeps the trimmed text as the last agent version an agent reported; a blank one changes nothing.
void remember_agent_version(std::string_view version);

}  // namespace vorrel::acp_client
