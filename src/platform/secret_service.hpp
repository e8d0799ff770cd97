#pragma once
// Items of the desktop's Secret Service, found by the attributes `service` and `account`. Each
// call makes a service object of its own on the session bus connection; a bus that goes away
// fails the calls and never takes the process with it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorrel::platform::secret_service {

// Whether a connection to the session bus can be made (the Secret Service may still be absent).
std::expected<void, std::string> session_bus();
// The error of a lookup that found the item but could not unlock it.
inline constexpr std::string_view kLocked = "the keyring holding the item is locked";

// The item's secret; nothing when there is no such item. A locked item is an error (kLocked),
// never a missing one.
std::expected<std::optional<std::string>, std::string> lookup(std::string_view service,
                                                              std::string_view account);
// Creates or replaces the item in the default collection.
std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                       std::string_view label, std::string_view secret);
// Removes the item; a missing item is no failure.
std::expected<void, std::string> clear(std::string_view service, std::string_view account);

}  // namespace vorrel::platform::secret_service
