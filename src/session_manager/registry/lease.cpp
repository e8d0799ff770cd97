/*
 * Writes, reads back and updates one JSON lease file per session. begin writes an active lease for
 * a new turn, update_pending rewrites it when a permission prompt opens, mark_interrupted turns a
 * leftover lease into an interrupted one, and clear deletes it. The writers all go through save,
 * and load yields a lease only when the file is complete and well formed. Nothing is cached and no
 * lock is taken here, so the load-then-save functions rely on calls for one session not
 * overlapping. Write failures in them are logged and do not stop the turn.
 */
#include "session_manager/registry/lease.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"

namespace vorrel::turn_lease {

namespace fs = std::filesystem;
using core::json::Json;
using core::json::OrderedJson;

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib::turn_lease";

fs::path lease_path(std::string_view session_id) {
  return store::session_dir(session_id) / "turn_lease.json";
}

// replace_extension swaps ".json" for ".json.tmp", which gives "turn_lease.json.tmp" beside the
// lease.
fs::path temp_path(std::string_view session_id) {
  auto p = lease_path(session_id);
  p.replace_extension("json.tmp");
  return p;
}

std::string now_text() {
  return core::time::now_rfc3339(core::time::UtcSuffix::Offset);
}

// A missing key and a null both mean no value. A value of another type also returns nothing but
// sets ok to false, so the caller can tell a damaged file from an absent field; ok is never set
// back to true, which lets several calls share one flag.
std::optional<std::string> optional_text(const Json& j, const char* key, bool& ok) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

// Absent optional values are written as null instead of being left out, so the set of top-level
// keys is the same for every lease. OrderedJson keeps the keys in the order they are assigned, so
// moving a line here changes the file's text.
std::string serialize(const TurnLease& lease) {
  OrderedJson j;
  j["schema"] = lease.schema;
  j["status"] = lease.status == Status::Active ? "active" : "interrupted";
  j["sessionId"] = lease.session_id;
  j["agentSessionId"] = lease.agent_session_id ? OrderedJson(*lease.agent_session_id) : nullptr;
  j["turnId"] = lease.turn_id ? OrderedJson(*lease.turn_id) : nullptr;
  j["startedAt"] = lease.started_at;
  j["updatedAt"] = lease.updated_at;
  j["phase"] = lease.phase;
  j["permissionPending"] = lease.permission_pending;
  if (lease.pending_tool) {
    OrderedJson t;
    t["toolCallId"] = lease.pending_tool->tool_call_id;
    t["toolName"] = lease.pending_tool->tool_name;
    t["title"] = lease.pending_tool->title;
    t["command"] = lease.pending_tool->command;
    j["pendingTool"] = std::move(t);
  } else {
    j["pendingTool"] = nullptr;
  }
  return core::json::pretty(j);
}

// Gives nothing for a missing file, invalid UTF-8, bad JSON, a repeated key, a missing required
// field or an unknown status. Callers cannot tell these cases apart and treat each as no lease.
std::optional<TurnLease> load(std::string_view session_id) {
  auto bytes = core::fs::read_file(lease_path(session_id));
  if (!bytes) return std::nullopt;
  auto text = std::move(*bytes);
  if (!core::text::is_valid_utf8(text)) return std::nullopt;
  auto parsed = core::json::parse(text, {.reject_duplicate_keys = true});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  auto schema = core::json::get_u32(j, "schema");
  auto status = core::json::get_string(j, "status");
  auto session = core::json::get_string(j, "sessionId");
  auto started = core::json::get_string(j, "startedAt");
  auto updated = core::json::get_string(j, "updatedAt");
  auto phase = core::json::get_string(j, "phase");
  auto pending = core::json::get_bool(j, "permissionPending");
  if (!schema || !status || !session || !started || !updated || !phase || !pending)
    return std::nullopt;
  TurnLease lease;
  if (*status == "active")
    lease.status = Status::Active;
  else if (*status == "interrupted")
    lease.status = Status::Interrupted;
  else
    return std::nullopt;
  // Shared by the optional fields below and checked once at the end, so a number in "turnId"
  // rejects the whole lease instead of passing as no turn.
  bool ok = true;
  lease.schema = *schema;
  lease.session_id = *session;
  lease.agent_session_id = optional_text(j, "agentSessionId", ok);
  lease.turn_id = optional_text(j, "turnId", ok);
  lease.started_at = *started;
  lease.updated_at = *updated;
  lease.phase = *phase;
  lease.permission_pending = *pending;
  // The tool may be absent or null, but once present it needs all four texts; a partly filled one
  // rejects the lease.
  if (auto it = j.find("pendingTool"); it != j.end() && !it->is_null()) {
    auto id = core::json::get_string(*it, "toolCallId");
    auto name = core::json::get_string(*it, "toolName");
    auto title = core::json::get_string(*it, "title");
    auto command = core::json::get_string(*it, "command");
    if (!id || !name || !title || !command) return std::nullopt;
    lease.pending_tool = PendingTool{*id, *name, *title, *command};
  }
  if (!ok) return std::nullopt;
  return lease;
}

std::expected<void, std::string> save(const TurnLease& lease) {
  auto path = lease_path(lease.session_id);
  std::error_code ec;
  // Succeeds without change when the directory already exists, so the first save of a session and
  // later ones take the same path.
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message());
  // Shortening is done on a copy, so the caller's lease keeps its full command. A command of 2500
  // characters is stored as its first 2000, and one of exactly 2000 is left alone.
  TurnLease copy = lease;
  if (copy.pending_tool && core::text::char_count(copy.pending_tool->command) > kMaxCommandChars) {
    copy.pending_tool->command =
        core::text::truncate_chars(copy.pending_tool->command, kMaxCommandChars);
  }
  // The lease is the trace a dead host leaves of its turn: a rename makes it whole for the next
  // start after any death of the app. Only a power cut can lose it, and that costs no more than a
  // lease whose write failed (no heal of that turn); a sync would cost every turn two disk waits.
  return store::replace_unsynced(path, serialize(copy));
}

