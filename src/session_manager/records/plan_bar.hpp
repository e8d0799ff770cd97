#pragma once
// The plan bar of a session, stored in `sessions/<id>/plan_chrome.json` so that it survives a
// reload or a restart: the plan's title, text and entries and the state of its approval gate.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/results/session.hpp"

namespace vorrel::session_manager::control {

inline constexpr std::size_t kMaxPlanBodyBytes = 200000;
inline constexpr std::size_t kMaxPlanEntries = 200;
inline constexpr std::string_view kPlanChromeFile = "plan_chrome.json";

// The bar as the file keeps it and the page reads it (core/results/session.hpp).
using PlanChromeStored = core::records::PlanChromeStored;

// The 14 keys in their fixed order, optional values as null.
nlohmann::ordered_json to_json(const PlanChromeStored& chrome);
// Missing keys take their defaults and unknown keys are ignored; a value of the wrong type is an
// error naming the key ("chrome.rpcId: number out of range").
std::expected<PlanChromeStored, std::string> plan_chrome_from_json(const nlohmann::json& value);

std::optional<PlanChromeStored> load_plan_chrome(std::string_view session_id);
// "empty session id", the folder's error, or the store lock's and atomic write's errors.
std::expected<void, std::string> save_plan_chrome(std::string_view session_id,
                                                  const PlanChromeStored& chrome);
// Loads the bar as it is (a fresh one for a missing, blank or damaged file), lets `change` turn
// it into the one to store and stores it, all under the file's store lock, so that two changes
// made at once never start from the same bar. Nothing is written when `change` answers false,
// nor when the file is there but cannot be read. Answers whether the bar was written; errors as
// `save_plan_chrome`, or "read {path}: {error}".
std::expected<bool, std::string> edit_plan_chrome(
    std::string_view session_id, const std::function<bool(PlanChromeStored&)>& change);
// NUL characters removed; over 200,000 bytes, cut at a character boundary with "…" appended.
std::string cap_plan_body(std::string_view body);
// A bar that points at an approval request the agent can no longer answer becomes stale.
void settle_plan_chrome(std::string_view session_id);
// The bar once the user answered its approval request: "approved" dismisses it, "abandoned"
// closes it for that request, anything else leaves it waiting (shown when it has a plan). The
// decision is matched trimmed and in ASCII lower case; a failed save is ignored.
void plan_chrome_after_answer(std::string_view session_id, std::string_view decision);

// The current time as the plan bar writes it (RFC 3339, UTC as "+00:00").
std::string plan_chrome_now();

}  // namespace vorrel::session_manager::control
