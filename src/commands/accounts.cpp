// Sign-in, saved accounts, account status and quota, and the transcript imports.
#include "accounts/account_commands.hpp"
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

void register_account_commands(CommandTable& t) {
  t.add_async("account_status", &account::account_status_command);
  t.add_async("account_login", &account::account_login_command);
  t.add_async("account_login_cancel", &account::account_login_cancel_command);
  t.add_async("account_login_submit_code", &account::account_login_submit_code_command);
  t.add_async("account_logout", &account::account_logout_command);
  t.add_async("account_open_usage", &account::account_open_usage_command);
  t.add_async("account_open_subscribe", &account::account_open_subscribe_command);
  t.add_sync("accounts_list", &account::accounts_list_command);
  t.add_async("accounts_quota", &account::accounts_quota_command);
  t.add_sync("account_save_current", &account::account_save_current_command);
  t.add_async("account_switch", &account::account_switch_command);
  t.add_sync("account_remove", &account::account_remove_command);
  t.add_sync("account_rename", &account::account_rename_command);
  t.add_sync("session_import_transcript", &account::session_import_transcript_command);
  t.add_async("session_import_transcript_file", &account::session_import_transcript_file_command);
}

}  // namespace vorrel::commands
