#include "mcp_oauth/credentials.hpp"

#include <mutex>

#include "core/text.hpp"

namespace vorrel::mcp_oauth {

namespace {

std::optional<std::uint64_t> expiry_of(const nlohmann::json& entry) {
  for (const char* key : {"expires_at", "expiresAt"}) {
    const auto it = entry.find(key);
    if (it == entry.end()) continue;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer()) {
      const auto v = it->get<std::int64_t>();
      return v < 0 ? 0 : static_cast<std::uint64_t>(v);
    }
    if (it->is_number_float()) {
      const auto v = it->get<double>();
      return v < 0 ? 0 : static_cast<std::uint64_t>(v);
    }
  }
  return std::nullopt;
}

std::optional<StoredCredential> credential_of(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  for (const char* key : {"access_token", "accessToken"}) {
    const auto it = entry.find(key);
    if (it != entry.end() && it->is_string())
      return StoredCredential{it->get<std::string>(), expiry_of(entry)};
  }
  return std::nullopt;
}

std::mutex& refresher_mutex() {
  static std::mutex m;
  return m;
}
Refresher& refresher_slot() {
  static Refresher r;
  return r;
}

}  // namespace

std::optional<StoredCredential> read_stored_credential(const nlohmann::json& file,
                                                       std::string_view server_name) {
  const std::string name(core::text::trim_unicode(server_name));
  if (name.empty() || !file.is_object()) return std::nullopt;
  if (const auto servers = file.find("servers"); servers != file.end() && servers->is_object())
    if (const auto it = servers->find(name); it != servers->end()) return credential_of(*it);
  if (const auto it = file.find(name); it != file.end()) return credential_of(*it);
  return std::nullopt;
}

std::string_view refresh_outcome_name(RefreshOutcome outcome) {
  switch (outcome) {
    case RefreshOutcome::StillValid:
      return "StillValid";
    case RefreshOutcome::Refreshed:
      return "Refreshed";
    case RefreshOutcome::NoCredentials:
      return "NoCredentials";
    case RefreshOutcome::NeedsReauth:
      return "NeedsReauth";
  }
  return "NeedsReauth";
}

void set_refresher(Refresher refresher) {
  std::lock_guard lock(refresher_mutex());
  refresher_slot() = std::move(refresher);
}

RefreshOutcome refresh_token_if_needed(const std::string& server_name, bool force) {
  Refresher refresher;
  {
    std::lock_guard lock(refresher_mutex());
    refresher = refresher_slot();
  }
  if (!refresher) return RefreshOutcome::NoCredentials;
  return refresher(server_name, force);
}

}  // namespace vorrel::mcp_oauth
