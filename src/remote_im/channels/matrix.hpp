#pragma once
// Matrix: the client-server sync long poll that turns room messages into inbound records, and
// the sender that puts a text into a room.
#include <expected>
#include <string>
#include <string_view>

#include "remote_im/bridge.hpp"
#include "remote_im/outbound.hpp"

namespace vorrel::remote_im::channels::matrix {

inline constexpr std::string_view kTarget = "vorrel_app_lib::remote_im::channels::matrix";

// The homeserver without trailing "/".
std::string homeserver_base(std::string_view homeserver);

// The connector: whoami (unless "user_id" names the account), then /sync until the stop. The
// first sync only takes its position; the account's own messages are not handed on.
std::expected<void, std::string> run_sync(ConnectorRun run);

outbound::Sender sender();

}  // namespace vorrel::remote_im::channels::matrix
