// Accounts from chats: the listing with each saved account's quota, and the switch.
#include <cmath>
#include <future>

#include <fmt/format.h>

#include "accounts/auth_file.hpp"
#include "accounts/profiles.hpp"
#include "accounts/quota.hpp"
#include "accounts/status.hpp"
#include "core/emitter.hpp"
#include "core/logging.hpp"
#include "core/results/connections.hpp"
#include "core/text.hpp"
#include "remote_im/access.hpp"
#include "remote_im/app_sessions.hpp"
#include "remote_im/choices.hpp"
#include "remote_im/engine.hpp"
#include "remote_im/picker_cards.hpp"
#include "remote_im/texts.hpp"

namespace vorrel::remote_im::engine {
namespace {

std::string text_in(std::string_view code, std::string_view en, std::string_view zh) {
  return std::string(pick(code, en, zh));
}

std::vector<SavedAccountRef> refs_of(const std::vector<account_profiles::SavedAccount>& saved) {
  std::vector<SavedAccountRef> out;
  for (const auto& p : saved) out.push_back({p.id, p.label, p.email, p.display_name});
  return out;
}

std::optional<core::json::Json> admin_acl(const ImEngine& engine, const InboundMessage& message) {
  std::lock_guard lock(engine.instances_mutex);
  const auto found = engine.instances.find(message.instance_id);
  if (found == engine.instances.end()) return std::nullopt;
  return found->second.acl;
}

}  // namespace

std::string percent_text(double value) {
  return fmt::format("{}%", static_cast<long long>(std::nearbyint(value)));
}

AccountRow snapshot_quota_row(const account_profiles::SavedAccount& account, bool active,
                              bool english) {
  AccountRow row;
  row.account = account;
  row.active = active;
  const auto token = account::token_from_credentials_json(
      account_profiles::profile_auth_path(core::text::trim_unicode(account.id)));
  if (!token) {
    row.error = english ? "snapshot missing token" : "快照无 token";
    return row;
  }
  const auto quota = supervorrel_quota::fetch_quota(*token);
  if (quota.source == "error") {
    row.error = quota.message.value_or("quota unavailable");
  } else {
    row.remaining_percent = quota.remaining_percent;
    row.used_percent = quota.used_percent;
  }
  return row;
}

std::vector<AccountRow> collect_account_rows(
    const ImEngine& engine, const std::optional<std::string>& active_id,
    const std::vector<account_profiles::SavedAccount>& saved) {
  std::vector<AccountRow> rows;
  if (!saved.empty()) {
    const bool english = reply_language(engine) == "en";
    std::vector<std::future<AccountRow>> pending;
    for (const auto& a : saved)
      pending.push_back(
          std::async(std::launch::async, [a, english, active = active_id && *active_id == a.id] {
            return snapshot_quota_row(a, active, english);
          }));
    for (auto& p : pending) rows.push_back(p.get());
    return rows;
  }
  const auto profile = account::read_cli_profile();
  if (!profile.signed_in) return rows;
  AccountRow row;
  row.account.id = "_current";
  row.account.label = profile.email ? *profile.email : profile.display_name.value_or("Current");
  row.account.email = profile.email;
  row.account.display_name = profile.display_name;
  row.active = true;
  const auto token = account::token_from_credentials_json(account::cli_auth_path());
  if (!token) {
    row.error = text_in(reply_language(engine), "not signed in / no token", "未登录或无 token");
    rows.push_back(std::move(row));
    return rows;
  }
  const auto quota = supervorrel_quota::fetch_quota(*token);
  if (quota.source == "error") {
    row.error = quota.message.value_or("quota unavailable");
  } else {
    row.remaining_percent = quota.remaining_percent;
    row.used_percent = quota.used_percent;
  }
  const auto status = account::fetch_account_status(std::nullopt, true, true);
  row.plan = status.billing.subscription_tier;
  if (!row.remaining_percent) {
    row.remaining_percent = status.billing.remaining_percent;
    row.used_percent = status.billing.credit_usage_percent;
  }
  rows.push_back(std::move(row));
  return rows;
}

std::string account_list_text(const std::vector<AccountRow>& rows, std::string_view code) {
  if (rows.empty())
    return text_in(code,
                   "No Vorrel account signed in, and no saved multi-account snapshots.\nSign in "
                   "in Vorrel App → Settings → Account, then use **Add account** to save "
                   "snapshots for switching.",
                   "当前未登录，且没有已保存的多账号快照。\n请先在 Vorrel App「设置 → "
                   "账号」登录，并用「添加账号」保存快照后再切换。");
  std::string out = text_in(code, "**Vorrel accounts & SuperVorrel quota**",
                            "**Vorrel 账号与 SuperVorrel 额度**") +
                    "\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    std::string name(core::text::trim_unicode(r.account.label));
    if (r.account.email && !r.account.email->empty() && *r.account.email != name)
      name += " · " + *r.account.email;
    std::string quota;
    if (r.remaining_percent) {
      std::string used;
      if (r.used_percent)
        used = fmt::format(fmt::runtime(pick(code, " · used {}", " · 已用 {}")),
                           percent_text(*r.used_percent));
      quota = fmt::format(fmt::runtime(pick(code, "remaining **{}**{}", "剩余 **{}**{}")),
                          percent_text(*r.remaining_percent), used);
    } else if (r.error) {
      quota = *r.error;
    } else {
      quota = text_in(code, "quota unknown", "额度未知");
    }
    const std::string plan = r.plan && !r.plan->empty() ? " · " + *r.plan : "";
    out += fmt::format("\n{}. {}{} — {}{}", i + 1, r.active ? "★ " : "", name, quota, plan);
  }
  out += "\n\n";
  if (rows.size() == 1 && rows[0].account.id == "_current")
    return out + text_in(code,
                         "Only the current CLI session is shown (no multi-account snapshots).\nAdd "
                         "more accounts in Vorrel App → Settings → Account to enable `/account n` "
                         "switching.",
                         "当前仅显示 CLI 登录账号（尚无多账号快照）。\n在 Vorrel App「设置 → "
                         "账号」添加账号后，可用 `/account 序号` 切换。");
  return out + text_in(code, "Reply with a number to switch · `0` cancel · or `/account <n>`",
                       "回复序号切换 · `0` 取消 · 或 `/account <序号>`");
}

