#pragma once
// A keychain held in memory, for tests of the secrets store and its users. Safe to call from
// several threads, as the platform's is; `items` is read directly only while no call runs.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "settings/secrets.hpp"

namespace vorrel::secrets::testing {

class MemoryKeychain : public KeychainBackend {
 public:
  std::map<std::string, std::string, std::less<>> items;
  bool refuse_writes = false;
  std::string refuse_reads;    // set: every read fails with this text (a locked keychain)
  std::string refuse_removes;  // set: every delete fails with this text and keeps the item
  // set: the item of this account cannot be opened, so every call for it fails before it starts
  std::string refuse_account;
  std::expected<void, std::string> entry(std::string_view a) override {
    std::lock_guard lock(mutex_);
    if (!refuse_account.empty() && a == refuse_account)
      return std::unexpected("no item for " + refuse_account);
    return {};
  }
  std::expected<std::optional<std::string>, std::string> get(std::string_view a) override {
    std::lock_guard lock(mutex_);
    if (!refuse_reads.empty()) return std::unexpected(refuse_reads);
    auto it = items.find(a);
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  std::expected<void, std::string> set(std::string_view a, std::string_view v) override {
    std::lock_guard lock(mutex_);
    if (refuse_writes) return std::unexpected("keychain locked");
    items[std::string(a)] = std::string(v);
    return {};
  }
  std::expected<void, std::string> remove(std::string_view a) override {
    std::lock_guard lock(mutex_);
    if (!refuse_removes.empty()) return std::unexpected(refuse_removes);
    if (auto it = items.find(a); it != items.end()) items.erase(it);
    return {};
  }

 private:
  std::mutex mutex_;
};

}  // namespace vorrel::secrets::testing
