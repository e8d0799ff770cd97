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

// Whether an argument key names an id: `id`, a key ending in `Id` or `Ids` (a list of them), or
// a window's or view's label.
inline bool is_id_key(std::string_view key) {
  return key == "id" || key == "ids" || key.ends_with("Id") || key.ends_with("Ids") ||
         key == "label" || key.ends_with("Label");
}

}  // namespace vorrel::core::limits
