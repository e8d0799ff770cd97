// "/p", "/r" and "/account": choose a project, resume a session, list accounts.
#include <fmt/format.h>

#include "accounts/profiles.hpp"
#include "core/text.hpp"
#include "remote_im/access.hpp"
#include "remote_im/choices.hpp"
#include "remote_im/engine.hpp"
#include "remote_im/texts.hpp"

namespace vorrel::remote_im::engine {
namespace {

std::string in_language(const ImEngine& engine, std::string_view en, std::string_view zh) {
  return std::string(pick(reply_language(engine), en, zh));
}

std::optional<core::json::Json> instance_options(const ImEngine& engine, const std::string& id) {
  std::lock_guard lock(engine.instances_mutex);
  const auto found = engine.instances.find(id);
  if (found == engine.instances.end()) return std::nullopt;
  return found->second.options;
}

}  // namespace

bool instance_uses_cards(const ImEngine& engine, const InboundMessage& message) {
  const auto options = instance_options(engine, message.instance_id);
  if (options && options->is_object()) {
    if (const auto p = options->find("presenter"); p != options->end() && p->is_string()) {
      const auto value = core::text::ascii_lower(core::text::trim_unicode(p->get<std::string>()));
      if (value == "card" || value == "cards") return true;
      if (value == "text" || value == "plain") return false;
    }
    if (const auto e = options->find("enable_card"); e != options->end() && e->is_boolean())
      return e->get<bool>();
  }
  const auto& kind = message.channel;
  return kind == "lark" || kind == "feishu" || kind == "dingtalk" || kind == "telegram";
}

std::string trusted_projects_text(const std::vector<ScopedProject>& projects,
                                  std::string_view code) {
  if (projects.empty())
    return std::string(pick(code, "No trusted projects. Trust a folder in Vorrel App first.",
                            "没有已信任项目。请先在 Vorrel App 中信任项目目录。"));
  std::string out(pick(code, "**Trusted projects** — reply with number or name:",
                       "**已信任项目** — 回复序号或名称："));
  for (std::size_t i = 0; i < projects.size(); ++i)
    out += fmt::format("\n{}. {} — `{}`", i + 1, projects[i].name, projects[i].path);
  return out + "\n" + std::string(pick(code, "0 — cancel", "0 — 取消"));
}

std::string session_list_text(const std::vector<ResumableSession>& sessions,
                              std::string_view code) {
  if (sessions.empty())
    return std::string(pick(code, "No sessions in this project. Send a message to start a new one.",
                            "该项目下没有可恢复会话。直接发送消息将开启新会话。"));
  std::string out(pick(code, "**Sessions** — reply with number:", "**会话** — 回复序号："));
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    const auto& s = sessions[i];
    std::string_view ref;
    if (s.agent_session_id) ref = core::text::trim_unicode(*s.agent_session_id);
    if (ref.empty()) ref = s.id;
    out += fmt::format("\n{}. {} · `{}`", i + 1, s.title, ref);
    if (!s.updated_at.empty()) out += " · " + s.updated_at;
  }
  return out + "\n" + std::string(pick(code, "0 — cancel", "0 — 取消"));
}

void handle_project_command(ImEngine& engine, const InboundMessage& message, const std::string& key,
                            const std::string& default_work_dir,
                            const std::optional<std::string>& query) {
  const auto projects = instance_projects(engine, message.instance_id);
  if (projects.empty()) {
    (void)reply(engine, message,
                in_language(engine,
                            "No trusted projects in scope. Trust a folder in Vorrel App, or widen "
                            "project scope in Remote control settings.",
                            "当前范围内没有已信任项目。请先在 Vorrel App "
                            "中信任项目，或在远程控制设置中放宽项目范围。"));
    return;
  }
  if (query) {
    (void)binding_or_default(engine, key, default_work_dir);
    auto chosen = resolve_project_pick(projects, *query);
    if (!chosen) {
      (void)reply(engine, message,
                  fmt::format(fmt::runtime(in_language(engine, "Not found: {}. Send /p again.",
                                                       "未找到：{}。请重新发送 /p。")),
                              *query));
      return;
    }
    const auto id = chosen->project_id.value_or("");
    const auto dir = chosen->work_dir;
    save_binding(engine, key, std::move(*chosen));
    (void)reply(
        engine, message,
        fmt::format(fmt::runtime(in_language(
                        engine, "Bound **{}**\n`{}`\nNext message starts a **new** session.",
                        "已绑定 **{}**\n`{}`\n下一条消息将开启**新**会话。")),
                    id, dir));
    return;
  }
  // The picker cards are not built yet: every channel gets the numbered list.
  set_pending_pick(engine, key, message, PendingPick{PendingPick::Kind::Project, {}, {}});
  (void)reply(engine, message, trusted_projects_text(projects, reply_language(engine)));
}

