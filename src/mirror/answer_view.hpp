#pragma once
// What a mirror client may see of an application command's answer: the same answer with the
// user information (name and password) taken out of every URL it holds.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorrel::mirror {

// `text` with the user information of every URL in it taken out; other text as it is.
std::string without_userinfo(std::string_view text);
// Every string of `answer`, at any depth, passed through `without_userinfo`.
void strip_url_credentials(nlohmann::json& answer);

}  // namespace vorrel::mirror
