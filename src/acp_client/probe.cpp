/*
 * Parses a typed address, connects to it under a time limit and, for the fuller test, exchanges
 * one request line for one response line. Both public checks go through parse_probe_address and
 * connect_within; test_connection then writes the request, takes a line from read_first_line and
 * judges it in answer_from_line. Connect and read outcomes travel as variants, so a timeout, a
 * failure and an end of stream each get their own error text. The socket belongs to the check's
 * coroutine, and the helpers only borrow it.
 */
#include "acp_client/probe.hpp"
#include "acp_client/awaitable.hpp"

#include <array>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "acp_client/handshake.hpp"
#include "acp_client/protocol/message.hpp"
#include "acp_client/text_util.hpp"
#include "acp_client/transport.hpp"
#include "core/text.hpp"

namespace vorrel::acp_client {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// Makes an await hand back its error code as a tuple element instead of throwing, which lets each
// step below turn a failure into text.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         core::text::iequals_ascii(text.substr(0, prefix.size()), prefix);
}

bool is_host_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

bool is_ipv6_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':';
}

// Passes a host name, an IPv4 address or an IPv6 address (without a zone). Any white space,
// slash, query or fragment mark, and any non-ASCII byte, lies outside both character sets.
bool valid_probe_host(std::string_view host) {
  // Two flags are needed because the whole text must fit one set: "fe80::1" leaves the name set at
  // ':' but fits the IPv6 set, while "a:z" leaves both and is refused. An empty host would pass,
  // so the caller rules it out first.
  bool outside_name = false;
  bool outside_ipv6 = false;
  for (char c : host) {
    outside_name = outside_name || !is_host_name_char(c);
    outside_ipv6 = outside_ipv6 || !is_ipv6_char(c);
  }
  return !(outside_name && outside_ipv6);
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // Five digits at most keep the value at 99999 or below, so the sum cannot overflow; "65536" then
  // fails the range check, while "00080" gives 80.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  auto elapsed = std::chrono::steady_clock::now() - start;
  // A negative count cast to unsigned would turn into a huge latency.
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

struct Connected {};
struct ConnectFailed {
  std::string error;
};
struct ConnectTimedOut {};
using ConnectOutcome = std::variant<Connected, ConnectFailed, ConnectTimedOut>;

// Resolves the address and tries each resolved endpoint in turn, all within `limit`.
asio::awaitable<ConnectOutcome> connect_within(tcp::socket& socket, const ProbeAddress& address,
                                               std::chrono::steady_clock::duration limit) {
  auto executor = socket.get_executor();
  tcp::resolver resolver(executor);
  // One timer covers the name lookup and all connection attempts together, so a slow lookup leaves
  // less time for connecting.
  asio::steady_timer timer(executor, limit);
  // Yields no value on success and the error text on failure. Capturing by reference holds because
  // this frame awaits the attempt and keeps the resolver alive meanwhile.
  auto attempt = [&]() -> asio::awaitable<std::optional<std::string>> {
    auto [rec, endpoints] = co_await resolver.async_resolve(
        address.host, std::to_string(address.port), tcp::resolver::numeric_service, kAsTuple);
    if (rec) co_return rec.message();
    if (endpoints.empty()) co_return std::string("could not resolve to any address");
    auto [cec, endpoint] = co_await asio::async_connect(socket, endpoints, kAsTuple);
    (void)endpoint;
    if (cec) co_return cec.message();
    co_return std::nullopt;
  };
  auto outcome = co_await race(attempt(), timer.async_wait(kAsTuple));
  if (outcome.index() == 1) co_return ConnectTimedOut{};
  if (auto& error = std::get<0>(outcome)) co_return ConnectFailed{std::move(*error)};
  co_return Connected{};
}

// Shuts the write half down and closes the socket however the exchange ended.
struct SocketCloser {
  // Borrowed, so a closer has to be declared after its socket: locals are destroyed in reverse
  // order, and the destructor still uses the socket.
  tcp::socket& socket;
  ~SocketCloser() {
    // The error-code overloads keep the destructor from throwing, for instance when it shuts down
    // a socket that never connected.
    boost::system::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
  }
};

struct LineRead {
  std::string line;
};
struct ReadEof {};
struct ReadFailed {
  std::string error;
};
struct ReadTimedOut {};
using ReadOutcome = std::variant<LineRead, ReadEof, ReadFailed, ReadTimedOut>;

// Collects bytes up to and including the first line feed; what follows it in the same chunk is
// dropped. The limit covers the whole line, not each read, so a peer that trickles bytes does not
// extend it.
asio::awaitable<ReadOutcome> read_first_line(tcp::socket& socket, std::chrono::milliseconds limit) {
  asio::steady_timer timer(socket.get_executor(), limit);
  // Wrapped, so that `||` does not merge the outcome's alternatives into its own variant.
  struct Finished {
    ReadOutcome outcome;
  };
  auto reader = [&]() -> asio::awaitable<Finished> {
    std::array<char, PROBE_READ_BUFFER_BYTES> buffer;
    std::string line;
    for (;;) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer), kAsTuple);
      std::string_view chunk(buffer.data(), n);
      if (auto lf = chunk.find('\n'); lf != std::string_view::npos) {
        line.append(chunk.substr(0, lf + 1));
        break;
      }
      line.append(chunk);
      // Reached only for chunks without a line feed, so the text held stays within kMaxLineBytes
      // plus one read buffer.
      if (line.size() > kMaxLineBytes)
        co_return Finished{
            ReadFailed{fmt::format("response line longer than {} bytes", kMaxLineBytes)}};
      // A peer that closes without sending a line feed still has its partial text taken as the
      // line; only a close with nothing received counts as end of stream.
      if (ec == asio::error::eof) {
        if (line.empty()) co_return Finished{ReadEof{}};
        break;
      }
      if (ec) co_return Finished{ReadFailed{ec.message()}};
    }
    // Checked on the assembled line, since a multi-byte character may be split between two reads.
    if (!core::text::is_valid_utf8(line))
      co_return Finished{ReadFailed{"stream did not contain valid UTF-8"}};
    co_return Finished{LineRead{std::move(line)}};
  };
  auto outcome = co_await race(reader(), timer.async_wait(kAsTuple));
  if (outcome.index() == 1) co_return ReadTimedOut{};
  co_return std::move(std::get<0>(outcome).outcome);
}

