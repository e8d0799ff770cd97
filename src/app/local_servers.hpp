#pragma once
// The loopback servers started after the main window is up, in this order: media server,
// session API, relay stream proxy, base-URL repair. Each is filled in by its own module. The
// "media" scheme of the web views is registered first, before any page asks for it.
#include <expected>
#include <memory>
#include <string>

#include "media/media_server.hpp"
#include "session_api/http_api.hpp"

namespace vorrel {
class App;
}

namespace vorrel::local_servers {

using MediaServerHandle = media_server::MediaServerHandle;
using SessionApiHandle = session_api::SessionApiHandle;

std::expected<std::shared_ptr<MediaServerHandle>, std::string> start_media_server(App& app);
std::expected<std::shared_ptr<SessionApiHandle>, std::string> start_session_api(App& app);
std::expected<std::uint16_t, std::string> serve_relay_stream_proxy(App& app);
std::expected<void, std::string> repair_provider_base_urls();

// Registers the handlers of the "media" and "asset" schemes (the web views' and the page
// server's user files): the store's own files are never served, and every answer carries
// `Content-Security-Policy: sandbox` and `X-Content-Type-Options: nosniff`.
void register_file_schemes();

// Registers the schemes, then starts the servers in order on a background task; each failure is
// logged and the next one starts.
void start_local_servers(App& app);

}  // namespace vorrel::local_servers
