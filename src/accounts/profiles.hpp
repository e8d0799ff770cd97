#pragma once
// Saved sign-ins: the accounts index (`accounts/index.json`), the per-account snapshot of the
// CLI's sign-in file, saving the current sign-in, and switching the CLI to a saved one.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "accounts/auth_file.hpp"
#include "core/results/connections.hpp"

namespace vorrel::account_profiles {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::account_profiles";

using SavedAccount = core::records::SavedAccount;

struct AccountsIndex {
  std::optional<std::string> active_id;
  std::vector<SavedAccount> profiles;
  bool operator==(const AccountsIndex&) const = default;
};

nlohmann::ordered_json account_to_json(const SavedAccount& account);
std::string index_to_text(const AccountsIndex& index);
std::expected<AccountsIndex, std::string> index_from_text(std::string_view text);

std::filesystem::path accounts_dir();
std::filesystem::path index_path();
// An id may become a path only when it names one folder directly inside `accounts`.
bool is_safe_account_id(std::string_view id);
std::filesystem::path profile_auth_path(std::string_view id);

AccountsIndex load_index();
std::expected<void, std::string> save_index(const AccountsIndex& index);
// Load, change and save under the index's store lock, so that concurrent changes are not lost.
// A damaged index is set aside under a free quarantine name before it is replaced; an index that
// cannot be read, or a damaged one that cannot be set aside, fails the change unchanged.
using IndexChange = std::function<std::expected<void, std::string>(AccountsIndex&)>;
std::expected<void, std::string> update_index(const IndexChange& change);

std::string default_label(const account::CliProfile& profile);
std::expected<SavedAccount, std::string> save_current(const std::optional<std::string>& label);

// Called after the CLI's sign-in file changed, so that the agent home follows the route.
void sync_agent_home_for_route();

std::expected<account::CliProfile, std::string> switch_to(std::string_view id);

// Deletes the account's saved sign-in, then its entry; the entry stays when the first fails.
std::expected<void, std::string> remove_account(std::string_view id);
std::expected<SavedAccount, std::string> rename_account(const std::string& id,
                                                        std::string_view label);

}  // namespace vorrel::account_profiles
