#pragma once
// Automation records and `automations.json` under the data root. Nothing is kept in memory:
// every read loads the file afresh and every change rewrites it whole. Changes hold the file's
// store lock from their load to their save, so that concurrent writers never lose each other's
// records.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/results/agent_setup.hpp"

namespace vorrel::automation {

using TimePoint = std::chrono::system_clock::time_point;

using Firing = core::records::AutomationFiring;
using Automation = core::records::Automation;

// The record's JSON form (its field list): fifteen keys, absent values as null, then `firing`
// when a run is in progress.
nlohmann::ordered_json to_json(const Automation& a);
// The file's text: two-space pretty layout, "[]" for an empty list, no final line break.
std::string to_file_text(const std::vector<Automation>& list);
// The whole text as a list, or why it is not one (one bad record rejects the whole text).
std::expected<std::vector<Automation>, std::string> parse_file_text(std::string_view text);

std::filesystem::path automations_path();

// The records ordered by `updatedAt`, newest first (stable). A missing, unreadable or damaged
// file is an empty list; nothing is written or logged.
std::vector<Automation> load_automations();
// Writes the list in the given order under the file's store lock; the lock's or write's text.
std::expected<void, std::string> save_automations(const std::vector<Automation>& list);

// One read-change-write under the store lock: `change` gets the records in load order and
// returns its answer, or an error that leaves the file untouched. A file that does not parse
// is set aside under a time-stamped name before the new list replaces it.
template <class T>
using Change = std::function<std::expected<T, std::string>(std::vector<Automation>&)>;
std::expected<void, std::string> update_automations(const Change<bool>& change);

// Sets `lastRunAt`, `nextRunAt` and `updatedAt` of the first record with this id.
std::expected<Automation, std::string> mark_automation_run(std::string_view id, TimePoint ran_at,
                                                           std::optional<TimePoint> next_run);
// Sets `enabled` and `updatedAt` of the first record with this id.
std::expected<Automation, std::string> set_automation_enabled(std::string_view id, bool enabled);
// Applies `edit` to the first record with this id ("automation not found" when none) and
// stamps `updatedAt`; returns the changed record.
std::expected<Automation, std::string> edit_automation(
    std::string_view id, const std::function<std::expected<void, std::string>(Automation&)>& edit);

// At least one record has `enabled` true.
bool any_enabled();

}  // namespace vorrel::automation
