/*
 * Declares what a send command takes and the coroutine that carries it out, with the attachment
 * reader it uses on the way.
 */
#pragma once
// The session send command's arguments and body.
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/app.hpp"
#include "core/command_types.hpp"
#include "session_manager/turn/send_road.hpp"

namespace vorrel::session_manager {

struct SessionSendArgs {
  std::shared_ptr<SendRoad> road;
  std::string text;
  std::optional<std::string> display_text;
  // Records {path, name, isDir} or lists [path, name] / [path, name, isDir].
  std::optional<commands::Json> attachments;
  // When absent, the live session is meant, or a new chat is connected if none is live.
  std::optional<std::string> session_id;
  static constexpr auto fields() {
    using A = SessionSendArgs;
    // Ties the camelCase argument names to the members; `road` is listed as state, not as an
    // argument.
    return std::tuple{commands::state("road", &A::road), commands::arg("text", &A::text),
                      commands::arg("displayText", &A::display_text),
                      commands::arg("attachments", &A::attachments),
                      commands::arg("sessionId", &A::session_id)};
  }
};

// Null gives an empty list; another non-array value is an error.
std::expected<std::vector<store::MessageAttachmentStored>, std::string> read_attachments(
    const commands::Json& value);

boost::asio::awaitable<commands::Answer<core::records::SessionStatePayload>> session_send_command(
    App& app, SessionSendArgs args);

}  // namespace vorrel::session_manager
