#pragma once
// The bodies of the account commands (sign-in, sign-out, saved accounts, status, quota, pages)
// and of the transcript import commands.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include <boost/asio/awaitable.hpp>

#include "core/app.hpp"
#include "core/command_types.hpp"
#include "core/results/connections.hpp"
#include "session_manager/registry/manager.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::account {

using commands::Answer;
using commands::Result;
using session_manager::SessionManager;

struct AccountStatusArgs {
  std::optional<bool> refresh_billing;
  std::optional<bool> include_local_usage;
  std::optional<std::string> manual_cli_path;
  static constexpr auto fields() {
    using A = AccountStatusArgs;
    return std::tuple{commands::arg("refreshBilling", &A::refresh_billing),
                      commands::arg("includeLocalUsage", &A::include_local_usage),
                      commands::arg("manualCliPath", &A::manual_cli_path)};
  }
};
boost::asio::awaitable<Answer<core::records::AccountStatus>> account_status_command(
    App& app, AccountStatusArgs args);

struct AccountLoginArgs {
  std::shared_ptr<SessionManager> mgr;
  std::optional<std::string> method;
  std::optional<std::string> manual_cli_path;
  static constexpr auto fields() {
    using A = AccountLoginArgs;
    return std::tuple{commands::state("mgr", &A::mgr), commands::arg("method", &A::method),
                      commands::arg("manualCliPath", &A::manual_cli_path)};
  }
};
boost::asio::awaitable<Answer<core::records::AccountLoginResult>> account_login_command(
    App& app, AccountLoginArgs args);

struct AccountCodeArgs {
  std::string code;
  static constexpr auto fields() {
    return std::tuple{commands::arg("code", &AccountCodeArgs::code)};
  }
};
boost::asio::awaitable<Answer<std::nullptr_t>> account_login_submit_code_command(
    App& app, AccountCodeArgs args);
boost::asio::awaitable<Answer<std::nullptr_t>> account_login_cancel_command();

struct AccountLogoutArgs {
  std::shared_ptr<SessionManager> mgr;
  std::optional<std::string> manual_cli_path;
  static constexpr auto fields() {
    using A = AccountLogoutArgs;
    return std::tuple{commands::state("mgr", &A::mgr),
                      commands::arg("manualCliPath", &A::manual_cli_path)};
  }
};
boost::asio::awaitable<Answer<core::records::CliProfile>> account_logout_command(
    App& app, AccountLogoutArgs args);

boost::asio::awaitable<Answer<std::nullptr_t>> account_open_usage_command(App& app);
boost::asio::awaitable<Answer<std::nullptr_t>> account_open_subscribe_command(App& app);

Answer<core::records::AccountsList> accounts_list_command();
boost::asio::awaitable<Answer<core::records::AccountQuotaList>> accounts_quota_command(App& app);

struct AccountSaveArgs {
  std::optional<std::string> label;
  static constexpr auto fields() {
    return std::tuple{commands::arg("label", &AccountSaveArgs::label)};
  }
};
Answer<core::records::SavedAccount> account_save_current_command(AccountSaveArgs args);

struct AccountSwitchArgs {
  std::shared_ptr<SessionManager> mgr;
  std::string id;
  static constexpr auto fields() {
    using A = AccountSwitchArgs;
    return std::tuple{commands::state("mgr", &A::mgr), commands::arg("id", &A::id)};
  }
};
boost::asio::awaitable<Answer<core::records::CliProfile>> account_switch_command(
    App& app, AccountSwitchArgs args);

struct AccountIdArgs {
  std::string id;
  static constexpr auto fields() { return std::tuple{commands::arg("id", &AccountIdArgs::id)}; }
};
Answer<std::nullptr_t> account_remove_command(AccountIdArgs args);

struct AccountRenameArgs {
  std::string id;
  std::string label;
  static constexpr auto fields() {
    using A = AccountRenameArgs;
    return std::tuple{commands::arg("id", &A::id), commands::arg("label", &A::label)};
  }
};
Answer<core::records::SavedAccount> account_rename_command(AccountRenameArgs args);

struct ImportTranscriptArgs {
  std::string text;
  std::optional<std::string> title;
  std::optional<std::string> project_id;
  static constexpr auto fields() {
    using A = ImportTranscriptArgs;
    return std::tuple{commands::arg("text", &A::text), commands::arg("title", &A::title),
                      commands::arg("projectId", &A::project_id)};
  }
};
commands::Answer<store::SessionMeta> session_import_transcript_command(ImportTranscriptArgs args);

struct ImportTranscriptFileArgs {
  std::optional<std::string> title;
  std::optional<std::string> project_id;
  static constexpr auto fields() {
    using A = ImportTranscriptFileArgs;
    return std::tuple{commands::arg("title", &A::title),
                      commands::arg("projectId", &A::project_id)};
  }
};
// The imported chat; null when the user cancels the dialog.
boost::asio::awaitable<commands::Answer<std::optional<store::SessionMeta>>>
session_import_transcript_file_command(App& app, ImportTranscriptFileArgs args);

// The native open-file dialog ("Import conversation / 导入对话", filter "Transcript": md, txt,
// json, markdown): the chosen file, nothing when the user cancels, or the dialog's error. The
// application manages one on its states; without it the file command fails with "file dialog
// unavailable".
struct TranscriptFilePicker {
  std::function<std::expected<std::optional<std::filesystem::path>, std::string>()> pick;
};

}  // namespace vorrel::account
