#pragma once
// The platform keychain of the secrets store (settings/secrets.hpp): the desktop's Secret
// Service on the session bus, a connection of its own for each call. The application installs
// it at its start with `set_keychain_backend`; tests install their own keychains.
#include <memory>

#include "settings/secrets.hpp"

namespace vorrel::secrets {

std::shared_ptr<KeychainBackend> platform_keychain();

}  // namespace vorrel::secrets
