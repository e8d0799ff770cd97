// "/compact": one agent turn that compacts the conversation's agent context.
#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "remote_im/engine.hpp"
#include "remote_im/error_class.hpp"
#include "remote_im/texts.hpp"

namespace vorrel::remote_im::engine {

// Puts a comma before each digit, except the first, that has a multiple of three digits from
// itself to the end. For 1234567 that holds at index 1 (six left) and index 4 (three left), giving
// 1,234,567.
std::string group_thousands(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // Without the i > 0 test, 123456 would come out as ",123,456".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Fills a compact record from the best source for each field. Values in the runner's event win,
// and its gaps are filled from the caller's earlier count, the run's usage and the user's note.
// With no event the record is built from those alone and its trigger is "manual".
ContextCompactSnapshot compact_snapshot_or_manual(
    const std::optional<ContextCompactSnapshot>& event, std::optional<std::uint64_t> before,
    const std::optional<ContextUsageSnapshot>& usage, const std::optional<std::string>& note) {
  std::optional<std::string> trimmed_note;
  if (note) {
    // A note of nothing but whitespace counts as no note.
    const auto t = core::text::trim_unicode(*note);
    if (!t.empty()) trimmed_note = std::string(t);
  }
  const auto after = usage ? usage->total_tokens : std::nullopt;
  ContextCompactSnapshot c =
      event.value_or(ContextCompactSnapshot{"manual", before, after, {}, trimmed_note});
  // The tests ask whether a value is present, not whether it is nonzero, so a reported count of 0
  // is kept.
  if (!c.tokens_before) c.tokens_before = before;
  if (!c.tokens_after) c.tokens_after = after;
  if (!c.note) c.note = trimmed_note;
  return c;
}

// Usage from the run wins even when it has no total. Failing that, the size is derived from the
// after count, and with neither it stays unknown.
std::optional<ContextUsageSnapshot> usage_after_compact(
    const std::optional<ContextUsageSnapshot>& usage, const ContextCompactSnapshot& compact) {
  if (usage) return usage;
  if (compact.tokens_after) return usage_after_compaction(*compact.tokens_after);
  return std::nullopt;
}

// The text starts with its own newline because the reply templates put it straight after a full
// stop. With no counts it is empty and leaves no blank line.
std::string compact_summary(const ContextCompactSnapshot& c) {
  if (c.tokens_before && c.tokens_after)
    return fmt::format("\n- context: {} → {} tokens", group_thousands(*c.tokens_before),
                       group_thousands(*c.tokens_after));
  if (c.tokens_before)
    return fmt::format("\n- before: {} tokens", group_thousands(*c.tokens_before));
  if (c.tokens_after) return fmt::format("\n- after: {} tokens", group_thousands(*c.tokens_after));
  return {};
}

void handle_compact_command(ImEngine& engine, const InboundMessage& message, const std::string& key,
                            const std::string& default_work_dir,
                            const std::optional<std::string>& note,
                            std::optional<TurnHandle>& turn) {
  const auto code = reply_language(engine);
  const auto projects = instance_projects(engine, message.instance_id);
  const auto existing = lookup_binding(engine, key);
  if (projects.empty() || core::text::trim_unicode(default_work_dir).empty() ||
      (existing && !binding_in_scope(existing->project_id, existing->work_dir, projects))) {
    // A binding outside the instance's current projects is dropped here, so later messages cannot
    // go on working in that directory.
    if (existing) remove_binding(engine, key);
    (void)reply(engine, message, std::string(no_available_project_text(code)));
    return;
  }
  const auto binding = lookup_binding(engine, key);
  std::string session;
  if (binding && binding->agent_session_id)
    session = std::string(core::text::trim_unicode(*binding->agent_session_id));
  // Past this check the binding is known to exist, since a session id can only have come from one.
  // The dereferences below rely on that.
  if (session.empty()) {
    (void)reply(
        engine, message,
        std::string(pick(code, "No active agent session. Send a message or use /r first.",
                         "当前没有可压缩的 agent 会话。请先发送一条消息，或使用 /r 恢复会话。")));
    return;
  }
  std::string prompt = "/compact";
  if (note && !core::text::trim_unicode(*note).empty())
    prompt += " " + std::string(core::text::trim_unicode(*note));
  // A turn handed in by the caller is reused, and a new one is begun only when there is none. The
  // early refusals above therefore begin no turn.
  if (!turn) turn.emplace(begin_turn(engine, key));
  // A turn already stopped ends here, before the progress notice is sent or the runner is called.
  if (turn->signal()->fired()) return;
  (void)reply(engine, message,
              std::string(pick(code, "Compacting current session…", "正在压缩当前会话…")));
  std::optional<std::uint64_t> before;
  if (binding->context_usage) {
    // The last compact's after count is consulted only when there is no usage record at all. A
    // record without a total leaves this empty.
    before = binding->context_usage->total_tokens;
  } else if (binding->last_compact) {
    before = binding->last_compact->tokens_after;
  }
  RunResult run;
  if (engine.runner) {
    run = engine.runner(agent_cli_path(), RunRequest{binding->work_dir, session, prompt,
                                                     engine.allow_remote_yolo, turn->signal()});
  } else {
    // A missing runner is turned into a run error, so the user gets the same kind of reply as for
    // a failed run.
    run.error = "no agent runner";
  }
  // Must come before anything is saved: a cancelled run, or a turn that release() reports as lost,
  // leaves the binding untouched and sends no reply.
  if (run.cancelled || !turn->release()) {
    logging::info(kLogTarget, "remote_im: compact turn cancelled", {logging::field("scope", key)});
    return;
  }
  if (run.error) {
    (void)reply(
        engine, message,
        agent_error_text(reply_language(engine), bridge::classify_error(*run.error), *run.error));
    return;
  }
  const auto compact = compact_snapshot_or_manual(run.compact, before, run.usage, note);
  // If the run reports no session id, the one that was compacted stays bound.
  ScopeBinding next = binding_after_turn(*binding, run.session_id ? run.session_id : session);
  next.last_compact = compact;
  // This overwrites the old usage even with an empty value. The size from before the compaction
  // would otherwise still be shown by /context as the current one.
  next.context_usage = usage_after_compact(run.usage, compact);
  save_binding(engine, key, next);
  if (engine.app_sessions.append_compact_marker)
    engine.app_sessions.append_compact_marker(next, compact);
  // The wording depends on run.compact, not on the merged record, which exists either way. Counts
  // filled in from other sources must not read as a confirmed compaction.
  const auto template_text =
      run.compact
          ? pick(code, "Compaction completed.{}\nUse /context to inspect the current size.",
                 "会话压缩完成。{}\n可发送 /context 查看当前大小。")
          : pick(
                code,
                "/compact was sent.{}\nThis CLI did not emit a compaction event; use /context "
                "to inspect the latest available size.",
                "已发送 /compact。{}\n当前 CLI 未返回压缩事件，可发送 /context 查看最新可用大小。");
  (void)reply(engine, message, fmt::format(fmt::runtime(template_text), compact_summary(compact)));
}

}  // namespace vorrel::remote_im::engine
