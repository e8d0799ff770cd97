#pragma once
// The loopback end of a sign-in: a listener on 127.0.0.1 at a port the system picks, and the
// wait for the browser's redirect to `GET /callback`. Connections are served side by side, each
// under a short idle limit, so a silent one holds nothing up. Any other request is answered 404;
// a redirect whose state is not the flow's is answered 400 and ignored (a stray or forged visit
// cannot end the sign-in). Only the matching state ends the wait: its code, or its error.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vorrel::mcp_oauth {

struct CallbackServer;  // the listener and its loop, owned by whoever waits
struct CallbackListener {
  std::shared_ptr<CallbackServer> server;
  std::uint16_t port = 0;
};

struct BoundListener {
  CallbackListener listener;
  std::string redirect_uri;  // http://127.0.0.1:<port>/callback
};
struct WaitLimits {
  std::chrono::seconds wait{300};
  std::chrono::seconds idle{5};  // the longest a connection may stay silent
};

std::expected<BoundListener, std::string> bind_callback_listener(
    std::chrono::seconds idle = WaitLimits{}.idle);

struct CallbackParams {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};

struct CallbackRequest {
  bool is_callback = false;  // GET /callback
  CallbackParams params;
};
CallbackRequest parse_callback_request(std::string_view request);
std::string decode_query_value(std::string_view raw);

inline constexpr std::string_view kSuccessPage =
    "<html><body><h2>Authorization complete</h2><p>You can close this tab and return to Vorrel "
    "App.</p></body></html>";
inline constexpr std::string_view kFailurePage =
    "<html><body><h2>Authorization failed</h2><p>Return to Vorrel App and retry.</p></body></html>";

// Blocks until the callback arrives or the wait ends; stops listening before returning. Answers
// under way, and connections still open, are finished off the caller's thread.
std::expected<std::string, std::string> wait_for_callback(CallbackListener listener,
                                                          const std::string& expected_state,
                                                          WaitLimits limits = {});

}  // namespace vorrel::mcp_oauth
