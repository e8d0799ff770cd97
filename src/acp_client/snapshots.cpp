#include "acp_client/snapshots.hpp"

#include "acp_client/text_util.hpp"
#include "core/text.hpp"

namespace vorrel::acp_client {

namespace {

std::optional<std::uint32_t> u32_mod(const Json& object, std::initializer_list<const char*> keys) {
  const Json* v = first_present(object, keys);
  if (!v) return std::nullopt;
  auto n = as_u64(*v);
  if (!n) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

std::optional<std::uint64_t> u64_present(const Json& object,
                                         std::initializer_list<const char*> keys) {
  const Json* v = first_present(object, keys);
  return v ? as_u64(*v) : std::nullopt;
}

}  // namespace

std::optional<GoalStatus> parse_goal_status(const Json& update) {
  GoalStatus g;
  if (update.is_object()) {
    g.goal_id = first_present_string(update, {"goalId", "goal_id"});
    g.current_subagent_role =
        first_present_string(update, {"currentSubagentRole", "current_subagent_role", "role"});
    g.current_deliverable_title =
        first_present_string(update, {"currentDeliverableTitle", "current_deliverable_title"});
    g.completed_deliverables = u32_mod(update, {"completedDeliverables", "completed_deliverables"});
    g.total_deliverables = u32_mod(update, {"totalDeliverables", "total_deliverables"});
    if (const Json* v = first_present(update, {"verifyingCompletion", "verifying_completion"});
        v && v->is_boolean())
      g.verifying_completion = v->get<bool>();
    g.last_classifier_verdict =
        first_present_string(update, {"lastClassifierVerdict", "last_classifier_verdict"});
  }
  bool any = g.goal_id || g.current_subagent_role || g.current_deliverable_title ||
             g.completed_deliverables || g.total_deliverables || g.verifying_completion ||
             g.last_classifier_verdict;
  if (!any) {
    bool shaped =
        update.is_object() && (update.contains("objective") || update.contains("deliverables"));
    auto kind = first_present_string(update, {"sessionUpdate", "session_update"});
    if (!shaped && !(kind && (*kind == "goalUpdated" || *kind == "goal_updated")))
      return std::nullopt;
  }
  g.raw = update;
  return g;
}

std::optional<CompactionSnapshot> parse_compaction_snapshot(std::string_view kind,
                                                            const Json& update) {
  CompactionSnapshot c;
  c.tokens_before = u64_present(update, {"tokens_before", "tokensBefore"});
  c.tokens_after = u64_present(update, {"tokens_after", "tokensAfter"});
  if (auto s = first_present_string(update, {"summary_preview", "summaryPreview", "summary"}))
    c.summary_preview = core::text::truncate_chars(*s, 500);
  c.note = first_present_string(update, {"note", "message", "reason"});
  auto trigger =
      first_present_string(update, {"trigger", "trigger_type", "triggerType"}).value_or("");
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
