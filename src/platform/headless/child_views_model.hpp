#pragma once
// The headless shell's child web views: an in-memory model (label, window, URL, box, cookies)
// whose navigations report started and finished, and whose titles, own downloads and script
// answers come from the control channel (docs/control-channel.md).
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/child_views.hpp"

namespace vorrel::platform::headless_views {

// `driven`: a control channel is there to play the pages (their script answers, downloads and
// titles); without one nothing ever shows a page or answers a script.
std::shared_ptr<child_views::Backend> make(Shell& shell, bool driven);

// A control-channel injection or query of the child views; nothing when `what` is not one.
std::optional<std::expected<Json, std::string>> inject(const std::string& what, const Json& req);
std::optional<std::expected<Json, std::string>> query(const std::string& what, const Json& req);

}  // namespace vorrel::platform::headless_views
