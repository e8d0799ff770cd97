#pragma once
// Session ids reach the store from the front end, the session API and other processes; they
// become one component of a path under `sessions/`, so only a plain ASCII word is accepted.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorrel::store {

// True when the id is non-empty, within the id length rule (core/id_limit.hpp) and made only of
// ASCII letters, digits, "_" and "-".
bool is_valid_session_id(std::string_view id);

// Success, or an error text naming the refused id.
std::expected<void, std::string> check_session_id(std::string_view id);

// `sessions/<id>` under the data root for a valid id; creates nothing.
std::expected<std::filesystem::path, std::string> checked_session_dir(std::string_view id);

}  // namespace vorrel::store
