#include "platform/headless/open_dialog_inject.hpp"

#include "platform/dialogs.hpp"
#include "platform/headless/control_fields.hpp"

namespace vorrel::platform::detail {

std::expected<nlohmann::json, std::string> inject_open_dialog_answer(const nlohmann::json& req) {
  auto path = string_field(req, "path", "");
  if (!path) return std::unexpected(path.error());
  queue_open_answer(path->empty() ? std::nullopt : std::optional<std::string>(*path));
  return nlohmann::json(nullptr);
}

}  // namespace vorrel::platform::detail