std::string quota_line(const account::BillingSnapshot& billing, std::string_view code) {
  const std::string plan = billing.subscription_tier && !billing.subscription_tier->empty()
                               ? *billing.subscription_tier
                               : "-";
  if (billing.remaining_percent && billing.credit_usage_percent)
    return fmt::format(fmt::runtime(pick(code, "Quota: **{} remaining** · used {} · plan {}",
                                         "额度：**剩余 {}** · 已用 {} · 套餐 {}")),
                       percent_text(*billing.remaining_percent),
                       percent_text(*billing.credit_usage_percent), plan);
  if (billing.remaining_percent)
    return fmt::format(fmt::runtime(pick(code, "Quota: **{} remaining** · plan {}",
                                         "额度：**剩余 {}** · 套餐 {}")),
                       percent_text(*billing.remaining_percent), plan);
  if (billing.available)
    return fmt::format(fmt::runtime(pick(code, "Quota loaded · plan {}", "额度已加载 · 套餐 {}")),
                       plan);
  return fmt::format(fmt::runtime(pick(code, "Quota: unavailable ({})", "额度：暂不可用（{}）")),
                     billing.message ? *billing.message : text_in(code, "no data", "无数据"));
}

void switch_account(ImEngine& engine, const std::string& id, const InboundMessage& message) {
  auto profile = account_profiles::switch_to(id);
  if (!profile) {
    (void)reply(
        engine, message,
        fmt::format(fmt::runtime(pick(reply_language(engine), "Switch failed: {}", "切换失败：{}")),
                    profile.error()));
    return;
  }
  if (const auto hooks = app_sessions::app_hooks()) {
    if (hooks->recycle_all_agents) hooks->recycle_all_agents("account_auth");
    if (hooks->emit) {
      hooks->emit(core::event_payload(core::events::kAccountChanged, {.source = "remote_im"}));
    }
  }
  const std::string label = profile->email ? *profile->email : profile->display_name.value_or(id);
  const auto status = account::fetch_account_status(std::nullopt, true, true);
  const auto code = reply_language(engine);
  (void)reply(
      engine, message,
      fmt::format(fmt::runtime(pick(
                      code, "Switched to **{}**\n{}\nNext Remote IM / App turns use this account.",
                      "已切换到 **{}**\n{}\n后续 Remote IM / App 对话将使用此账号。")),
                  label, quota_line(status.billing, code)));
}