void handle_resume_command(ImEngine& engine, const InboundMessage& message, const std::string& key,
                           const std::string& default_work_dir,
                           const std::optional<std::string>& query) {
  const auto projects = instance_projects(engine, message.instance_id);
  const auto existing = lookup_binding(engine, key);
  if (projects.empty() || core::text::trim_unicode(default_work_dir).empty() ||
      (existing && !binding_in_scope(existing->project_id, existing->work_dir, projects))) {
    if (existing) remove_binding(engine, key);
    (void)reply(engine, message, std::string(no_available_project_text(reply_language(engine))));
    return;
  }
  auto binding = binding_or_default(engine, key, default_work_dir);
  if (!binding.project_id) {
    const auto same =
        std::ranges::find_if(projects, [&](const auto& p) { return p.path == binding.work_dir; });
    if (same == projects.end()) {
      (void)reply(engine, message,
                  in_language(engine, "No project bound. Send /p first.",
                              "尚未绑定项目。请先发送 /p 选择项目。"));
      return;
    }
    binding.project_id = same->id;
    save_binding(engine, key, binding);
  }
  binding = binding_or_default(engine, key, default_work_dir);
  std::vector<ResumableSession> sessions;
  if (engine.resumable_sessions) sessions = engine.resumable_sessions(binding.project_id);
  if (query) {
    auto chosen = resolve_session_pick(binding, sessions, *query);
    if (!chosen) {
      (void)reply(engine, message,
                  fmt::format(fmt::runtime(in_language(
                                  engine, "Not found: {}. Send /r again. (No session was bound.)",
                                  "未找到：{}。请重新发送 /r。（未绑定任何会话）")),
                              *query));
      return;
    }
    const auto agent = chosen->agent_session_id.value_or("");
    save_binding(engine, key, std::move(*chosen));
    (void)reply(
        engine, message,
        fmt::format(fmt::runtime(in_language(engine, "Resumed session `{}`. Continue chatting.",
                                             "已恢复会话 `{}`。继续对话即可。")),
                    agent));
    return;
  }
  if (!sessions.empty())
    set_pending_pick(engine, key, message, PendingPick{PendingPick::Kind::Session, sessions, {}});
  (void)reply(engine, message, session_list_text(sessions, reply_language(engine)));
}

void handle_account_command(ImEngine& engine, const InboundMessage& message,
                            const std::optional<std::string>& query) {
  core::json::Json acl;
  {
    std::lock_guard lock(engine.instances_mutex);
    if (const auto found = engine.instances.find(message.instance_id);
        found != engine.instances.end())
      acl = found->second.acl;
  }
  if (!is_admin_sender(acl, message.sender_id)) {
    (void)reply(engine, message,
                in_language(engine, "Only an admin (adminFrom) can list or switch accounts.",
                            "只有管理员（adminFrom）可以查看或切换账号。"));
    return;
  }
  const auto index = account_profiles::load_index();
  if (index.profiles.empty()) {
    (void)reply(
        engine, message,
        in_language(engine,
                    "No saved accounts yet. Sign in / add accounts in Vorrel App → Settings "
                    "→ Account, then try again.",
                    "尚无已保存账号。请先在 Vorrel App「设置 → 账号」登录或添加账号后再试。"));
    return;
  }
  std::vector<SavedAccountRef> accounts;
  for (const auto& p : index.profiles) accounts.push_back({p.id, p.label, p.email, p.display_name});
  if (query) {
    auto chosen = resolve_account_pick(*query, accounts);
    if (!chosen) {
      (void)reply(engine, message,
                  fmt::format(fmt::runtime(in_language(
                                  engine, "Account not found: `{}`. Send `/account` to list.",
                                  "未找到账号：`{}`。发送 `/account` 查看列表。")),
                              *query));
      return;
    }
  }
  (void)reply(
      engine, message,
      in_language(engine, "Switching accounts from chats is not available in this version yet.",
                  "此版本暂不支持在聊天中切换账号。"));
}

}  // namespace vorrel::remote_im::engine
