/*
 * Turns an answered plan review into a chat journal row and an event, and can take the row out
 * again. The row's text is built first from the decision and the plan, then written on the
 * blocking pool, and the event follows with the same text. The row id that recording returns is
 * the handle that removal needs.
 */
#include "session_manager/gates/plan_trace.hpp"
#include "core/results/session.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/emitter.hpp"
#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "session_manager/registry/scratch.hpp"
#include "session_manager/turn/prepare.hpp"
#include "store/journal_book.hpp"

namespace vorrel::session_manager::gates {

namespace {

// The steps of a plan that came without a text of its own, one "- " line each.
std::string steps_text(const nlohmann::json& entries) {
  // An entry may be a plain string or an object with a string under "content"; other shapes and
  // blank texts are skipped. For example, [{"content": " Add tests "}, 5, "Ship"] gives "- Add
  // tests" and "- Ship" on two lines.
  std::string out;
  if (!entries.is_array()) return out;
  for (const auto& entry : entries) {
    const nlohmann::json* content = &entry;
    if (entry.is_object()) {
      const auto found = entry.find("content");
      if (found == entry.end()) continue;
      content = &*found;
    }
    if (!content->is_string()) continue;
    const auto step = core::text::trim(content->get_ref<const std::string&>());
    if (step.empty()) continue;
    // The break goes before each later step, so the text never ends in an empty line.
    if (!out.empty()) out += '\n';
    out += fmt::format("- {}", step);
  }
  return out;
}

// The answer as the row names it: the page's word ("approved", "cancelled"), or "other" for a
// text that would break the row's first line.
std::string decision_word(std::string_view decision) {
  // Only 1 to 32 characters of a-z and underscore pass. A "|" or a line break would blur where the
  // decision ends, so "Approved" (capital letter) and an empty decision both become "other".
  const bool word =
      !decision.empty() && decision.size() <= 32 &&
      std::ranges::all_of(decision, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
  return word ? std::string(decision) : std::string("other");
}

}  // namespace

std::string plan_decision_content(std::string_view decision,
                                  const events::PendingPlanReview& review) {
  std::string plan = review.body ? std::string(core::text::trim(*review.body)) : std::string();
  // A body that is missing or only white space falls back to the steps. If these are empty too,
  // the row is just its first line, such as "plan_decision|approved".
  if (plan.empty()) plan = steps_text(review.entries);
  std::string out = fmt::format("{}|{}", kPlanDecisionMarker, decision_word(decision));
  if (!plan.empty()) out += "\n" + plan;
  return out;
}

boost::asio::awaitable<std::string> record_plan_decision(App& app, std::string session_id,
                                                         std::string decision,
                                                         events::PendingPlanReview review) {
  store::ChatMessageStored row;
  row.id = turn::new_id();
  row.role = "tool";
  row.content = plan_decision_content(decision, review);
  row.marker = std::string(kPlanDecisionMarker);
  row.created_at = core::clock().now();
  // The closure holds copies because it runs on another thread, and the row is still needed here
  // for the event and the returned id.
  auto write = [session_id, row] {
    return store::journal_book::upsert(session_id, row, store::Durability::Soon);
  };
  auto on_pool = app.runtime().run_blocking(std::move(write));
  if (auto written = co_await std::move(on_pool); !written)
    logging::error(kJournalLogTarget,
                   fmt::format("plan decision journal append failed: {}", written.error()),
                   {{"session", session_id}});
  // Emitted even after a failed write, so the windows still show the decision. The message id
  // equals the row's id, which ties the event to the journal.
  app.emitter().emit_with_mirror(core::events::kSessionPlanDecision,
                                 core::records::PlanDecision{.session_id = session_id,
                                                             .message_id = row.id,
                                                             .decision = decision_word(decision),
                                                             .content = row.content});
  co_return row.id;
}

boost::asio::awaitable<void> forget_plan_decision(App& app, std::string session_id,
                                                  std::string row_id) {
  auto drop = [session_id, row_id] {
    return store::journal_book::rewrite(
        session_id, [&](std::vector<store::ChatMessageStored>& rows) {
          // Matches by id alone; if no row has it, the list stays as it was.
          std::erase_if(rows, [&](const store::ChatMessageStored& m) { return m.id == row_id; });
        });
  };
  if (auto dropped = co_await app.runtime().run_blocking(std::move(drop)); !dropped)
    logging::error(kJournalLogTarget,
                   fmt::format("plan decision journal removal failed: {}", dropped.error()),
                   {{"session", session_id}});
}

}  // namespace vorrel::session_manager::gates
