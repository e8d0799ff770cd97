/*
 * Takes one inbound chat message from arrival to reply. handle() refreshes the reply language,
 * then tries the text as a card action, a slash command, an answer to an open pick and last as an
 * agent prompt, so the rate limit here applies to prompts alone. Typed answers and card buttons
 * for projects and sessions share the same resolvers and save the resulting binding under the
 * scope key. Instances, language, pending picks and limiter are shared state, each behind its own
 * mutex, which is held for a short copy or check and not while a reply is sent.
 */
#include "remote_im/engine.hpp"

#include <utility>

#include <fmt/format.h>

#include "accounts/profiles.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "remote_im/access.hpp"
#include "remote_im/card_action.hpp"
#include "remote_im/choices.hpp"
#include "remote_im/texts.hpp"

namespace vorrel::remote_im::engine {
namespace {

using logging::field;

std::string_view text_for(const ImEngine& engine, std::string_view en, std::string_view zh) {
  return pick(reply_language(engine), en, zh);
}

void say(const ImEngine& engine, const InboundMessage& message, std::string_view en,
         std::string_view zh) {
  (void)reply(engine, message, std::string(text_for(engine, en, zh)));
}

// Returns a copy so that the access rules and options can be read after the lock is gone, even if
// the entry is changed or removed meanwhile.
std::optional<ChannelInstance> instance_copy(const ImEngine& engine, const std::string& id) {
  std::lock_guard lock(engine.instances_mutex);
  const auto found = engine.instances.find(id);
  if (found == engine.instances.end()) return std::nullopt;
  return found->second;
}

// The language source runs before the lock is taken, so a slow callback does not hold up threads
// that are reading the language.
void refresh_language(ImEngine& engine) {
  std::string code = engine.language_source ? engine.language_source() : reply_locale();
  std::lock_guard lock(engine.language_mutex);
  engine.language = std::move(code);
}

// A pick stored for the scope goes before one stored for the sender. The copy stays valid after
// clear_pending_picks removes the stored entry.
std::optional<PendingPick> pending_pick_for(const ImEngine& engine, const std::string& key,
                                            const std::string& sender) {
  std::lock_guard lock(engine.picks_mutex);
  if (const auto found = engine.pending_picks.find(key); found != engine.pending_picks.end())
    return found->second;
  if (const auto found = engine.pending_picks.find(sender); found != engine.pending_picks.end())
    return found->second;
  return std::nullopt;
}

// Falls back to the raw project id when the project is not in the list, and to an empty string
// when the binding has none.
std::string project_name(const std::vector<ScopedProject>& projects, const ScopeBinding& binding) {
  for (const auto& p : projects)
    if (binding.project_id && p.id == *binding.project_id) return p.name;
  return binding.project_id.value_or("");
}

// Both translations need the placeholders in the same order, name then directory. fmt::runtime
// turns off the compile-time check, so a template asking for more arguments would throw when the
// reply is built.
std::string bound_text(const ImEngine& engine, const std::string& name, const std::string& dir) {
  return fmt::format(
      fmt::runtime(text_for(engine, "Bound **{}**\n`{}`\nNext message starts a **new** session.",
                            "已绑定 **{}**\n`{}`\n下一条消息将开启**新**会话。")),
      name, dir);
}

std::string resumed_text(const ImEngine& engine, const std::string& id) {
  return fmt::format(fmt::runtime(text_for(engine, "Resumed session `{}`. Continue chatting.",
                                           "已恢复会话 `{}`。继续对话即可。")),
                     id);
}

// Handles an answer to an open list. An answer that matches nothing gets a hint and leaves the
// pick open, so the user can simply try again; a match clears the pick before the choice is
// applied.
void answer_pending_pick(ImEngine& engine, const InboundMessage& message, const PendingPick& pick,
                         const std::string& text, const std::string& key,
                         const std::string& default_dir) {
  const std::string sender = sender_key(message.channel, message.instance_id, message.sender_id);
  // Tested before the resolvers, so a project or account called "cancel" cannot be chosen by that
  // name, only in another way.
  if (text == "0" || core::text::iequals_ascii(text, "cancel")) {
    clear_pending_picks(engine, key, message);
    say(engine, message, "Cancelled.", "已取消。");
    return;
  }
  const ScopeBinding current = binding_or_default(engine, key, default_dir);
  // Cuts what is echoed back, so a long message sent by mistake does not fill the error reply.
  const std::string quoted = core::text::truncate_chars(text, 40);
  switch (pick.kind) {
    case PendingPick::Kind::Project: {
      // Projects are read afresh, so the number and the range in the hint refer to the current
      // list. Sessions and accounts are matched against the lists stored in the pick.
      const auto projects = instance_projects(engine, message.instance_id);
      auto chosen = resolve_project_pick(projects, text);
      if (!chosen) {
        logging::warn(kLogTarget, "remote_im: project text pick failed",
                      {field("pick", text), field("err", chosen.error()),
                       field("n_projects", projects.size())});
        (void)reply(
            engine, message,
            fmt::format(
                fmt::runtime(text_for(
                    engine, "Invalid pick `{}`. Send number (1–{}) or name, or 0 to cancel.",
                    "无效选择 `{}`。请发送序号（1–{}）或名称，或 0 取消。")),
                quoted, projects.size()));
        return;
      }
      clear_pending_picks(engine, key, message);
      save_binding(engine, key, *chosen);
      // The copy under the sender key is what handle_card_action falls back on when a chat has no
      // binding of its own.
      save_binding(engine, sender, *chosen);
      (void)reply(engine, message,
                  bound_text(engine, project_name(projects, *chosen), chosen->work_dir));
      return;
    }
    case PendingPick::Kind::Session: {
      auto chosen = resolve_session_pick(current, pick.sessions, text);
      if (!chosen) {
        say(engine, message, "Invalid pick. Send number, or 0 to cancel. (No session was bound.)",
            "无效选择。请发送序号，或 0 取消。（未绑定任何会话）");
        return;
      }
      // Both copies go: a copy left under the sender key would take the next prompt as an answer.
      clear_pending_picks(engine, key, message);
      // Saved for this scope only, unlike a project choice, so the sender's fallback binding does
      // not take on this session.
      save_binding(engine, key, *chosen);
      (void)reply(
          engine, message,
          resumed_text(engine, chosen->agent_session_id.value_or(chosen->local_session_id)));
      return;
    }
    case PendingPick::Kind::Account: {
      // Checked when the answer arrives, since showing the list and choosing from it are separate
      // messages. A refusal leaves the pick in place.
      if (!account_admin(engine, message)) return;
      auto chosen = resolve_account_pick(text, pick.accounts);
      if (!chosen) {
        (void)reply(
            engine, message,
            fmt::format(
                fmt::runtime(text_for(
                    engine, "Invalid pick `{}`. Send number (1–{}) or label, or 0 to cancel.",
                    "无效选择 `{}`。请发送序号（1–{}）或标签，或 0 取消。")),
                quoted, pick.accounts.size()));
        return;
      }
      clear_pending_picks(engine, key, message);
      switch_account(engine, *chosen, message);
      return;
    }
  }
}

}  // namespace

std::string reply_language(const ImEngine& engine) {
  std::lock_guard lock(engine.language_mutex);
  return engine.language;
}

// Decides whether a group message must mention the bot. The instance's own require_mention comes
// first, then requireMention from the access rules, then the inverse of group_reply_all. With
// group_reply_all true and neither of the others set, no mention is needed.
bool mention_required(const core::json::Json& options, const core::json::Json& acl) {
  // Keeps "absent or not a boolean" apart from false, so a value of the wrong type does not count
  // as a decision.
  const auto boolean = [](const core::json::Json& object, const char* key) -> std::optional<bool> {
    if (!object.is_object()) return std::nullopt;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
  };
  if (auto own = boolean(options, "require_mention")) return *own;
  // The key's presence alone shuts out the access rule. With require_mention set to the string
  // "no", requireMention is ignored and the choice falls to group_reply_all or the default.
  const bool own_present = options.is_object() && options.contains("require_mention");
  if (!own_present) {
    if (auto rule = boolean(acl, "requireMention")) return *rule;
  }
  if (auto all = boolean(options, "group_reply_all")) return !*all;
  // When nothing decides, the bot stays quiet in groups until it is mentioned.
  return true;
}

// Tries the chat first and, if that fails, writes to the sender directly. Failures of a send are
// logged here, which is why callers can discard the result.
outbound::SendResult reply(const ImEngine& engine, const InboundMessage& message,
                           const std::string& text) {
  const auto text_len = text.size();
  logging::info(kLogTarget, "remote_im: reply attempt",
                {field("instance", message.instance_id), field("chat", message.chat_id),
                 field("text_len", text_len)});
  std::optional<std::string> thread;
  if (message.thread_id) {
    // A blank thread id is passed on as no thread at all.
    const auto trimmed = core::text::trim_unicode(*message.thread_id);
    if (!trimmed.empty()) thread = std::string(trimmed);
  }
  if (!engine.outbound) return std::unexpected("no outbound table");
  // A text the platform takes as several messages may have gone out in part: the second try
  // sends the rest, never the pieces the chat has already.
  outbound::PieceProgress progress;
  auto first = outbound::send_text(*engine.outbound, message.instance_id,
                                   {message.chat_id, text, message.message_id, thread, &progress});
  if (first) {
    logging::info(kLogTarget, "remote_im: reply ok",
                  {field("instance", message.instance_id), field("chat", message.chat_id),
                   field("text_len", text_len)});
    return first;
  }
  // A second try needs a different target. With no sender id, or one equal to the chat id, it
  // would have nowhere to go or repeat the send that just failed.
  if (message.sender_id.empty() || message.sender_id == message.chat_id) {
    logging::error(kLogTarget, "remote_im: outbound reply failed",
                   {field("instance", message.instance_id), field("chat", message.chat_id),
                    field("err", first.error())});
    return first;
  }
  // If two of five pieces reached the chat, skip becomes 2 and the direct message begins with the
  // third.
  progress.skip = progress.sent;
  // The message id is left out because that message belongs to the chat that could not be reached;
  // the thread is still passed.
  auto second = outbound::send_text(*engine.outbound, message.instance_id,
                                    {message.sender_id, text, std::nullopt, thread, &progress});
  if (second) {
    logging::info(kLogTarget, "remote_im: reply ok via sender_id fallback",
                  {field("instance", message.instance_id), field("sender", message.sender_id)});
    return second;
  }
  // Both errors go to the log, since the caller receives only the second.
  logging::error(kLogTarget, "remote_im: outbound reply failed",
                 {field("instance", message.instance_id), field("chat", message.chat_id),
                  field("sender", message.sender_id), field("err", first.error()),
                  field("err2", second.error())});
  return second;
}

// Carries out a button press. The id in the button is looked up again in current data before it is
// used, as the card may be older than the lists it was made from.
void handle_card_action(ImEngine& engine, const CardAction& action, const InboundMessage& message) {
  const auto instance = instance_copy(engine, message.instance_id);
  if (!instance) return;
  // This check is needed here because handle() passes card actions on before it reaches its own
  // sender check.
  if (!channels::is_allowed_sender(instance->acl, message.sender_id)) {
    say(engine, message, "You are not on the allow_from list.", "你不在 allow_from 白名单中。");
    return;
  }
  const std::string key = scope_key(engine, message);
  const std::string sender = sender_key(message.channel, message.instance_id, message.sender_id);
  const std::string default_dir = default_work_dir(engine, message.instance_id);
  // Looks for a binding under the scope, then the sender, then takes the default. After these
  // steps current holds a value, which the dereferences below depend on.
  auto current = lookup_binding(engine, key);
  if (!current) current = lookup_binding(engine, sender);
  if (!current) current = binding_or_default(engine, key, default_dir);
  // Turning a page keeps the pick, so a number can still be typed after browsing. The other
  // buttons close it, even when their own lookup then fails.
  if (action.kind != CardAction::Kind::Page) clear_pending_picks(engine, key, message);
  switch (action.kind) {
    case CardAction::Kind::Project: {
      const auto projects = instance_projects(engine, message.instance_id);
      auto chosen = resolve_project_pick(projects, action.id);
      if (!chosen) {
        say(engine, message, "Project not found. Send /p again.", "未找到项目。请重新发送 /p。");
        return;
      }
      save_binding(engine, key, *chosen);
      save_binding(engine, sender, *chosen);
      (void)reply(engine, message,
                  bound_text(engine, project_name(projects, *chosen), chosen->work_dir));
      return;
    }
    case CardAction::Kind::Session: {
      // Sessions are fetched again for the bound project. Without a project or a session callback,
      // the resolver is given an empty list.
      std::vector<ResumableSession> sessions;
      if (current->project_id && engine.resumable_sessions)
        sessions = engine.resumable_sessions(current->project_id);
      auto chosen = resolve_session_pick(*current, sessions, action.id);
      if (!chosen) {
        say(engine, message, "Session not found. Send /r again.", "未找到会话。请重新发送 /r。");
        return;
      }
      save_binding(engine, key, *chosen);
      (void)reply(engine, message, resumed_text(engine, chosen->agent_session_id.value_or("")));
      return;
    }
    case CardAction::Kind::Account:
      // Comes before the profile index is read, so a sender without admin rights gets the same
      // reply whether or not the account exists.
      if (!is_admin_sender(instance->acl, message.sender_id)) {
        say(engine, message, "Only an admin (adminFrom) can list or switch accounts.",
            "只有管理员（adminFrom）可以查看或切换账号。");
        return;
      }
      {
        // The id goes to switch_account without passing through a resolver, so it is first
        // compared with the saved profiles.
        const auto index = account_profiles::load_index();
        const bool known =
            std::ranges::any_of(index.profiles, [&](const auto& p) { return p.id == action.id; });
        if (!known) {
          say(engine, message, "Account not found. Send /account again.",
              "未找到账号。请重新发送 /account。");
          return;
        }
      }
      switch_account(engine, action.id, message);
      return;
    case CardAction::Kind::Cancel:
      // Any open pick was already cleared above, so only the confirmation is left to send.
      say(engine, message, "Cancelled.", "已取消。");
      return;
    case CardAction::Kind::Page:
      handle_page_action(engine, action, message, *current);
      return;
  }
}

// Entry point for one message. The order of the checks matters, as each step returns once it has
// dealt with the text. The turn handle is moved on to a slash command or an agent turn; on the
// other paths it is destroyed when this function returns.
void handle(ImEngine& engine, const InboundMessage& message, std::optional<TurnHandle> turn) {
  // Runs first so that refusals sent further down already use the current language.
  refresh_language(engine);
  logging::info(kLogTarget, "remote_im: handle begin",
                {field("channel", message.channel), field("instance", message.instance_id),
                 field("content_len", message.text.size())});
  const std::string trimmed(core::text::trim_unicode(message.text));
  // Text with the card prefix ends in this block even when it cannot be parsed, so a broken button
  // payload is never sent to the agent as a prompt. Buttons are also handled ahead of the mention
  // rule and work in groups without one.
  if (trimmed.size() >= kCardActionPrefix.size() && trimmed.starts_with(kCardActionPrefix)) {
    if (auto action = parse_card_action_text(trimmed)) {
      handle_card_action(engine, *action, message);
      return;
    }
    logging::warn(kLogTarget, "remote_im: unparseable card action payload",
                  {field("content", core::text::truncate_chars(message.text, 200))});
    // The refusal is still only for senders that may talk to this instance.
    const auto instance = instance_copy(engine, message.instance_id);
    if (!instance) return;
    if (!channels::is_allowed_sender(instance->acl, message.sender_id)) {
      say(engine, message, "You are not on the allow_from list.",
          "你不在 allow_from 白名单中。请管理员把你的 open_id 加入配置。");
      return;
    }
    say(engine, message,
        "Could not read that card button. Send /p again, or reply with the number.",
        "无法识别卡片按钮。请重新发送 /p，或直接回复序号（如 2）。");
    return;
  }
  // Reached only by text without the prefix, for any other form the parser accepts.
  if (auto action = parse_card_action_text(trimmed)) {
    handle_card_action(engine, *action, message);
    return;
  }
  const auto instance = instance_copy(engine, message.instance_id);
  if (!instance) {
    logging::warn(kLogTarget, "remote_im: drop message — instance not registered in engine",
                  {field("instance", message.instance_id), field("channel", message.channel)});
    return;
  }
  if (trimmed.empty()) return;
  // Stands before the sender check on purpose of order: people off the list who chat in a group
  // without mentioning the bot get no refusal. Chats of other types skip the mention rule.
  if (message.chat_type == "group" && mention_required(instance->options, instance->acl) &&
      !message.mentioned)
    return;
  if (!channels::is_allowed_sender(instance->acl, message.sender_id)) {
    say(engine, message, "You are not on the allow_from list.",
        "你不在 allow_from 白名单中。请管理员把你的 open_id 加入配置。");
    return;
  }
  const std::string key = scope_key(engine, message);
  const std::string sender = sender_key(message.channel, message.instance_id, message.sender_id);
  const std::string default_dir = default_work_dir(engine, message.instance_id);
  // Read before the command is parsed, because both a command and a plain answer need to know
  // whether a list is open.
  const auto pending = pending_pick_for(engine, key, sender);
  if (auto command = slash::parse_slash_command(trimmed)) {
    // A command abandons the open list. Clearing comes before the handler runs, so a new pick
    // opened by that handler is not wiped out.
    if (pending) clear_pending_picks(engine, key, message);
    logging::info(kLogTarget, "remote_im: slash command",
                  {field("cmd", slash::debug_text(*command))});
    handle_slash_command(*command, std::move(turn), engine, message, key, default_dir);
    logging::info(kLogTarget, "remote_im: slash done");
    return;
  }
  if (pending) {
    // Answers return before the limiter, so choosing from a list does not use up the sender's
    // allowance for agent turns.
    answer_pending_pick(engine, message, *pending, trimmed, key, default_dir);
    return;
  }
  std::optional<std::chrono::nanoseconds> wait;
  {
    // The lock ends with this block, so the refusal below is sent without holding up other
    // messages that need the limiter.
    std::lock_guard lock(engine.limiter_mutex);
    engine.limiter.prune();
    wait = engine.limiter.check(rate_key(message));
  }
  // A value means the prompt is refused, and it tells how long to wait. The message is not queued,
  // so the user has to send it again.
  if (wait) {
    const auto secs = wait_seconds(*wait);
    logging::warn(kLogTarget, "remote_im: inbound rate limited (honest reply)",
                  {field("scope", key), field("retry_secs", secs)});
    (void)reply(engine, message,
                fmt::format(fmt::runtime(text_for(
                                engine,
                                "Rate limited: too many remote turns. Try again in about {}s. "
                                "(Bridge soft-limit; not a silent drop.)",
                                "已触发速率限制：远程回合过于频繁。约 {} 秒后再试。（Bridge "
                                "软限制，非静默丢弃）")),
                            secs));
    return;
  }
  logging::info(kLogTarget, "remote_im: agent turn");
  // The agent receives the trimmed text, the same form the command and pick checks worked on.
  run_agent_turn(engine, message, trimmed, key, default_dir, std::move(turn));
}

}  // namespace vorrel::remote_im::engine
