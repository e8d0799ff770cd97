/*
 * Vets a session id before it becomes part of a path: one predicate decides, a second function
 * turns a refusal into a message, and the last yields the directory only once that check has
 * passed.
 */
#include "store/session_id.hpp"

#include <fmt/format.h>

#include "core/field_limits.hpp"
#include "core/id_limit.hpp"
#include "core/json.hpp"
#include "store/data_root.hpp"

namespace vorrel::store {

bool is_valid_session_id(std::string_view id) {
  if (id.empty() || !core::limits::id_fits(id)) return false;
  for (char c : id) {
    // Spelled-out ranges do not depend on the locale, and the bytes of a non-ASCII letter fit none
    // of them.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::expected<void, std::string> check_session_id(std::string_view id) {
  if (id.empty()) return std::unexpected(std::string("invalid session id: empty"));
  if (!core::limits::id_fits(id))
    return std::unexpected(fmt::format("invalid session id {}: at most {} bytes",
                                       core::limits::quoted(id), core::limits::kMaxIdBytes));
  // Empty and overlong ids have returned by now, so only a bad character, as in "a/b", fails here.
  if (!is_valid_session_id(id)) {
    // Quoted as a JSON string so that control bytes in outside input stay visible.
    return std::unexpected("invalid session id " + core::json::compact(core::json::Json(id)) +
                           ": only ASCII letters, digits, \"_\" and \"-\" are allowed");
  }
  return {};
}

std::expected<std::filesystem::path, std::string> checked_session_dir(std::string_view id) {
  if (auto ok = check_session_id(id); !ok) return std::unexpected(ok.error());
  return session_dir(id);
}

}  // namespace vorrel::store
