/*
 * Opens a one-time HTTP listener on the loopback address and turns the browser's redirect into an
 * authorization code or an error text. bind_callback_listener builds the shared state and opens
 * the port, but nothing drives the loop until wait_for_callback has set the expected state and
 * runs it on the caller's thread. CallbackServer::handle has parse_callback_request split each
 * request and stores the outcome that ends the wait. The state then passes to a detached thread
 * that finishes the open connections, so the outcome must be copied out before that.
 */
#include "mcp_oauth/callback.hpp"

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>

#include "core/net/server.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"

namespace vorrel::mcp_oauth {

namespace {

// The flow needs one request line and a few headers; anything larger is not a redirect.
constexpr std::size_t kMaxBody = 8192;
// How long the pages already being written may take when no thread can be had to finish them.
constexpr auto kFlushLimit = std::chrono::seconds(2);

core::net::HttpResponse page(int status, std::string_view body) {
  return {status, {{"Content-Type", "text/html; charset=utf-8"}}, std::string(body)};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The loop is run by one thread at a time, first the waiting caller and then the drain, so handle
// uses these fields without a lock.
struct CallbackServer {
  // Declared before the server that works on it: members are destroyed in reverse order, so the
  // server goes while its io_context still exists.
  boost::asio::io_context io;
  std::unique_ptr<core::net::Server> server;
  std::string expected_state;
  std::optional<std::expected<std::string, std::string>> outcome;

  core::net::Outcome handle(const core::net::HttpRequest& request) {
    const auto parsed = parse_callback_request(request.method + " " + request.target + " HTTP/1.1");
    if (!parsed.is_callback) return page(404, "not found");
    const auto& p = parsed.params;
    // A visit without the flow's state is not the redirect of this sign-in, whatever it says.
    if (outcome || !p.state || !core::net::equal_secret(*p.state, expected_state))
      return page(400, kFailurePage);
    // An error outweighs a code sent along with it; a visit with neither still ends the wait, as a
    // missing code.
    const bool good = !p.error && p.code;
    if (good)
      outcome = *p.code;
    else
      outcome = std::unexpected(p.error ? "provider error: " + *p.error
                                        : std::string("callback missing code"));
    return page(200, good ? kSuccessPage : kFailurePage);
  }
};

std::expected<BoundListener, std::string> bind_callback_listener(std::chrono::seconds idle) {
  auto state = std::make_shared<CallbackServer>();
  core::net::ServerOptions options;
  options.max_body = kMaxBody;
  options.idle = idle;
  // The handler gets a plain pointer because the state owns the server: a shared_ptr held by the
  // handler would close a cycle and keep both alive.
  auto* raw = state.get();
  auto server = core::net::Server::listen_loopback(
      state->io, [raw](const core::net::HttpRequest& r) { return raw->handle(r); }, options);
  if (!server) return std::unexpected(server.error());
  state->server = std::move(*server);
  BoundListener out;
  out.listener.port = state->server->port();
  out.listener.server = std::move(state);
  out.redirect_uri = fmt::format("http://127.0.0.1:{}/callback", out.listener.port);
  return out;
}

// Turns '+' into a space and %XX into its byte, so "a%20b+c" gives "a b c"; a '%' with fewer than
// two characters after it stays as it is.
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
  // UTF-8 is checked on the joined bytes, since one character may span several escapes, as %C3%A9
  // does.
  return core::text::lossy_utf8(bytes);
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
  // Must come before the query is cut: npos + 1 wraps to 0 and would take the whole target as the
  // query.
  if (mark == std::string_view::npos) return out;
  auto query = target.substr(mark + 1);
  query = query.substr(0, query.find('?'));
  std::size_t from = 0;
  // The last piece ends at query.size(), which puts from one past it and stops the loop; an empty
  // query gives one empty piece that matches no name.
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
      // "error=denied&error_description=No" becomes "denied: No"; a description alone counts as
      // the error.
      out.params.error = out.params.error ? *out.params.error + ": " + value : value;
    }
    from = end + 1;
  }
  return out;
}

namespace {

// The connections still open end on their own (each answer is written out, a silent or idle one
// ends at its idle limit): the loop runs on until then, off the flow's path, and the listener
// goes with it.
void finish_in_background(std::shared_ptr<CallbackServer> server) {
  auto* io = &server->io;
  // The thread's copy of the pointer keeps loop and server alive until run() returns.
  if (core::start_detached_thread("mcp-oauth-drain", [server] { server->io.run(); })) return;
  const auto end = std::chrono::steady_clock::now() + kFlushLimit;
  while (!io->stopped() && std::chrono::steady_clock::now() < end) io->run_one_until(end);
}

}  // namespace

std::expected<std::string, std::string> wait_for_callback(CallbackListener listener,
                                                          const std::string& expected_state,
                                                          WaitLimits limits) {
  auto& s = *listener.server;
  s.expected_state = expected_state;
  const auto deadline = std::chrono::steady_clock::now() + limits.wait;
  while (!s.outcome && std::chrono::steady_clock::now() < deadline) s.io.run_one_until(deadline);
  s.server->stop();
  std::expected<std::string, std::string> outcome = std::unexpected(fmt::format(
      "OAuth consent timed out after {}s — reopen 授权 and try again", limits.wait.count()));
  // Copied before the hand-over below: from then on another thread may run handle, which reads and
  // writes this field.
  if (s.outcome) outcome = *s.outcome;
  finish_in_background(std::move(listener.server));
  return outcome;
}

}  // namespace vorrel::mcp_oauth
