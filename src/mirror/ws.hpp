#pragma once
// The WebSocket session of one admitted mirror client: a hello first, then every mirrored event
// and, in turn, the answers to the client's requests.
#include <memory>
#include <optional>

#include "core/net/server.hpp"

namespace vorrel::mirror {
class MirrorHost;
struct MirrorHostContext;
}  // namespace vorrel::mirror

namespace vorrel::mirror::ws {

core::net::WsHandlers client_handlers(std::shared_ptr<MirrorHost> host,
                                      std::optional<MirrorHostContext> context);

}  // namespace vorrel::mirror::ws
