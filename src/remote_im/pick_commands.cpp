// "/p", "/r" and "/account": choose a project, resume a session, list accounts.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "accounts/profiles.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "remote_im/access.hpp"
#include "remote_im/choices.hpp"
#include "remote_im/engine.hpp"
#include "remote_im/picker_cards.hpp"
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

std::optional<std::string> reply_thread(const InboundMessage& message) {
  if (!message.thread_id) return std::nullopt;
  const auto trimmed = core::text::trim_unicode(*message.thread_id);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::int64_t> parse_message_id(std::string_view id) {
  std::string_view digits = id;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t value = 0;
  const auto* begin = id.data() + (id[0] == '+' ? 1 : 0);
  const auto [end, ec] = std::from_chars(begin, id.data() + id.size(), value);
  if (ec != std::errc{} || end != id.data() + id.size()) return std::nullopt;
  return value;
}

}  // namespace

outbound::SendResult send_picker(const ImEngine& engine, const InboundMessage& message,
                                 core::json::Json card, bool as_reply) {
  if (!engine.outbound) return std::unexpected("no outbound table");
  std::optional<std::string> reply_to;
  if (as_reply && !message.message_id.empty()) reply_to = message.message_id;
  auto sent =
      outbound::send_card(*engine.outbound, message.instance_id,
                          {message.chat_id, std::move(card), reply_to, reply_thread(message)});
  if (!sent)
    logging::warn(kLogTarget, "remote_im: picker card send failed",
                  {logging::field("instance", message.instance_id),
                   logging::field("chat", message.chat_id), logging::field("err", sent.error())});
  return sent;
}

void edit_picker(const ImEngine& engine, const InboundMessage& message, core::json::Json menu) {
  if (!menu.contains("text") || !menu["text"].is_string()) menu["text"] = "Select:";
  if (!menu.contains("reply_markup"))
    menu["reply_markup"] = core::json::Json{{"inline_keyboard", core::json::Json::array()}};
  if (engine.outbound) {
    const auto instance = engine.outbound->instance(message.instance_id);
    const auto* sender = instance ? engine.outbound->sender(instance->channel) : nullptr;
    const auto id = parse_message_id(message.message_id);
    if (instance && sender && sender->edit_card && id) {
      auto edited = sender->edit_card(*instance, std::to_string(*id),
                                      {message.chat_id, menu, std::nullopt, reply_thread(message)});
      if (edited) return;
      logging::warn(kLogTarget, "remote_im: picker edit failed, sending a new card",
                    {logging::field("err", edited.error())});
    }
  }
  (void)send_picker(engine, message, std::move(menu), false);
}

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
  const PendingPick pick{PendingPick::Kind::Project, {}, {}};
  if (instance_uses_cards(engine, message)) {
    (void)send_picker(
        engine, message,
        control_plane::project_picker(message.channel, projects, reply_language(engine)));
    set_pending_pick(engine, key, message, pick);
    return;
  }
  set_pending_pick(engine, key, message, pick);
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
  if (sessions.empty()) {
    (void)reply(engine, message, session_list_text(sessions, reply_language(engine)));
    return;
  }
  const PendingPick pick{PendingPick::Kind::Session, sessions, {}};
  if (instance_uses_cards(engine, message)) {
    (void)send_picker(
        engine, message,
        control_plane::session_picker(message.channel, sessions, reply_language(engine)));
    set_pending_pick(engine, key, message, pick);
    return;
  }
  set_pending_pick(engine, key, message, pick);
  (void)reply(engine, message, session_list_text(sessions, reply_language(engine)));
}

void handle_page_action(ImEngine& engine, const CardAction& action, const InboundMessage& message,
                        const ScopeBinding& current) {
  if (message.channel != "telegram") return;
  const std::string key = scope_key(engine, message);
  const auto code = reply_language(engine);
  if (action.menu == "project") {
    const auto projects = instance_projects(engine, message.instance_id);
    if (projects.empty()) {
      (void)reply(engine, message, trusted_projects_text(projects, code));
      return;
    }
    set_pending_pick(engine, key, message, PendingPick{PendingPick::Kind::Project, {}, {}});
    edit_picker(engine, message, control_plane::telegram_project_menu(projects, code, action.page));
  } else if (action.menu == "session") {
    std::vector<ResumableSession> sessions;
    if (current.project_id && engine.resumable_sessions)
      sessions = engine.resumable_sessions(current.project_id);
    if (sessions.empty()) {
      (void)reply(engine, message, session_list_text(sessions, code));
      return;
    }
    set_pending_pick(engine, key, message, PendingPick{PendingPick::Kind::Session, sessions, {}});
    edit_picker(engine, message, control_plane::telegram_session_menu(sessions, code, action.page));
  } else if (action.menu == "account") {
    handle_account_page(engine, message, key, action.page);
  }
}

}  // namespace vorrel::remote_im::engine
