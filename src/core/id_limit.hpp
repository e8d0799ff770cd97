#pragma once
// The one length rule of the ids a caller hands in (session, project, automation, account,
// provider, skin, instance, window ids …). The ids the application makes are 36 characters and
// those of the agent and of peers a few dozen; an id past the limit names nothing, and is refused
// where it is read, before any map, file name or log line takes it.
#include <cstddef>
#include <string_view>

namespace vorrel::core::limits {

inline constexpr std::size_t kMaxIdBytes = 256;

inline bool id_fits(std::string_view id) {
  return id.size() <= kMaxIdBytes;
}

// Whether a member of a record names an id: `id`, or a key ending in `Id` or `Ids` (a list of
// them). Held to the limit at every depth of what a caller hands in.
inline bool is_member_id_key(std::string_view key) {
  return key == "id" || key == "ids" || key.ends_with("Id") || key.ends_with("Ids");
}

// Whether an argument key names an id: a member id key, or a window's or view's label.
inline bool is_id_key(std::string_view key) {
  return is_member_id_key(key) || key == "label" || key.ends_with("Label");
}

}  // namespace vorrel::core::limits
