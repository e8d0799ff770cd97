#include "session_manager/turn_failure.hpp"

#include <fmt/format.h>

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "store/journal_book.hpp"
#include "store/sessions_index_book.hpp"

namespace vorrel::session_manager::process {

namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Removes sequences that start with ESC and "[" and run to the next ASCII letter: "\x1b[31mred"
// becomes "red". An ESC followed by anything else is kept, and an unterminated sequence drops the
// rest of the text.
std::string strip_escape_sequences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() &&
             !((text[j] >= 'a' && text[j] <= 'z') || (text[j] >= 'A' && text[j] <= 'Z')))
        ++j;
      i = j;  // the letter (or the end) closes the sequence
      continue;
    }
    out += text[i];
  }
  return out;
}

// Length in bytes, plus 500 once for a link and 100 once for a line break.
std::size_t score(std::string_view text) {
  std::size_t s = text.size();
  if (contains(text, "https://") || contains(text, "http://")) s += 500;
  if (contains(text, "\n")) s += 100;
  return s;
}

}  // namespace

std::string turn_error_summary(std::string_view message) {
  std::string_view t = core::text::trim_unicode(message);
  // The longer form is tried first so that its "; " goes away with the tail.
  if (auto at = t.find("; stderr:"); at != std::string_view::npos)
    t = t.substr(0, at);
  else if (auto at2 = t.find("stderr:"); at2 != std::string_view::npos)
    t = t.substr(0, at2);
  const std::string cleaned = strip_escape_sequences(t);
  // Trimmed again, since cutting the tail and removing escapes can leave blanks at the ends.
  std::string text(core::text::trim_unicode(cleaned));
  const std::string lower = core::text::ascii_lower(text);
  if (contains(lower, "rpc timeout") && contains(lower, "session/prompt")) return "turn_timeout";
  if (contains(lower, "rpc channel closed")) return "agent_disconnected";
  // The cut falls on a character boundary, so a multibyte character is not split; the ellipsis
  // comes on top of the 160 bytes.
  if (text.size() > 160) return core::text::cut_at_char_boundary(std::move(text), 160) + "\u2026";
  return text;
}

std::string turn_error_content(std::string_view code, std::string_view summary) {
  if (summary.empty()) return fmt::format("**{}**", code);
  return fmt::format("**{}**\n\n{}", code, summary);
}

void end_turn_state(SessionRecord& record, TurnScratch& scratch, App& app) {
  // Must run first, while the record and scratch still describe the turn the delta belongs to.
  stream::flush_stream_delta(record, scratch, app);
  record.prompt_in_flight = false;
  record.turn_id.reset();
  record.streaming_message_id.reset();
  record.pending_stop_reason.reset();
  record.pending_plan_request.reset();
  record.pending_question_request.reset();
  record.open_tool_ids.clear();
  scratch.reset();
}

void fail_turn(SessionRecord& record, TurnScratch& scratch, App& app, const SessionError& error,
               AfterLock& after) {
  const std::string& sid = record.session_id;
  // With a reply in progress the error takes over its id, so the upsert targets that reply's
  // message; otherwise the error gets a new id. It is a copy because end_turn_state resets the
  // field before the event uses it.
  const std::string message_id = record.streaming_message_id.value_or(turn::new_id());
  const std::string summary = turn_error_summary(error.message);
  const std::string content = turn_error_content(error.code, summary);

  store::ChatMessageStored m;
  m.id = message_id;
  m.role = "assistant";
  m.content = content;
  m.created_at = core::clock().now();
  m.is_error = true;
  if (auto written = store::journal_book::upsert(sid, m, store::Durability::Soon); !written)
    logging::error(kProcessLogTarget, "turn-error journal append failed: " + written.error(),
                   {{"session", sid}});
  store::SessionMetaPatch touch;
  touch.touch_updated_at = true;
  if (!store::index_book::patch_deferred(sid, touch))
    logging::warn(kProcessLogTarget, "turn-error metadata update failed: session not found",
                  {{"session", sid}});
  record.meta.updated_at = m.created_at;
  after.session_id = sid;
  after.force_journal = true;

  // A failed journal or index update above is only logged, so the turn is still closed here.
  end_turn_state(record, scratch, app);
  app.emitter().emit("session://turn_error", {{"sessionId", sid},
                                              {"messageId", message_id},
                                              {"code", error.code},
                                              {"message", summary},
                                              {"content", content}});
}

// True means the second body wins; equal texts and equal scores keep the first.
bool prefer_second_text(std::string_view first, std::string_view second) {
  if (first == second) return false;
  const bool first_has_tool = contains(first, "|tool");
  const bool second_tool_line = contains(second, "|tool\n");
  const bool second_ends_tool = second.ends_with("|tool");
  if (second_tool_line) {
    if (!first_has_tool) return false;
  } else {
    if (first_has_tool && !second_ends_tool) return true;
    if (!first_has_tool && second_ends_tool) return false;
  }
  // A plain first body of 300 bytes scores 300 and a 20-byte second one with a link scores 520, so
  // the second wins.
  return score(first) < score(second);
}

}  // namespace vorrel::session_manager::process
