// Built without GLib: there is no way to the desktop's Secret Service.
#ifndef VORREL_HAVE_GTK
#include "platform/secret_service.hpp"

namespace vorrel::platform::secret_service {
namespace {
// Shared by all four functions, so callers get one message.
constexpr const char* kNoService = "no Secret Service client in this build";
}

std::expected<void, std::string> session_bus() {
  return std::unexpected(kNoService);
}
// An error and not an empty value, which would tell the caller that the item does not exist.
std::expected<std::optional<std::string>, std::string> lookup(std::string_view, std::string_view) {
  return std::unexpected(kNoService);
}
std::expected<void, std::string> store(std::string_view, std::string_view, std::string_view,
                                       std::string_view) {
  return std::unexpected(kNoService);
}
// Fails too: success would claim that the item is gone, which cannot be known here.
std::expected<void, std::string> clear(std::string_view, std::string_view) {
  return std::unexpected(kNoService);
}

}  // namespace vorrel::platform::secret_service
#endif
