#pragma once
// The headless shell's share of the file features: the "media" scheme served under its own path
// (the launch secret already checked), and the control channel's stand-ins of the desktop: a
// file drop on the window, the pasteboard's contents and the replies of the open dialog.
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/net/server.hpp"

namespace vorrel::platform {
class Shell;
}

namespace vorrel::platform::headless_files {

// A request under the media prefix, handed to the registered "media" handler; nothing for any
// other path.
std::optional<core::net::Outcome> media_route(const core::net::HttpRequest& req);
// A request under the asset prefix, handed to the registered "asset" handler (which keeps to
// its scope); nothing for any other path.
std::optional<core::net::Outcome> asset_route(const core::net::HttpRequest& req);

// {"inject":"drop","paths":[...]}: the paths are reported as dropped and the page gets
//   "window://drop" with `paths`.
// {"inject":"pasteboard","imagePngBase64"?,"text"?,"files"?:[...]}: the stand-in pasteboard.
// {"inject":"open_dialog","paths":[...]} answers the next open dialog; without paths: a cancel.
// Nothing when `what` is none of these.
std::optional<std::expected<nlohmann::json, std::string>> inject(Shell& shell,
                                                                 const std::string& what,
                                                                 const nlohmann::json& req);

}  // namespace vorrel::platform::headless_files
