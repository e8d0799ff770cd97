#pragma once
// What a mirror client may see of an application command's answer: the same answer with the
// user information (name and password) taken out of every URL it holds, and the address of a
// service the application calls (the relay's above all) cut to its origin.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorrel::mirror {

// `text` with the user information of every URL in it taken out; other text as it is.
std::string without_userinfo(std::string_view text);
// "scheme://host[:port]" of an absolute URL; empty for any other text, and for one whose "@"
// does not end a user part (it could be read with a key as its host).
std::string url_origin(std::string_view url);
// Every string of `answer`, at any depth, passed through `without_userinfo`; the value of a
// member naming a service's address (`relayBaseUrl`, `baseUrl`, `proxyUrl` and the like)
// through `url_origin`.
void strip_url_credentials(nlohmann::json& answer);

}  // namespace vorrel::mirror