bool account_admin(ImEngine& engine, const InboundMessage& message) {
  const auto acl = admin_acl(engine, message);
  if (acl && is_admin_sender(*acl, message.sender_id)) return true;
  (void)reply(
      engine, message,
      text_in(reply_language(engine), "Only an admin (adminFrom) can list or switch accounts.",
              "只有管理员（adminFrom）可以查看或切换账号。"));
  return false;
}

void handle_account_command(ImEngine& engine, const InboundMessage& message,
                            const std::optional<std::string>& query) {
  if (!account_admin(engine, message)) return;
  const auto index = account_profiles::load_index();
  const auto accounts = refs_of(index.profiles);
  const std::string key = scope_key(engine, message);
  if (query) {
    const auto code = reply_language(engine);
    if (accounts.empty()) {
      (void)reply(
          engine, message,
          text_in(code,
                  "No saved accounts yet. Sign in / add accounts in Vorrel App → Settings "
                  "→ Account, then try again.",
                  "尚无已保存账号。请先在 Vorrel App「设置 → 账号」登录或添加账号后再试。"));
      return;
    }
    auto chosen = resolve_account_pick(*query, accounts);
    if (!chosen) {
      (void)reply(
          engine, message,
          fmt::format(fmt::runtime(pick(code, "Account not found: `{}`. Send `/account` to list.",
                                        "未找到账号：`{}`。发送 `/account` 查看列表。")),
                      *query));
      return;
    }
    clear_pending_picks(engine, key, message);
    switch_account(engine, *chosen, message);
    return;
  }
  (void)reply(engine, message,
              text_in(reply_language(engine), "Loading accounts & quota…", "正在拉取账号与额度…"));
  const auto rows = collect_account_rows(engine, index.active_id, index.profiles);
  const auto code = reply_language(engine);
  const auto listing = account_list_text(rows, code);
  if (!accounts.empty())
    set_pending_pick(engine, key, message, PendingPick{PendingPick::Kind::Account, {}, accounts});
  if (message.channel == "telegram" && !accounts.empty()) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& a : accounts) pairs.emplace_back(a.id, a.label);
    (void)send_picker(engine, message,
                      control_plane::telegram_account_menu(listing, pairs, code, 0));
    return;
  }
  (void)reply(engine, message, listing);
}

void handle_account_page(ImEngine& engine, const InboundMessage& message, const std::string& key,
                         std::uint64_t page) {
  if (!account_admin(engine, message)) return;
  const auto index = account_profiles::load_index();
  const auto code = reply_language(engine);
  if (index.profiles.empty()) {
    (void)reply(engine, message,
                text_in(code, "No saved accounts yet. Add accounts in Vorrel App first.",
                        "尚无已保存账号。请先在 Vorrel App 中添加账号。"));
    return;
  }
  const auto listing =
      account_list_text(collect_account_rows(engine, index.active_id, index.profiles), code);
  const auto accounts = refs_of(index.profiles);
  set_pending_pick(engine, key, message, PendingPick{PendingPick::Kind::Account, {}, accounts});
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& a : accounts) pairs.emplace_back(a.id, a.label);
  edit_picker(engine, message, control_plane::telegram_account_menu(listing, pairs, code, page));
}

}  // namespace vorrel::remote_im::engine
