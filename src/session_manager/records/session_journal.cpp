#include "session_manager/records/session_journal.hpp"

#include <algorithm>
#include <limits>

#include "core/field_limits.hpp"
#include "core/text.hpp"
#include "session_manager/registry/manager.hpp"
#include "session_manager/registry/services.hpp"
#include "session_manager/registry/session_owner.hpp"
#include "store/journal_slice.hpp"
#include "store/session_id.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_manager::records {
namespace {

// Folds the agent's own transcript into the journal with the reconciler the send road uses after
// a turn (none: nothing is folded). What it did, or that it failed, never changes the answer.
void fold_journal(const ManagerPtr& manager, const std::string& session_id) {
  const auto services = manager ? manager->services() : nullptr;
  if (!services || !services->reconcile) return;
  try {
    (void)services->reconcile(session_id);
  } catch (...) {
  }
}

bool is_prompt(const store::ChatMessageStored& m) {
  return m.role == store::kRoleUser && !(m.marker && *m.marker == store::kMarkerInterjection);
}

// The reply a turn of the session is streaming, as far as it has come: the journal holds it as it
// stood at its last checkpoint (twice a second at most), and a reader that starts to listen after
// a part went out would otherwise miss the parts since. A stored row is only ever replaced by a
// longer text that begins with it.
void with_live_reply(const ManagerPtr& mgr, const std::string& id,
                     std::vector<store::ChatMessageStored>& rows) {
  if (!mgr || rows.empty()) return;
  mgr->with_record(id, [&](SessionRecord& r, SessionOwner& o) {
    if (!r.streaming_message_id) return;
    auto row = std::find_if(rows.rbegin(), rows.rend(), [&](const store::ChatMessageStored& m) {
      return m.id == *r.streaming_message_id;
    });
    if (row == rows.rend() || row->role != "assistant") return;
    const auto& text = o.turn.pending_text;
    const auto& thought = o.turn.pending_thought;
    const std::string stored_thought = row->thought.value_or("");
    if (!text.starts_with(row->content) || !thought.starts_with(stored_thought)) return;
    row->content = text;
    if (!thought.empty()) row->thought = thought;
  });
}

std::vector<core::records::ChatMessage> message_records(
    const std::vector<store::ChatMessageStored>& messages) {
  std::vector<core::records::ChatMessage> out;
  out.reserve(messages.size());
  for (const auto& m : messages) out.push_back(chat_message_record(m));
  return out;
}

}  // namespace

core::records::ChatMessage chat_message_record(const store::ChatMessageStored& m) {
  core::records::ChatMessage out{.id = m.id,
                                 .role = m.role,
                                 .content = m.content,
                                 .thought = m.thought,
                                 .created_at = m.created_at,
                                 .is_error = m.is_error,
                                 .marker = m.marker};
  if (m.attachments) {
    out.attachments.emplace();
    for (const auto& a : *m.attachments)
      out.attachments->push_back({.path = a.path, .name = a.name, .is_dir = a.is_dir});
  }
  return out;
}

std::string prompt_preview(std::string_view content) {
  std::string joined;
  std::size_t chars = 0;
  bool pending_space = false;
  bool cut = false;
  for (std::size_t i = 0; i < content.size();) {
    std::size_t len = 0;
    const char32_t cp = core::text::decode_utf8_at(content, i, len);
    if (core::text::is_unicode_space(cp)) {
      pending_space = !joined.empty();
    } else {
      if (pending_space) {
        joined += ' ';
        ++chars;
        pending_space = false;
      }
      joined.append(content.substr(i, len));
      ++chars;
      if (chars > kPreviewChars) {
        cut = true;
        break;
      }
    }
    i += len;
  }
  if (joined.empty()) return "…";
  if (!cut) return joined;
  return core::text::truncate_chars(joined, kPreviewChars - 1) + "…";
}

std::vector<RewindPoint> rewind_points(const std::vector<store::ChatMessageStored>& messages) {
  std::vector<RewindPoint> points;
  std::uint32_t index = 0;
  for (const auto& m : messages) {
    if (!is_prompt(m)) continue;
    points.push_back({index, m.id, prompt_preview(m.content)});
    if (index != std::numeric_limits<std::uint32_t>::max()) ++index;
  }
  return points;
}

commands::Answer<std::vector<core::records::ChatMessage>> session_messages_command(
    SessionMessagesArgs a) {
  if (auto ok = store::check_session_id(a.id); !ok) return std::unexpected(ok.error());
  if (a.reconcile.value_or(false)) fold_journal(a.mgr, a.id);
  // Only the rows answered are read where the journal allows it (store/journal_slice.hpp).
  auto rows = store::load_messages_range(a.id, {a.from_id, a.last});
  with_live_reply(a.mgr, a.id, rows);
  return message_records(rows);
}

commands::Answer<core::records::ChatMessagesPage> session_messages_page_command(
    SessionMessagesPageArgs a) {
  if (auto ok = store::check_session_id(a.id); !ok) return std::unexpected(ok.error());
  auto page =
      store::load_messages_page(a.id, a.start, a.count.value_or(store::kPageRows), a.message_id);
  with_live_reply(a.mgr, a.id, page.rows);
  return core::records::ChatMessagesPage{
      .total = page.total, .start = page.start, .rows = message_records(page.rows)};
}

commands::Answer<std::vector<RewindPoint>> session_rewind_points_command(
    SessionRewindPointsArgs a) {
  std::string id;
  if (a.session_id && !core::text::trim_unicode(*a.session_id).empty()) {
    id = *a.session_id;
  } else {
    auto live = a.mgr->live_session_ids().session_id;
    if (!live) return std::unexpected(std::string("no active session"));
    id = *live;
  }
  if (auto ok = store::check_session_id(id); !ok) return std::unexpected(ok.error());
  const auto rows = store::load_sessions_index();
  const bool indexed = std::any_of(rows.begin(), rows.end(),
                                   [&](const store::SessionMeta& r) { return r.id == id; });
  const auto messages = store::load_messages(id);
  if (!indexed && messages.empty())
    return std::unexpected("session not found: " + core::limits::quoted(id));
  return rewind_points(messages);
}

}  // namespace vorrel::session_manager::records
