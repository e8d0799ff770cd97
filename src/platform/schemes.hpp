#pragma once
// Custom URL schemes of the web views ("media"): the application registers one asynchronous
// handler per scheme; the GTK shell hands it the web view's scheme requests, the headless shell
// the requests under its own path for that scheme (behind the launch secret).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorrel::platform::schemes {

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (case-insensitive), empty when absent.
  std::string_view header(std::string_view name) const;
};

struct SchemeRequest {
  std::string method = "GET";
  std::string url;  // "media://localhost/<path>?<query>"
  std::vector<std::pair<std::string, std::string>> headers;
  // The first header of that name (case-insensitive); nothing when absent.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Called once per request, from any thread; answers exactly once.
using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

void set_handler(std::string scheme, SchemeHandler handler);
// The registered handler of the scheme, if any.
SchemeHandler handler(std::string_view scheme);

// The origins the shells serve the page from ("http://127.0.0.1:<port>" for the headless shell);
// media may be read from them.
void add_page_origin(std::string origin);
std::vector<std::string> page_origins();

// The headless shell's path prefix of the "media" scheme.
inline constexpr std::string_view kHeadlessMediaPrefix = "/__vorrel/media/";

}  // namespace vorrel::platform::schemes