// Gives no value both when the path is missing and when it holds something other than a string, so
// an odd optional field does not fail the test.
std::optional<std::string> string_at(const Json& value, const char* pointer) {
  const Json* found = at_pointer(value, pointer);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

TestConnectionResult test_failure(std::string error) {
  return TestConnectionResult{
      .ok = false, .agent_version = std::nullopt, .model = std::nullopt, .error = std::move(error)};
}

TestConnectionResult answer_from_line(std::string_view line) {
  if (protocol::nests_deeper_than(line, protocol::kMaxNesting))
    return test_failure(fmt::format("connected, but the response nests deeper than {} levels",
                                    protocol::kMaxNesting));
  Json message = Json::parse(trim_ws(line), nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded() || !message.is_object()) {
    return test_failure("connected, but no ACP initialize result in response");
  }
  // A JSON-RPC error reply carries no result object and so ends here as a failed test.
  auto result = message.find("result");
  if (result == message.end() || !result->is_object()) {
    return test_failure("connected, but no ACP initialize result in response");
  }
  TestConnectionResult answer;
  // The result object alone decides success; version and model are extras that stay empty when
  // absent.
  answer.ok = true;
  // Shown to the user and kept: bounded and without terminal control bytes.
  answer.agent_version =
      string_at(*result, "/_meta/agentVersion").transform([](auto v) { return peer_text(v); });
  answer.model = string_at(*result, "/_meta/modelState/currentModelId").transform([](auto v) {
    return peer_text(v);
  });
  if (answer.agent_version) remember_agent_version(*answer.agent_version);
  return answer;
}

}  // namespace

