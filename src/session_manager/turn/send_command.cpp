/*
 * Turns the arguments of a send command into a `SendRequest` and hands it to the road, whose
 * answer is returned unchanged. Attachments arrive as raw JSON and are checked here first, so a
 * malformed list ends the command before anything is connected or sent.
 */
#include "session_manager/turn/send_command.hpp"

#include <fmt/format.h>

namespace vorrel::session_manager {

namespace {

std::expected<store::MessageAttachmentStored, std::string> read_attachment(
    const commands::Json& item) {
  store::MessageAttachmentStored a;
  if (item.is_object()) {
    auto path = item.find("path");
    auto name = item.find("name");
    if (path == item.end() || !path->is_string()) return std::unexpected("missing field `path`");
    if (name == item.end() || !name->is_string()) return std::unexpected("missing field `name`");
    a.path = path->get<std::string>();
    a.name = name->get<std::string>();
    // A missing or null `isDir` keeps the field's default; another non-boolean value is an error,
    // not a false.
    if (auto dir = item.find("isDir"); dir != item.end() && !dir->is_null()) {
      if (!dir->is_boolean())
        return std::unexpected("invalid type for `isDir`, expected a boolean");
      a.is_dir = dir->get<bool>();
    }
    return a;
  }
  // The size is tested before the elements are read, and `item[2]` is looked at only when there
  // are three.
  if (item.is_array() && (item.size() == 2 || item.size() == 3) && item[0].is_string() &&
      item[1].is_string() && (item.size() == 2 || item[2].is_boolean())) {
    a.path = item[0].get<std::string>();
    a.name = item[1].get<std::string>();
    // A pair such as ["/src", "src"] gives false; ["/src", "src", true] gives true.
    a.is_dir = item.size() == 3 && item[2].get<bool>();
    return a;
  }
  return std::unexpected("invalid attachment, expected {path, name, isDir} or [path, name, isDir]");
}

}  // namespace

std::expected<std::vector<store::MessageAttachmentStored>, std::string> read_attachments(
    const commands::Json& value) {
  std::vector<store::MessageAttachmentStored> out;
  if (value.is_null()) return out;
  if (!value.is_array()) return std::unexpected("invalid type, expected a sequence");
  for (const auto& item : value) {
    auto a = read_attachment(item);
    // One bad item fails the whole list, and those already read are discarded.
    if (!a) return std::unexpected(a.error());
    out.push_back(std::move(*a));
  }
  return out;
}

boost::asio::awaitable<commands::Answer<core::records::SessionStatePayload>> session_send_command(
    App& app, SessionSendArgs args) {
  SendRequest request;
  request.session_id = std::move(args.session_id);
  request.text = std::move(args.text);
  request.display_text = std::move(args.display_text);
  // Absent or null leaves the request's attachments unset, whereas an empty array sets an empty
  // list.
  if (args.attachments && !args.attachments->is_null()) {
    auto list = read_attachments(*args.attachments);
    if (!list)
      co_return std::unexpected(
          fmt::format("invalid args `attachments` for command `session_send`: {}", list.error()));
    request.attachments = std::move(*list);
  }
  // `args` is held by value in the coroutine, so its `road` stays alive until the send has
  // answered; `app` is a reference and must outlive the await.
  auto sending = args.road->send_connected_state(app, std::move(request));
  co_return co_await std::move(sending);
}

}  // namespace vorrel::session_manager
