// "/context": how full the agent's context is, and where each figure comes from.
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "core/text.hpp"
#include "remote_im/engine.hpp"
#include "remote_im/texts.hpp"
#include "store/journal.hpp"

namespace vorrel::remote_im::engine {
namespace {

constexpr std::string_view kMarkerPrefix = "context_compact|";

// Accepts a whole decimal number with at most one leading plus. "+1200" gives 1200, while an empty
// text, "-5", "12k" and a value too large for 64 bits all give no count rather than a partial one.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A message counts by its marker field or by the prefix of its content, so entries without the
// field are recognised too.
bool is_compact_marker(const store::ChatMessageStored& m) {
  if (m.marker) return *m.marker == "context_compact" || m.content.starts_with(kMarkerPrefix);
  return m.content.starts_with(kMarkerPrefix);
}

// Unlike compact_summary, this always yields some text, because the caller prints it inside
// parentheses.
std::string counts_text(const ContextCompactSnapshot& c, std::string_view code) {
  if (c.tokens_before && c.tokens_after)
    return fmt::format("{} → {} tokens", group_thousands(*c.tokens_before),
                       group_thousands(*c.tokens_after));
  if (c.tokens_before) return fmt::format("before {} tokens", group_thousands(*c.tokens_before));
  if (c.tokens_after) return fmt::format("after {} tokens", group_thousands(*c.tokens_after));
  return std::string(pick(code, "counts unavailable", "未上报数值"));
}

// Templates without a placeholder may be passed too, since fmt ignores an unused argument.
std::string line(std::string_view code, std::string_view en, std::string_view zh,
                 const std::string& value = {}) {
  return fmt::format(fmt::runtime(pick(code, en, zh)), value);
}

}  // namespace

// Reads the first line as fields split by '|' and the rest as the summary preview.
// "context_compact|manual|tokens:120000->30000" gives trigger manual, 120000 before and 30000
// after. Pieces it does not recognise, the leading tag among them, are skipped, and the trigger
// stays "auto" unless a piece names one.
ContextCompactSnapshot parse_compact_marker(std::string_view content) {
  ContextCompactSnapshot out{"auto", {}, {}, {}, {}};
  std::string_view first = content;
  if (const auto lf = content.find('\n'); lf != std::string_view::npos) {
    first = content.substr(0, lf);
    const auto preview = core::text::trim_unicode(content.substr(lf + 1));
    if (!preview.empty()) out.summary_preview = std::string(preview);
  }
  std::size_t start = 0;
  while (start <= first.size()) {
    auto end = first.find('|', start);
    // The last piece has no '|' after it. Taking the line's end makes the next start one past the
    // size, which ends the loop.
    if (end == std::string_view::npos) end = first.size();
    const auto piece = first.substr(start, end - start);
    if (piece == "auto" || piece == "manual") {
      out.trigger = std::string(piece);
    } else if (piece.starts_with("tokens:")) {
      const auto rest = piece.substr(7);
      if (const auto arrow = rest.find("->"); arrow != std::string_view::npos) {
        // Each side is parsed on its own, so "tokens:?->30000" still yields the after count.
        out.tokens_before = parse_count(rest.substr(0, arrow));
        out.tokens_after = parse_count(rest.substr(arrow + 2));
      }
    } else if (piece.starts_with("tokens_before:")) {
      out.tokens_before = parse_count(piece.substr(14));
    } else if (piece.starts_with("tokens_after:")) {
      out.tokens_after = parse_count(piece.substr(13));
    } else if (piece.starts_with("note:")) {
      // A note runs only to the next '|', as the line has already been split there.
      out.note = std::string(piece.substr(5));
    }
    start = end + 1;
  }
  return out;
}

// Rough size of the visible conversation at four characters per token, thoughts included. Tool
// messages and bookkeeping markers are left out.
std::uint64_t estimate_transcript_tokens(std::span<const store::ChatMessageStored> messages) {
  std::uint64_t chars = 0;
  for (const auto& m : messages) {
    if (m.role == "tool") continue;
    if (m.marker && (*m.marker == "turn_end" || *m.marker == "tool_step" ||
                     *m.marker == "turn_cancelled" || *m.marker == "context_compact"))
      continue;
    chars += core::text::char_count(m.content);
    if (m.thought) chars += core::text::char_count(*m.thought);
  }
  // Rounds up: 10 characters give 2 plus 1 for the remainder, so 3.
  return chars / 4 + (chars % 4 != 0 ? 1 : 0);
}

// Chooses one figure for the size, from most to least direct: the agent's own report, a compact
// count plus later messages, the compact count alone, then an estimate over the whole journal.
// Each line's wording tells the reader which source was used.
std::string context_report(const ScopeBinding& b,
                           const std::vector<store::ChatMessageStored>& journal,
                           std::string_view code) {
  std::optional<ContextCompactSnapshot> from_journal;
  std::size_t marker_at = 0;
  // Walks backwards so that the newest marker wins. The test happens before the decrement, so an
  // empty journal never enters the loop and the unsigned index stays in range.
  for (std::size_t i = journal.size(); i-- > 0;) {
    if (is_compact_marker(journal[i])) {
      from_journal = parse_compact_marker(journal[i].content);
      marker_at = i;
      break;
    }
  }
  // The record kept in the binding takes precedence over the one parsed from the journal.
  const auto last = b.last_compact ? b.last_compact : from_journal;
  std::vector<std::string> lines{line(code, "**Current session context**", "**当前会话上下文**")};
  const auto& usage = b.context_usage;
  if (journal.empty() && !b.agent_session_id) {
    lines.push_back(line(code, "- size: unavailable (no active agent session)",
                         "- 大小：暂无（当前没有 agent 会话）"));
  } else {
    if (usage && usage->total_tokens) {
      lines.push_back(line(code, "- used: **{} tokens** (agent-reported)",
                           "- 已用：**{} tokens**（agent 上报）",
                           group_thousands(*usage->total_tokens)));
    } else if (usage) {
      lines.push_back(line(code, "- used: total unavailable (partial agent report)",
                           "- 已用：总量暂无（agent 仅上报了部分指标）"));
    } else if (last && !last->tokens_after) {
      // The context shrank by an unknown amount, so an estimate over the whole transcript would
      // count text the agent may no longer hold. No number is given instead.
      lines.push_back(
          line(code, "- used: unavailable — the last compact event did not report token counts",
               "- 已用：暂无——最近一次压缩事件没有上报 token 数"));
    } else if (from_journal && from_journal->tokens_after) {
      // Uses the journal's own marker even if the binding has a record, because only its position
      // tells which messages came later. A base of 30000 and an estimate of 1200 are shown as
      // ~31,200.
      const auto since = estimate_transcript_tokens(
          std::span(journal).subspan(marker_at, journal.size() - marker_at));
      const auto base = *from_journal->tokens_after;
      // Compares before adding, so a huge reported base stops at the maximum instead of wrapping
      // to a small number.
      const auto sum = since > std::numeric_limits<std::uint64_t>::max() - base
                           ? std::numeric_limits<std::uint64_t>::max()
                           : base + since;
      lines.push_back(line(
          code, "- used: **~{} tokens** (reported post-compact base + visible-message estimate)",
          "- 已用：**~{} tokens**（压缩后上报基线 + 后续可见消息估算）", group_thousands(sum)));
    } else if (last) {
      // The after count is present here, as a record without one was handled two branches earlier.
      lines.push_back(line(code,
                           "- last known: **{} tokens** after compact (current growth unavailable)",
                           "- 最近已知：压缩后 **{} tokens**（当前增量暂无）",
                           group_thousands(*last->tokens_after)));
    } else if (journal.empty()) {
      lines.push_back(line(code, "- used: unavailable (send a message, then retry)",
                           "- 已用：暂无（发送一条消息后再试）"));
    } else {
      lines.push_back(line(
          code, "- used: **~{} tokens** (visible-message estimate, not model tokenizer output)",
          "- 已用：**~{} tokens**（按可见消息估算，并非模型 tokenizer 精确值）",
          group_thousands(estimate_transcript_tokens(journal))));
    }
    if (usage && (usage->input_tokens || usage->output_tokens)) {
      const auto part = [](const std::optional<std::uint64_t>& n) {
        return n ? group_thousands(*n) : std::string("-");
      };
      // Printed whether or not a total is known; a missing half shows as a dash, as in "1,200 /
      // -".
      lines.push_back(fmt::format("- input / output: {} / {}", part(usage->input_tokens),
                                  part(usage->output_tokens)));
    }
  }
  if (last)
    lines.push_back(
        fmt::format(fmt::runtime(pick(code, "- last compact: {} ({})", "- 最近压缩：{}（{}）")),
                    last->trigger, counts_text(*last, code)));
  if (b.agent_session_id)
    lines.push_back(fmt::format("- agent session: `{}`", *b.agent_session_id));
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// Reports from stored data: the chat's binding, or a default one, and the journal of its local
// session. It starts no turn and does not call the agent runner.
void handle_context_command(ImEngine& engine, const InboundMessage& message, const std::string& key,
                            const std::string& default_work_dir) {
  const auto binding = binding_or_default(engine, key, default_work_dir);
  (void)reply(engine, message,
              context_report(binding, store::load_messages(binding.local_session_id),
                             reply_language(engine)));
}

}  // namespace vorrel::remote_im::engine
