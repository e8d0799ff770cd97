/*
 * Serves the commands for the audit ledger (list, export, prune, clear) and for a snapshot of how
 * many agent processes are in use. The ledger commands hand over to audit_ledger and pass its
 * errors on to the caller; export also decodes a filter, stages the text and lets the caller's
 * dialogs finish the save. Clear and the snapshot share one argument type because both need the
 * session manager. The snapshot only reads, counting processes by key while listing sessions by
 * id.
 */
#include "diagnostics/diagnostics_commands.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "diagnostics/export_save.hpp"
#include "session_manager/registry/manager.hpp"
#include "session_manager/registry/session_owner.hpp"
#include "settings/file.hpp"

namespace vorrel::diagnostics_commands {

namespace {

using commands::Json;

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  // The test subtracts from the maximum, which cannot wrap, instead of checking a sum that already
  // has.
  return a > UINT32_MAX - b ? UINT32_MAX : a + b;
}

}  // namespace

commands::Answer<std::vector<core::records::LedgerEntry>> audit_ledger_list_command(
    LedgerListArgs args) {
  return audit_ledger::list_entries(args.limit);
}

// An absent filter and a JSON null both mean no restriction. Unknown keys are ignored, and the
// timestamps are checked only for being strings.
std::expected<audit_ledger::AuditLedgerFilter, std::string> decode_filter(
    const std::optional<Json>& filter) {
  audit_ledger::AuditLedgerFilter out;
  if (!filter || filter->is_null()) return out;
  auto bad = [](std::string_view why) {
    return std::unexpected("invalid args `filter` for command `audit_ledger_export`: " +
                           std::string(why));
  };
  if (!filter->is_object()) return bad("expected an object");
  auto field = [&](const char* key,
                   std::optional<std::string>& into) -> std::expected<void, std::string> {
    auto it = filter->find(key);
    // A null member counts as absent, whereas an empty string is stored as a set value.
    if (it == filter->end() || it->is_null()) return {};
    if (!it->is_string()) return bad(std::string("`") + key + "` must be a string");
    into = it->get<std::string>();
    return {};
  };
  // Each key is paired with the address of its member in the result, and the first bad one ends
  // the decoding. {"event": 5} is refused with "`event` must be a string" after the common prefix.
  for (auto [key, member] :
       {std::pair{"event", &out.event}, std::pair{"sessionId", &out.session_id},
        std::pair{"fromTs", &out.from_ts}, std::pair{"toTs", &out.to_ts}})
    if (auto ok = field(key, *member); !ok) return std::unexpected(ok.error());
  return out;
}

commands::Answer<core::records::ExportSaved> audit_ledger_export_command(
    App& app, const commands::Caller& caller, LedgerExportArgs args) {
  auto filter = decode_filter(args.filter);
  if (!filter) return std::unexpected(filter.error());
  const auto text = audit_ledger::export_jsonl(*filter);
  // Checked before staging, so an export without content leaves no staged file and opens no
  // dialog.
  if (core::text::trim_unicode(text).empty()) return std::unexpected("audit ledger is empty");
  const auto name = "vorrel-app-audit-ledger-" +
                    core::time::format_local(core::clock().now(), "%Y%m%d-%H%M%S") + ".jsonl";
  auto staged = export_save::stage_export("vorrel-app-audit-", name, text);
  if (!staged) return std::unexpected(staged.error());
  // A page without a save dialog (the page server's, a mirror client's) gets it as a download.
  const auto offer = export_save::page_download_offer(app, caller);
  // The callback refers to the local variables of this function, so it may run only until
  // with_caller_dialogs returns.
  return export_save::with_caller_dialogs(
      app, caller, [&](const export_save::AskWhere& ask, const export_save::Reveal& reveal) {
        return export_save::save_export_file_with({.staged = *staged,
                                                   .title = "Export audit ledger",
                                                   .default_name = name,
                                                   .filter_name = "JSONL",
                                                   .extensions = {"jsonl", "json", "txt"}},
                                                  ask, reveal, offer);
      });
}

commands::Answer<core::records::LedgerPruned> audit_ledger_prune_command(LedgerPruneArgs args) {
  auto dropped = audit_ledger::prune_by_setting(args.retention_days);
  if (!dropped) return std::unexpected(dropped.error());
  return core::records::LedgerPruned{.dropped = *dropped};
}

commands::Answer<core::records::LedgerCleared> audit_ledger_clear_command(ProcessBudgetArgs args) {
  // The ledger goes first: if clearing it fails, the open permissions of the session owners stay
  // as they were.
  if (auto done = audit_ledger::clear_ledger(); !done) return std::unexpected(done.error());
  args.mgr->owners().for_each([](const std::string&, session_manager::SessionOwner& o) {
    o.gates.open_permissions.clear();
  });
  return core::records::LedgerCleared{};
}

commands::Answer<core::records::ProcessBudgetSnapshot> process_budget_snapshot_command(
    ProcessBudgetArgs args) {
  auto& mgr = *args.mgr;
  const auto settings = store::load_settings();
  // Process keys already counted. The set is shared by all three groups, so a process used by
  // several sessions counts once, in the first group that has it: live, then background, then
  // parked. The order of the three passes below therefore decides the numbers.
  std::set<std::string> keys;
  auto blank = [](const std::string& k) { return core::text::trim_unicode(k).empty(); };
  std::uint32_t live = 0, background = 0, parked = 0;
  std::vector<std::string> live_ids, background_ids, parked_ids;
  mgr.with_live([&](const auto& slot) {
    if (!slot || !session_manager::agent_alive(slot->agent)) return;
    live_ids.push_back(slot->session_id);
    // There is a single live slot, so this count is 0 or 1.
    live = 1;
    if (!blank(slot->process_key)) keys.insert(slot->process_key);
  });
  auto count_one = [&](const std::string& id, const auto& rec, std::uint32_t& n,
                       std::vector<std::string>& ids) {
    if (!session_manager::agent_alive(rec.agent)) return;
    // The id is listed even when its process has been counted before, so an id list can be longer
    // than its count.
    ids.push_back(id);
    // A blank key identifies no process, so such a session counts by itself and never enters the
    // set. Example: live "a", background "a" and "b", parked "b" and a blank one give counts of 1,
    // 1 and 1, with 1, 2 and 2 ids.
    if (blank(rec.process_key) || keys.insert(rec.process_key).second) n = saturating_add(n, 1);
  };
  mgr.for_each_background([&](const session_manager::SessionRecord& rec) {
    count_one(rec.session_id, rec, background, background_ids);
  });
  mgr.with_parked([&](const auto& p) {
    for (const auto& [id, entry] : p.entries) count_one(id, entry, parked, parked_ids);
  });
  // Parked processes are warm but not busy; in that example busy is 2 and total_warm is 3.
  const std::uint32_t busy = saturating_add(live, background);
  return core::records::ProcessBudgetSnapshot{
      .live = live,
      .background = background,
      .parked = parked,
      .total_warm = saturating_add(busy, parked),
      .busy = busy,
      .max_concurrent = std::clamp<std::uint32_t>(settings.max_concurrent_agents, 1, 32),
      .idle_minutes = std::clamp<std::uint32_t>(settings.agent_idle_minutes, 1, 1440),
      .live_session_ids = std::move(live_ids),
      .background_session_ids = std::move(background_ids),
      .parked_session_ids = std::move(parked_ids)};
}

}  // namespace vorrel::diagnostics_commands
