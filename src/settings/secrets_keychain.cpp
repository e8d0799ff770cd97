// The platform keychain of the secrets store: the desktop's Secret Service, items named by the
// store's service and the key's account.
#include <fmt/format.h>

#include "platform/secret_service.hpp"
#include "settings/secrets_keychain.hpp"

namespace vorrel::secrets {

namespace {

namespace ss = platform::secret_service;

class SecretServiceKeychain : public KeychainBackend {
 public:
  std::expected<void, std::string> entry(std::string_view) override { return ss::session_bus(); }
  std::expected<std::optional<std::string>, std::string> get(std::string_view account) override {
    return ss::lookup(kKeychainService, account);
  }
  std::expected<void, std::string> set(std::string_view account, std::string_view value) override {
    return ss::store(kKeychainService, account, fmt::format("{} {}", product::kName, account),
                     value);
  }
  std::expected<void, std::string> remove(std::string_view account) override {
    return ss::clear(kKeychainService, account);
  }
};

}  // namespace

std::shared_ptr<KeychainBackend> platform_keychain() {
  return std::make_shared<SecretServiceKeychain>();
}

}  // namespace vorrel::secrets
