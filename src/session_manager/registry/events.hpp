#pragma once
// Event names of the connect road and the agent pool.
namespace vorrel::session_manager::events {

inline constexpr char kSessionRuntime[] = "session://runtime";
inline constexpr char kIdleRecycled[] = "session://idle_recycled";
inline constexpr char kProcessLimit[] = "session://process_limit";
inline constexpr char kForkTrimmed[] = "session://fork_trimmed";
inline constexpr char kTurnMarker[] = "session://turn_marker";

}  // namespace vorrel::session_manager::events
