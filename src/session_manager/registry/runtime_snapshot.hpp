#pragma once
// What the manager holds for one session at the moment of a diagnostic export, read without ever
// waiting long on its locks: each lock gets a budget, and a lock that stays busy yields a small
// "lock busy" object instead of the snapshot.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "session_manager/registry/manager.hpp"

namespace vorrel::session_manager::process {

inline constexpr std::chrono::seconds EXPORT_LOCK_BUDGET_SECS{2};

nlohmann::json record_runtime_snapshot(const SessionRecord& record, std::string_view slot);
nlohmann::json parked_runtime_snapshot(const ParkedAgent& entry);
// `lock` is "inner" (the live slot), "background" or "parked".
nlohmann::json lock_busy_snapshot(std::string_view lock);

// The live slot, then the background sessions, then the parked pool, each lock taken alone with
// a budget of 2 s. Nothing when the session is in none of them.
std::optional<nlohmann::json> runtime_snapshot_for_export(
    const std::shared_ptr<SessionManager>& manager, const std::string& session_id,
    std::chrono::milliseconds budget = EXPORT_LOCK_BUDGET_SECS);

}  // namespace vorrel::session_manager::process
