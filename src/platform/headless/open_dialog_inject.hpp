#pragma once
// {"inject":"open_dialog","path":"/x"} answers the next open dialog with that path; without a
// path (or an empty one) the next open dialog is cancelled.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace vorrel::platform::detail {

std::expected<nlohmann::json, std::string> inject_open_dialog_answer(const nlohmann::json& req);

}  // namespace vorrel::platform::detail
