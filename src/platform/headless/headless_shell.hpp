#pragma once
// The headless backend: an in-memory window model, the embedded front end served on
// 127.0.0.1 with the invoke and event contract over a WebSocket, and (with
// VORREL_CONTROL_SOCKET) the control channel of docs/control-channel.md.
#include <memory>

#include "platform/shell.hpp"

namespace vorrel::platform {

std::expected<std::unique_ptr<Shell>, std::string> make_headless_shell(
    App& app, app_context::AppContext context);

}  // namespace vorrel::platform
