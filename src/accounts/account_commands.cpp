#include "accounts/account_commands.hpp"

#include <future>
#include <mutex>
#include <vector>

#include "accounts/auth_file.hpp"
#include "accounts/billing.hpp"
#include "accounts/login.hpp"
#include "accounts/profiles.hpp"
#include "accounts/quota.hpp"
#include "accounts/status.hpp"
#include "accounts/transcript.hpp"
#include "accounts/vendor_http.hpp"
#include "core/clock.hpp"
#include "core/text.hpp"
#include "settings/file.hpp"

namespace vorrel::account {

namespace {

using Json = commands::Json;

constexpr std::string_view kRecycleReason = "account_auth";

std::optional<std::string> status_manual_path(const std::optional<std::string>& argument) {
  if (argument) return argument->empty() ? std::nullopt : argument;
  auto setting = store::load_settings().manual_cli_path;
  if (setting && setting->empty()) return std::nullopt;
  return setting;
}

core::records::AccountQuota quota_item(const std::string& id) {
  core::records::AccountQuota item{.id = id};
  auto trimmed = std::string(core::text::trim_unicode(id));
  if (!account_profiles::is_safe_account_id(trimmed)) return item;
  auto token = token_from_credentials_json(account_profiles::profile_auth_path(trimmed));
  if (!token) return item;
  auto q = supervorrel_quota::fetch_quota(*token);
  if (q.message || q.source == "error" || q.source == "empty") return item;
  item.remaining_percent = static_cast<double>(q.remaining_percent);
  item.used_percent = static_cast<double>(q.used_percent);
  if (q.period_end) item.resets_at = utc_text(*q.period_end);
  item.available = true;
  return item;
}

// Runs the job on the blocking pool. Only a plain pointer to the job crosses into the pool's
// coroutine: g++ 12 mishandles the destruction of coroutine parameters whose lambda captures
// own memory, so the job itself stays a local of the calling coroutine.
template <class F>
auto on_pool(App& app, F& job) {
  return app.runtime().run_blocking([p = &job] { return (*p)(); });
}

}  // namespace

boost::asio::awaitable<Answer<core::records::AccountStatus>> account_status_command(
    App& app, AccountStatusArgs args) {
  auto manual = status_manual_path(args.manual_cli_path);
  bool refresh = args.refresh_billing.value_or(true);
  bool local = args.include_local_usage.value_or(true);
  auto job = [=] { return fetch_account_status(manual, refresh, local); };
  auto status = co_await on_pool(app, job);
  co_return status_record(std::move(status));
}

boost::asio::awaitable<Answer<LoginResult>> account_login_command(App& app, AccountLoginArgs args) {
  auto manual = choose_manual_cli_path(args.manual_cli_path);
  auto method = args.method.value_or("oauth");
  auto job = [=] { return cli_login(manual, method); };
  auto result = co_await on_pool(app, job);
  if (result.ok && args.mgr) co_await args.mgr->recycle_all_agents(app, kRecycleReason);
  co_return result;
}

boost::asio::awaitable<Answer<std::nullptr_t>> account_login_submit_code_command(
    App& app, AccountCodeArgs args) {
  auto job = [code = args.code] { return submit_login_code(code); };
  auto sent = co_await on_pool(app, job);
  if (!sent) co_return std::unexpected(sent.error());
  co_return nullptr;
}

boost::asio::awaitable<Answer<std::nullptr_t>> account_login_cancel_command() {
  cancel_login();
  co_return nullptr;
}

boost::asio::awaitable<Answer<CliProfile>> account_logout_command(App& app,
                                                                  AccountLogoutArgs args) {
  auto manual = choose_manual_cli_path(args.manual_cli_path);
  auto job = [=] { return cli_logout(manual); };
  auto profile = co_await on_pool(app, job);
  if (!profile) co_return std::unexpected(profile.error());
  if (args.mgr) co_await args.mgr->recycle_all_agents(app, kRecycleReason);
  co_return *profile;
}

boost::asio::awaitable<Answer<std::nullptr_t>> account_open_usage_command(App& app) {
  auto job = [] { return open_url(manage_url()); };
  auto opened = co_await on_pool(app, job);
  if (!opened) co_return std::unexpected(opened.error());
  co_return nullptr;
}

boost::asio::awaitable<Answer<std::nullptr_t>> account_open_subscribe_command(App& app) {
  auto job = [] { return open_url(subscribe_url()); };
  auto opened = co_await on_pool(app, job);
  if (!opened) co_return std::unexpected(opened.error());
  co_return nullptr;
}

Answer<core::records::AccountsList> accounts_list_command() {
  auto index = account_profiles::load_index();
  return core::records::AccountsList{.profiles = std::move(index.profiles),
                                     .active_id = std::move(index.active_id)};
}

boost::asio::awaitable<Answer<core::records::AccountQuotaList>> accounts_quota_command(App& app) {
  auto index = account_profiles::load_index();
  auto job = [index] {
    std::vector<std::future<core::records::AccountQuota>> jobs;
    for (const auto& a : index.profiles)
      jobs.push_back(std::async(std::launch::async, [id = a.id] { return quota_item(id); }));
    std::vector<core::records::AccountQuota> list;
    for (auto& j : jobs) list.push_back(j.get());
    return list;
  };
  auto items = co_await on_pool(app, job);
  co_return core::records::AccountQuotaList{.items = std::move(items),
                                            .fetched_at = utc_text(core::clock().now())};
}

Answer<core::records::SavedAccount> account_save_current_command(AccountSaveArgs args) {
  auto saved = account_profiles::save_current(args.label);
  if (!saved) return std::unexpected(saved.error());
  return *saved;
}

boost::asio::awaitable<Answer<CliProfile>> account_switch_command(App& app,
                                                                  AccountSwitchArgs args) {
  auto job = [id = args.id] { return account_profiles::switch_to(id); };
  auto profile = co_await on_pool(app, job);
  if (!profile) co_return std::unexpected(profile.error());
  if (args.mgr) co_await args.mgr->recycle_all_agents(app, kRecycleReason);
  co_return *profile;
}

Answer<std::nullptr_t> account_remove_command(AccountIdArgs args) {
  return commands::done_or_error(account_profiles::remove_account(args.id));
}

Answer<core::records::SavedAccount> account_rename_command(AccountRenameArgs args) {
  auto renamed = account_profiles::rename_account(args.id, args.label);
  if (!renamed) return std::unexpected(renamed.error());
  return *renamed;
}

commands::Answer<store::SessionMeta> session_import_transcript_command(ImportTranscriptArgs args) {
  return transcript::import_transcript(args.text, args.title, args.project_id);
}

boost::asio::awaitable<commands::Answer<std::optional<store::SessionMeta>>>
session_import_transcript_file_command(App& app, ImportTranscriptFileArgs args) {
  const auto picker = app.states().get<TranscriptFilePicker>();
  if (!picker || !picker->pick) co_return std::unexpected(std::string("file dialog unavailable"));
  auto job = picker->pick;
  auto answer = co_await on_pool(app, job);
  if (!answer) co_return std::unexpected(answer.error());
  const auto chosen = *answer;
  if (!chosen) co_return std::nullopt;
  auto bytes = transcript::read_transcript_file(*chosen);
  if (bytes && !core::text::is_valid_utf8(*bytes))
    bytes = std::unexpected("stream did not contain valid UTF-8");
  if (!bytes) co_return std::unexpected(fmt::format("read file: {}", bytes.error()));
  auto title = args.title;
  if (!title) {
    auto stem = chosen->stem().string();
    if (core::text::is_valid_utf8(stem)) title = stem;
  }
  auto meta = transcript::import_transcript(*bytes, title, args.project_id);
  if (!meta) co_return std::unexpected(meta.error());
  co_return std::move(*meta);
}

}  // namespace vorrel::account
