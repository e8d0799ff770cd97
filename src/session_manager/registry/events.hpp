#pragma once
// Event names of the connect road not yet declared with a record (the others are in
// core/results/session.hpp).
namespace vorrel::session_manager::events {

inline constexpr char kSessionRuntime[] = "session://runtime";

}  // namespace vorrel::session_manager::events
