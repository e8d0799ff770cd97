#include "mcp_oauth/callback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "agent_cli/cli_exec.hpp"

namespace vorrel::mcp_oauth {

namespace {

constexpr std::size_t kRequestBuffer = 8192;
constexpr auto kPollInterval = std::chrono::milliseconds(200);

std::string os_error(int err) {
  return std::strerror(err);
}

std::string answer(std::string_view status, std::string_view page) {
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n{}",
      status, page.size(), page);
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Why a callback that did not carry a usable code failed.
std::string failure_of(const CallbackParams& p) {
  if (p.error) return "provider error: " + *p.error;
  if (!p.code) return "callback missing code";
  return "OAuth state mismatch (possible CSRF)";
}

}  // namespace

std::expected<BoundListener, std::string> bind_callback_listener() {
  core::fs::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(os_error(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return std::unexpected(os_error(errno));
  if (::listen(fd.get(), 128) != 0) return std::unexpected(os_error(errno));
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected(os_error(errno));
  BoundListener out;
  out.listener.port = ntohs(addr.sin_port);
  out.listener.fd = std::move(fd);
  out.redirect_uri = fmt::format("http://127.0.0.1:{}/callback", out.listener.port);
  return out;
}

std::string decode_query_value(std::string_view raw) {
  std::string bytes;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < raw.size()) {
      const int hi = hex_digit(raw[i + 1]), lo = hex_digit(raw[i + 2]);
      if (hi >= 0 && lo >= 0) bytes.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return cli_exec::lossy_utf8(bytes);
}

CallbackRequest parse_callback_request(std::string_view request) {
  auto line = request.substr(0, request.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> pieces;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const auto start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) pieces.push_back(line.substr(start, at - start));
  }
  CallbackRequest out;
  const auto target = pieces.size() > 1 ? pieces[1] : std::string_view();
  const auto mark = target.find('?');
  const auto path = target.substr(0, mark);
  out.is_callback = !pieces.empty() && pieces[0] == "GET" && path == "/callback";
  if (mark == std::string_view::npos) return out;
  auto query = target.substr(mark + 1);
  query = query.substr(0, query.find('?'));
  std::size_t from = 0;
  while (from <= query.size()) {
    const auto end = std::min(query.find('&', from), query.size());
    const auto piece = query.substr(from, end - from);
    const auto eq = piece.find('=');
    const auto name = piece.substr(0, eq);
    const auto value =
        eq == std::string_view::npos ? std::string() : decode_query_value(piece.substr(eq + 1));
    if (name == "code") {
      out.params.code = value;
    } else if (name == "state") {
      out.params.state = value;
    } else if (name == "error") {
      out.params.error = value;
    } else if (name == "error_description") {
      out.params.error = out.params.error ? *out.params.error + ": " + value : value;
    }
    from = end + 1;
  }
  return out;
}

std::expected<std::string, std::string> wait_for_callback(CallbackListener listener,
                                                          const std::string& expected_state,
                                                          WaitLimits limits) {
  const int lfd = listener.fd.get();
  const int flags = ::fcntl(lfd, F_GETFL);
  if (flags < 0 || ::fcntl(lfd, F_SETFL, flags | O_NONBLOCK) != 0)
    return std::unexpected(os_error(errno));
  const auto deadline = std::chrono::steady_clock::now() + limits.wait;
  for (;;) {
    // Checked before each accept, so that other visitors cannot keep the wait going.
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(fmt::format(
          "OAuth consent timed out after {}s — reopen 授权 and try again", limits.wait.count()));
    core::fs::UniqueFd conn(::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) {
      const int err = errno;
      if (err == EINTR) continue;
      if (err != EAGAIN && err != EWOULDBLOCK)
        return std::unexpected("waiting for OAuth callback: " + os_error(err));
      std::this_thread::sleep_for(kPollInterval);
      continue;
    }
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limits.receive.count());
    (void)::setsockopt(conn.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string buffer(kRequestBuffer, '\0');
    ssize_t n;
    do {
      n = ::recv(conn.get(), buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    // A connection that fails or says nothing (a browser's spare socket) is not the redirect.
    if (n <= 0) continue;
    buffer.resize(static_cast<std::size_t>(n));
    const auto request = parse_callback_request(cli_exec::lossy_utf8(buffer));
    if (!request.is_callback) {
      // A favicon or a probe is not the redirect: the wait goes on.
      write_all(conn.get(), answer("404 Not Found", "not found"));
      continue;
    }
    const auto& p = request.params;
    const bool good = !p.error && p.code && p.state && *p.state == expected_state;
    write_all(conn.get(), answer("200 OK", good ? kSuccessPage : kFailurePage));
    if (good) return *p.code;
    return std::unexpected(failure_of(p));
  }
}

}  // namespace vorrel::mcp_oauth
