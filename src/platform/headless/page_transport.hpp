#pragma once
// The headless page's transport: the front end's build makes it a file of its own
// (frontend/src/transport/), embedded with the page; the shell's initialisation script holds it
// in its closure, where it defines `post` over the page server's WebSocket.
#include <expected>
#include <string>
#include <string_view>

#include "platform/app_context.hpp"

namespace vorrel::platform::headless_shell {

inline constexpr std::string_view kPageTransportAsset = "/__vorrel/transport.js";

// The script that defines `post(command, args)` from the embedded file, for the closure that
// defines `dispatch` and `bytes`. Without the file no page could reach the host: an error that
// names it, so that the shell refuses to start instead of serving a page that cannot talk.
std::expected<std::string, std::string> page_transport_script(
    const app_context::AssetTable& assets);

}  // namespace vorrel::platform::headless_shell