// Also removes a temporary file left beside the lease. The error code overloads do not throw on a
// failed removal, and a missing file is no error, so clearing twice is fine.
void clear(std::string_view session_id) {
  std::error_code ec;
  fs::remove(lease_path(session_id), ec);
  fs::remove(temp_path(session_id), ec);
}

// Replaces whatever lease the session had, with no look at the old one. A failed write is only
// logged: the turn goes on, but leaves no trace if the host dies.
void begin(std::string_view session_id, std::optional<std::string> agent_session_id,
           std::string turn_id) {
  // Read once so that startedAt and updatedAt are equal on a fresh lease.
  auto now = now_text();
  TurnLease lease{1,
                  Status::Active,
                  std::string(session_id),
                  std::move(agent_session_id),
                  std::move(turn_id),
                  now,
                  now,
                  "streaming",
                  false,
                  std::nullopt};
  if (auto saved = save(lease); !saved)
    logging::warn(kLogTarget, "turn lease begin failed: " + saved.error(),
                  {logging::field("session", session_id)});
}

// Builds a new lease and carries over only the start time, the ids and, if needed, the tool. The
// status therefore becomes active again, whatever the file said. When no lease can be read, the
// start time is now and both ids stay empty.
void update_pending(std::string_view session_id, std::optional<PendingTool> tool) {
  auto now = now_text();
  auto existing = load(session_id);
  TurnLease lease;
  lease.session_id = std::string(session_id);
  lease.started_at = existing ? existing->started_at : now;
  lease.updated_at = now;
  if (existing) {
    lease.agent_session_id = existing->agent_session_id;
    lease.turn_id = existing->turn_id;
  }
  lease.phase = "permission_prompt";
  lease.permission_pending = true;
  // A call without a tool keeps the one already stored; it does not clear it.
  lease.pending_tool = tool ? tool : (existing ? existing->pending_tool : std::nullopt);
  if (auto saved = save(lease); !saved)
    logging::warn(kLogTarget, "turn lease update failed: " + saved.error(),
                  {logging::field("session", session_id)});
}

// The start time, phase and pending tool stay as the dead turn left them, so the result still
// tells where it stopped. Without a readable lease nothing is written.
std::optional<TurnLease> mark_interrupted(std::string_view session_id) {
  auto lease = load(session_id);
  if (!lease) return std::nullopt;
  lease->status = Status::Interrupted;
  lease->updated_at = now_text();
  if (auto saved = save(*lease); !saved)
    logging::warn(kLogTarget, "turn lease mark_interrupted failed: " + saved.error(),
                  {logging::field("session", session_id)});
  // Returned even when the save failed, so the caller can act on the interrupted turn; the file
  // then still holds its earlier status.
  return lease;
}

}  // namespace vorrel::turn_lease