std::expected<ProbeAddress, std::string> parse_probe_address(std::string_view text) {
  std::string_view rest = trim_ws(text);
  for (std::string_view scheme : {"ws://", "wss://", "tcp://", "http://", "https://"}) {
    if (starts_with_ascii_nocase(rest, scheme)) {
      rest.remove_prefix(scheme.size());
      break;
    }
  }
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.find_first_of("/?#") != std::string_view::npos)
    return std::unexpected("not a host:port address");
  rest = trim_ws(rest);
  if (rest.empty()) return std::unexpected("empty address");

  std::string_view host;
  std::string_view port;
  if (rest.front() == '[') {
    // For "[::1]:80" the bracket closes at 4, the host is the 3 characters from 1, the colon sits
    // at 5 and the port starts at 6.
    auto close = rest.find(']');
    if (close == std::string_view::npos || close == 1) return std::unexpected("empty host");
    host = rest.substr(1, close - 1);
    // The size test comes first because it guards the index, and it also keeps close + 2 within
    // the range substr accepts.
    if (close + 1 >= rest.size() || rest[close + 1] != ':') return std::unexpected("missing port");
    port = rest.substr(close + 2);
  } else {
    auto last = rest.rfind(':');
    if (last == std::string_view::npos) return std::unexpected("missing port");
    // Several colons without brackets are ambiguous: "::1:80" could be an address alone or an
    // address and a port.
    if (rest.find(':') != last) return std::unexpected("not a host:port address");
    host = rest.substr(0, last);
    port = rest.substr(last + 1);
  }
  host = trim_ws(host);
  port = trim_ws(port);
  if (host.empty()) return std::unexpected("empty host");
  if (port.empty()) return std::unexpected("missing port");
  if (!valid_probe_host(host)) return std::unexpected("invalid host");
  auto number = parse_port(port);
  if (!number) return std::unexpected("invalid port");
  return ProbeAddress{std::string(host), *number};
}

asio::awaitable<ServerProbeResult> server_probe(std::string addr) {
  auto address = parse_probe_address(addr);
  if (!address)
    co_return ServerProbeResult{.ok = false, .latency_ms = std::nullopt, .error = address.error()};
  tcp::socket socket(co_await asio::this_coro::executor);
  // The measured time includes the name lookup, since connect_within does both.
  const auto start = std::chrono::steady_clock::now();
  auto outcome =
      co_await connect_within(socket, *address, std::chrono::seconds(PROBE_CONNECT_TIMEOUT_SECS));
  const auto latency = elapsed_ms(start);
  SocketCloser closer{socket};
  if (std::holds_alternative<ConnectTimedOut>(outcome)) {
    co_return ServerProbeResult{
        .ok = false,
        .latency_ms = std::nullopt,
        .error = fmt::format("connect timed out ({}s)", PROBE_CONNECT_TIMEOUT_SECS)};
  }
  // A failed attempt still reports how long it took, whereas a timeout carries no latency.
  if (auto* failed = std::get_if<ConnectFailed>(&outcome)) {
    co_return ServerProbeResult{.ok = false,
                                .latency_ms = latency,
                                .error = fmt::format("connect failed: {}", failed->error)};
  }
  co_return ServerProbeResult{.ok = true, .latency_ms = latency, .error = std::nullopt};
}

asio::awaitable<TestConnectionResult> test_connection(std::string addr,
                                                      TestConnectionOptions options) {
  auto address = parse_probe_address(addr);
  if (!address) co_return test_failure(address.error());
  tcp::socket socket(co_await asio::this_coro::executor);
  auto outcome =
      co_await connect_within(socket, *address, std::chrono::seconds(TEST_CONNECT_TIMEOUT_SECS));
  if (std::holds_alternative<ConnectTimedOut>(outcome)) {
    co_return test_failure(fmt::format("connect timed out ({}s)", TEST_CONNECT_TIMEOUT_SECS));
  }
  if (auto* failed = std::get_if<ConnectFailed>(&outcome)) {
    co_return test_failure(fmt::format("connect failed: {}", failed->error));
  }
  // Set up only once connected: the returns above have nothing to shut down, and the socket's own
  // destructor closes it there.
  SocketCloser closer{socket};
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);

  // A named local, because asio::buffer only points at the bytes and they must stay alive until
  // the write has finished.
  std::string request = std::string(PROBE_INITIALIZE_REQUEST) + "\n";
  auto [wec, written] = co_await asio::async_write(socket, asio::buffer(request), kAsTuple);
  (void)written;
  if (wec) co_return test_failure(fmt::format("write failed: {}", wec.message()));

  auto read = co_await read_first_line(socket, options.response_timeout);
  if (std::holds_alternative<ReadTimedOut>(read)) {
    co_return test_failure(
        fmt::format("connected, but no ACP response within {}s", TEST_RESPONSE_TIMEOUT_SECS));
  }
  if (std::holds_alternative<ReadEof>(read)) {
    co_return test_failure("server closed the connection (EOF) before responding");
  }
  if (auto* failed = std::get_if<ReadFailed>(&read)) {
    co_return test_failure(fmt::format("read failed: {}", failed->error));
  }
  co_return answer_from_line(std::get<LineRead>(read).line);
}

void remember_agent_version(std::string_view version) {
  record_agent_version(std::string(version));
}

}  // namespace vorrel::acp_client
