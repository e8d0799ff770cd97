#pragma once
// The loopback session API: token check, health, session listing and turn submission behind a
// small router, served on a thread of its own; submissions and the listing are worked on by
// kept threads, so that one waiting for its connect holds up neither the application's runtime
// nor the other requests.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app.hpp"
#include "core/net/server.hpp"
#include "session_api/context.hpp"

namespace vorrel::session_api {

// Authorization (optionally "Bearer "), else x-vorrel-token; compared in constant time.
bool check_token(const std::vector<std::pair<std::string, std::string>>& headers,
                 std::string_view token);
core::net::HttpResponse unauthorized_reply();

// What a request's head alone is answered before its body is read (a submission without its
// token or over its size), or nothing when the body is to be read.
std::optional<core::net::HttpResponse> screen_request(const std::string& token,
                                                      const core::net::HttpRequest& head);
// The body limit of a request's kind: a submission's, or the small one of every other route.
std::size_t body_limit_for(const core::net::HttpRequest& head);

// The whole router: what one request is answered.
core::net::HttpResponse handle_request(const ApiContext& ctx, const std::string& token,
                                       const core::net::HttpRequest& request);

// The running server; releasing it stops serving and deletes the endpoint file.
class SessionApiServer {
 public:
  virtual ~SessionApiServer() = default;
  virtual const std::string& url() const = 0;
  virtual void stop() = 0;
};

// The running server's URL, held as application-managed state while it listens.
struct SessionApiHandle {
  std::string url;
  std::shared_ptr<SessionApiServer> server;
  // For the drain passes of the stream watchdog's ticks (`start_drain_pass`).
  ApiContextPtr context;
};

// The context of a running application: the send road managed as a `SendRoad` state (a road
// that refuses every send while none is managed), the main window's visibility and the
// emitter.
ApiContextPtr app_context(App& app);

struct ServerOptions {
  // The threads that read requests and write answers. A submission and the session listing are
  // worked on by threads kept for that, so that none of these ever waits for the disk or for a
  // connect.
  int threads = 1;
  // How long after it was read a submission that has not yet sent or queued its prompt (still
  // waiting for its key, the busy checks or the connect) is answered "retry later"; once its
  // prompt is sent, it waits for the send's answer.
  std::chrono::milliseconds send_limit = std::chrono::seconds(15);
  // A drain pass this often while serving (zero: only the one at the start, when another
  // ticker drives the passes through `start_drain_pass`).
  std::chrono::milliseconds drain_every = std::chrono::seconds(5);
};

// Announces the stored queue, starts a drain pass, binds 127.0.0.1 on a free port, writes the
// endpoint file (0600) and serves. Errors: "session api bind: …" or the endpoint write's text.
std::expected<std::shared_ptr<SessionApiServer>, std::string> start_server(
    ApiContextPtr ctx, ServerOptions options = {});

}  // namespace vorrel::session_api
