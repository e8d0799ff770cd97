#include "acp_client/snapshots.hpp"

#include <tuple>
#include <utility>

#include "acp_client/protocol/compaction.hpp"
#include "acp_client/protocol/loose.hpp"
#include "core/record_read.hpp"
#include "core/text.hpp"

namespace vorrel::acp_client {

namespace {

namespace records = core::records;
using protocol::Loose;
using protocol::loose_value;

// A goal's progress in the agents' spellings.
struct GoalWire {
  Loose<std::string> goal_id, role, deliverable, verdict, kind;
  Loose<std::uint64_t> completed, total;
  Loose<bool> verifying;
  static constexpr auto fields() {
    using W = GoalWire;
    return std::tuple{
        records::also(records::omitted_field("goalId", &W::goal_id), "goal_id"),
        records::also(records::omitted_field("currentSubagentRole", &W::role),
                      "current_subagent_role role"),
        records::also(records::omitted_field("currentDeliverableTitle", &W::deliverable),
                      "current_deliverable_title"),
        records::also(records::omitted_field("completedDeliverables", &W::completed),
                      "completed_deliverables"),
        records::also(records::omitted_field("totalDeliverables", &W::total), "total_deliverables"),
        records::also(records::omitted_field("verifyingCompletion", &W::verifying),
                      "verifying_completion"),
        records::also(records::omitted_field("lastClassifierVerdict", &W::verdict),
                      "last_classifier_verdict"),
        records::also(records::omitted_field("sessionUpdate", &W::kind), "session_update")};
  }
};

// A count as the goal record keeps it: its low 32 bits.
std::optional<std::uint32_t> low_bits(const Loose<std::uint64_t>& count) {
  if (const auto* n = protocol::loose(count)) return static_cast<std::uint32_t>(*n);
  return std::nullopt;
}

}  // namespace

std::optional<GoalStatus> parse_goal_status(const Json& update) {
  auto wire = protocol::read_loose<GoalWire>(update);
  GoalStatus g;
  g.goal_id = loose_value(std::move(wire.goal_id));
  g.current_subagent_role = loose_value(std::move(wire.role));
  g.current_deliverable_title = loose_value(std::move(wire.deliverable));
  g.completed_deliverables = low_bits(wire.completed);
  g.total_deliverables = low_bits(wire.total);
  g.verifying_completion = loose_value(wire.verifying);
  g.last_classifier_verdict = loose_value(std::move(wire.verdict));
  bool any = g.goal_id || g.current_subagent_role || g.current_deliverable_title ||
             g.completed_deliverables || g.total_deliverables || g.verifying_completion ||
             g.last_classifier_verdict;
  if (!any) {
    // An update shaped as a goal, or of a goal's kind, is one even with no figure.
    const bool shaped =
        update.is_object() && (update.contains("objective") || update.contains("deliverables"));
    const auto* kind = protocol::loose(wire.kind);
    if (!shaped && !(kind && (*kind == "goalUpdated" || *kind == "goal_updated")))
      return std::nullopt;
  }
  g.raw = update;
  return g;
}

std::optional<CompactionSnapshot> parse_compaction_snapshot(std::string_view kind,
                                                            const Json& update) {
  auto wire = protocol::read_loose<protocol::CompactionWire>(update);
  CompactionSnapshot c;
  c.tokens_before = loose_value(wire.tokens_before);
  c.tokens_after = loose_value(wire.tokens_after);
  if (const auto* s = protocol::loose(wire.summary))
    c.summary_preview = core::text::truncate_chars(*s, 500);
  c.note = loose_value(std::move(wire.note));
  const auto trigger = loose_value(std::move(wire.trigger)).value_or("");
  bool has_compact = kind.find("compact") != std::string_view::npos;
  if (core::text::iequals_ascii(trigger, "manual") || kind.find("manual") != std::string_view::npos)
    c.trigger = "manual";
  else if (core::text::iequals_ascii(trigger, "auto") ||
           kind.find("auto") != std::string_view::npos || kind == "compaction_checkpoint")
    c.trigger = "auto";
  else
    c.trigger = trigger;
  if (!c.tokens_before && !c.summary_preview && !has_compact) return std::nullopt;
  return c;
}

}  // namespace vorrel::acp_client
