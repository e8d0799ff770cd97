// The chat's slash commands.
#include <fmt/format.h>

#include "remote_im/engine.hpp"
#include "remote_im/texts.hpp"

namespace vorrel::remote_im::engine {
namespace {

using CommandKind = slash::SlashCommand::Kind;

// Sent as it stands, not as a format string, so braces here would need no doubling. It has to be
// kept in step with the words the parser accepts and with kHelpZh, which lists the same commands
// line for line.
constexpr std::string_view kHelpEn =
    "**Vorrel Remote IM** — local Vorrel Build via IM\n"
    "\n"
    "Commands (Telegram: type `/` for the native menu):\n"
    "- `/start` · `/help` — this message\n"
    "- `/p` · `/project` — list / bind a trusted project\n"
    "- `/p <name|n>` — bind by name or number\n"
    "- `/r` · `/resume` — list / resume a prior session\n"
    "- `/r <n>` — resume by number\n"
    "- `/new` — fresh session (keep project)\n"
    "- `/account` · `/quota` — list accounts & remaining SuperVorrel quota\n"
    "- `/account <n|label>` · `/switch <n>` — switch Vorrel account\n"
    "- `/whoami` — show your sender id\n"
    "- `/status` — snapshot\n"
    "- `/context` — current context usage (agent-reported or clearly marked estimate)\n"
    "- `/compact [note]` — compact the current session context\n"
    "- `/stop` — cancel in-flight turn\n"
    "- `0` — cancel number-pick mode";

constexpr std::string_view kHelpZh =
    "**Vorrel Remote IM** — 本地 Vorrel Build 远程 IM 桥\n"
    "\n"
    "命令（Telegram 输入 `/` 可唤起原生命令菜单）：\n"
    "- `/start` · `/help` — 显示帮助\n"
    "- `/p` · `/project` — 列出 / 绑定已信任项目\n"
    "- `/p <名|序号>` — 按名称或序号绑定\n"
    "- `/r` · `/resume` — 列出 / 恢复历史会话\n"
    "- `/r <序号>` — 按序号恢复\n"
    "- `/new` — 保持项目，开启新会话\n"
    "- `/account` · `/quota` — 查看已保存账号与剩余额度\n"
    "- `/account <序号|标签>` · `/switch <序号>` — 切换 Vorrel 账号\n"
    "- `/whoami` — 查看发送者 id\n"
    "- `/status` — 状态快照\n"
    "- `/context` — 当前会话上下文用量（上报值或明确标注的估算值）\n"
    "- `/compact [备注]` — 压缩当前会话上下文\n"
    "- `/stop` — 中断当前任务\n"
    "- `0` — 取消序号选择";

// Has no default label, so compilers that check switches over enums can point out a mode added
// later. New leaves the switch and shares the final return with values outside the enum.
std::string_view mode_name(PendingMode mode) {
  switch (mode) {
    case PendingMode::Resume:
      return "Resume";
    case PendingMode::Continue:
      return "Continue";
    case PendingMode::New:
      break;
  }
  return "New";
}

// Returns an owned string for use as a run-time format. As a temporary it lives until the end of
// the full expression, which covers the fmt::format call that reads it.
std::string text_in(const ImEngine& engine, std::string_view en, std::string_view zh) {
  return std::string(pick(reply_language(engine), en, zh));
}

}  // namespace

std::string help_text(std::string_view code) {
  return std::string(pick(code, kHelpEn, kHelpZh));
}

// Runs one parsed command for the chat scope named by `key`. Cases answer directly or hand over to
// a handler, and all of them leave by break, so control reaches the release of `turn` at the end;
// a return inside a case would skip it.
void handle_slash_command(const slash::SlashCommand& command, std::optional<TurnHandle> turn,
                          ImEngine& engine, const InboundMessage& message, const std::string& key,
                          const std::string& default_work_dir) {
  switch (command.kind) {
    case CommandKind::Help:
      (void)reply(engine, message, help_text(reply_language(engine)));
      break;
    case CommandKind::New: {
      // The new binding starts from the current folder and project, so the chat keeps its place
      // while everything else comes from fresh_binding.
      const auto current = binding_or_default(engine, key, default_work_dir);
      ScopeBinding next = fresh_binding(current.work_dir);
      next.project_id = current.project_id;
      // Copied before the binding is moved into save_binding, because the reply below still needs
      // the id.
      const auto id = next.local_session_id;
      save_binding(engine, key, std::move(next));
      (void)reply(
          engine, message,
          fmt::format(fmt::runtime(text_in(engine, "New session: `{}`", "已开启新会话：`{}`")),
                      id));
      break;
    }
    case CommandKind::Whoami:
      (void)reply(engine, message,
                  fmt::format("**身份**\n- sender: `{}`\n- chat: `{}`\n- type: `{}`",
                              message.sender_id, message.chat_id, message.chat_type));
      break;
    case CommandKind::Status: {
      // A chat without a saved binding gets a status too, built on the default folder. An absent
      // project or agent session is shown as "-".
      const auto b = binding_or_default(engine, key, default_work_dir);
      (void)reply(
          engine, message,
          fmt::format("**Status**\n- project: `{}`\n- work_dir: `{}`\n- agent_session: "
                      "`{}`\n- mode: {}\n- turns: {}\n- vorrel: `{}`\n- channel: `{}`",
                      b.project_id.value_or("-"), b.work_dir, b.agent_session_id.value_or("-"),
                      mode_name(b.pending_mode), b.turn_count, agent_cli_path(), message.channel));
      break;
    }
    case CommandKind::Stop: {
      // The number of cancelled turns picks the reply: zero says that nothing was running, one or
      // more that the stop signal was sent.
      const auto stopped = cancel_turns(*engine.turns, key);
      (void)reply(engine, message,
                  std::string(stop_reply_text(reply_language(engine), stopped == 0)));
      break;
    }
    // The format is chosen at run time, so fmt cannot check it while compiling. Both languages
    // need a single placeholder for the word; a second one would throw when the reply is built.
    case CommandKind::Unknown:
      (void)reply(engine, message,
                  fmt::format(fmt::runtime(text_in(engine, "Unknown command `/{}`. Send `/help`.",
                                                   "未知命令 `/{}`。发送 `/help` 查看。")),
                              command.raw));
      break;
    case CommandKind::Project:
      handle_project_command(engine, message, key, default_work_dir, command.arg);
      break;
    case CommandKind::Resume:
      handle_resume_command(engine, message, key, default_work_dir, command.arg);
      break;
    case CommandKind::Account:
      handle_account_command(engine, message, command.arg);
      break;
    // The one command that is handed `turn`; the others run without seeing it.
    case CommandKind::Compact:
      handle_compact_command(engine, message, key, default_work_dir, command.arg, turn);
      break;
    case CommandKind::Context:
      handle_context_command(engine, message, key, default_work_dir);
      break;
  }
  // Comes after the command's work and reply, so the turn stays held while they run. Callers that
  // hold no turn pass an empty optional, and nothing is released.
  if (turn) turn->release();
}

}  // namespace vorrel::remote_im::engine
