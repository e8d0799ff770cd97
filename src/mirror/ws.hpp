#pragma once
// The WebSocket session of one admitted mirror client: a hello first, then every mirrored event
// and, in turn, the answers to the client's requests.
#include <memory>
#include <optional>

#include "core/net/server.hpp"

namespace vorrel::mirror {
class MirrorHost;
class ClientSlot;
struct MirrorHostContext;
struct MirrorGrant;
}  // namespace vorrel::mirror

namespace vorrel::mirror::ws {

// The session of a client admitted under `grant` into the place `slot`. It ends as soon as the
// grant no longer holds (the mirror stopped, restarted or took a new token); a request that
// arrives on it then is not carried out.
core::net::WsHandlers client_handlers(std::shared_ptr<MirrorHost> host,
                                      std::optional<MirrorHostContext> context, MirrorGrant grant,
                                      std::unique_ptr<ClientSlot> slot);

}  // namespace vorrel::mirror::ws
