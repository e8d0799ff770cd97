#pragma once
// The small on-disk record of a turn in flight (`sessions/<id>/turn_lease.json`), so that a host
// that dies mid-turn leaves a trace the next start can heal.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vorrel::turn_lease {

enum class Status { Active, Interrupted };

struct PendingTool {
  std::string tool_call_id;
  std::string tool_name;
  std::string title;
  std::string command;  // at most 2000 characters are stored
  bool operator==(const PendingTool&) const = default;
};

struct TurnLease {
  std::uint32_t schema = 1;
  Status status = Status::Active;
  std::string session_id;
  std::optional<std::string> agent_session_id;
  std::optional<std::string> turn_id;
  std::string started_at;
  std::string updated_at;
  std::string phase;  // "streaming" or "permission_prompt"
  bool permission_pending = false;
  std::optional<PendingTool> pending_tool;
  bool operator==(const TurnLease&) const = default;
};

inline constexpr std::size_t kMaxCommandChars = 2000;

std::optional<TurnLease> load(std::string_view session_id);
std::expected<void, std::string> save(const TurnLease& lease);
void clear(std::string_view session_id);
void begin(std::string_view session_id, std::optional<std::string> agent_session_id,
           std::string turn_id);
void update_pending(std::string_view session_id, std::optional<PendingTool> tool);
std::optional<TurnLease> mark_interrupted(std::string_view session_id);

// The file's exact text for a lease (keys in their fixed order).
std::string serialize(const TurnLease& lease);

}  // namespace vorrel::turn_lease
