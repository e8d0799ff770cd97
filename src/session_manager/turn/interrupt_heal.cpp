/*
 * Closes a turn that an earlier host process left open and records what it was waiting on. A blank
 * session id or a turn already closed in the journal ends the work at once. Otherwise either of
 * two signs is enough to go on: a stored lease that is still active, or the agent's own files
 * showing an open call or an unanswered permission request. Those files are read as runs of JSON
 * values, events before chat history, and both add to one AgentFindings. Only then are the open
 * calls ended, the marker written and the lease saved, in that order.
 */
#include "session_manager/turn/interrupt_heal.hpp"

#include <set>

#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "session_manager/cli/session_dir.hpp"
#include "session_manager/cli/transcript.hpp"
#include "session_manager/stream/turn_end.hpp"
#include "store/journal.hpp"

namespace vorrel::turn_interrupt {

namespace {

constexpr std::string_view kLogTarget = "session";

bool is_delimiter(std::string_view text, std::size_t at) {
  const char c = text[at];
  if (c == '"' || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' || c == '}') return true;
  std::size_t len = 1;
  return core::text::is_unicode_space(core::text::decode_utf8_at(text, at, len));
}

std::size_t skip_space(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    std::size_t len = 1;
    if (!core::text::is_unicode_space(core::text::decode_utf8_at(text, at, len))) break;
    // Moves at least one byte even if the decoder reports a length of 0, so the loop cannot stall.
    at += std::max<std::size_t>(len, 1);
  }
  return at;
}

// The end of the string whose opening quote is at `at` (one past its closing quote).
std::size_t string_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    // The character after a backslash is stepped over, so an escaped quote does not end the
    // string: in "a\"b" with its opening quote at 0, the backslash at 2 skips the quote at 3 and
    // the answer is 6.
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i + 1;
  }
  return text.size();
}

// One past the end of the value that starts at `at`: a container to its matching bracket, a
// string to its closing quote, anything else to the next delimiter.
std::size_t value_end(std::string_view text, std::size_t at) {
  const char first = text[at];
  if (first == '"') return string_end(text, at);
  if (first != '{' && first != '[') {
    // A stray delimiter such as a comma gives an empty value here. It fails to parse, which makes
    // parse_json_stream stop instead of trying the same place forever.
    std::size_t i = at;
    while (i < text.size() && !is_delimiter(text, i)) ++i;
    return i;
  }
  int depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // Brackets inside strings must not count. The -1 makes up for the loop's ++i: in {"a":"}"}
      // the string at 5 ends at 8, i becomes 7, and the next round meets the closing brace at 8
      // and answers 9.
      i = string_end(text, i) - 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  // Unbalanced text runs to its end; the parser then refuses it.
  return text.size();
}

// What the agent's own files tell about the interrupted turn.
struct AgentFindings {
  bool pending = false;
  std::optional<turn_lease::PendingTool> candidate;
};

// Replays the events in order, so what is left over belongs to the time after the last
// "turn_completed". The two counts run along: two requests and one resolution leave 2 > 1, a
// prompt still unanswered, while a later "turn_completed" sets both back to 0.
void read_events(const std::filesystem::path& root, const std::filesystem::path& file,
                 AgentFindings& found, int& requested, int& resolved) {
  auto text = session_manager::cli_sessions::read_session_file(root, file);
  if (!text) return;
  for (const auto& event : parse_json_stream(*text)) {
    if (!event.is_object()) continue;
    auto type = event.find("type");
    if (type == event.end() || !type->is_string()) continue;
    const std::string kind = type->get<std::string>();
    if (kind == "tool_started") {
      if (auto tool = pending_tool_from_event(event)) found.candidate = std::move(tool);
    } else if (kind == "permission_requested") {
      if (auto tool = pending_tool_from_event(event)) {
        found.candidate = std::move(tool);
      } else if (!found.candidate) {
        // The placeholder is used only when no tool is known yet: a start of "bash" followed by a
        // request without a name still reports "bash".
        turn_lease::PendingTool unnamed;
        unnamed.tool_name = "tool";
        found.candidate = unnamed;
      }
      ++requested;
    } else if (kind == "permission_resolved") {
      ++resolved;
    } else if (kind == "turn_completed") {
      found.candidate.reset();
      requested = 0;
      resolved = 0;
    }
  }
}

std::string command_of(const nlohmann::json& call) {
  auto args = call.find("arguments");
  if (args == call.end() || !args->is_string()) return {};
  // The arguments are JSON text inside a JSON string. Exceptions are off, so malformed text yields
  // a discarded value, fails the object check and leaves the command empty.
  auto parsed = nlohmann::json::parse(args->get<std::string>(), nullptr, false);
  if (!parsed.is_object()) return {};
  auto it = parsed.find("command");
  if (it == parsed.end()) it = parsed.find("cmd");
  return it != parsed.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void read_history(const std::filesystem::path& root, const std::filesystem::path& file,
                  AgentFindings& found, std::set<std::string>& open) {
  auto text = session_manager::cli_sessions::read_session_file(root, file);
  if (!text) return;
  for (const auto& line : parse_json_stream(*text)) {
    if (!line.is_object()) continue;
    // "type" wins when a line has both keys; if it is not a string the line is skipped and "role"
    // is not tried.
    auto kind_it = line.contains("type") ? line.find("type") : line.find("role");
    if (kind_it == line.end() || !kind_it->is_string()) continue;
    const std::string kind = kind_it->get<std::string>();
    if (kind == "assistant") {
      auto calls = line.find("tool_calls");
      if (calls == line.end() || !calls->is_array()) continue;
      for (const auto& call : *calls) {
        if (!call.is_object()) continue;
        const std::string id = core::json::get_string(call, "id").value_or("");
        // A call without an id is not counted as open, since no result could ever name it.
        if (!id.empty()) open.insert(id);
        turn_lease::PendingTool tool;
        tool.tool_call_id = id;
        tool.tool_name = call.contains("name") && call["name"].is_string()
                             ? call["name"].get<std::string>()
                             : std::string("tool");
        tool.command = command_of(call);
        found.candidate = std::move(tool);
      }
    } else if (kind == "tool" || kind == "tool_result") {
      auto id = line.contains("tool_call_id") ? line.find("tool_call_id") : line.find("toolCallId");
      // What stays in the set has no result yet: calls a and b with a result for a leave b open.
      if (id != line.end() && id->is_string()) open.erase(id->get<std::string>());
    }
  }
}

AgentFindings consult_agent_files(std::string_view session_id) {
  AgentFindings found;
  auto place = session_manager::cli_sessions::agent_session_place(session_id);
  if (!place) return found;
  std::optional<std::string_view> cwd;
  // This is a view into `place`, which therefore has to stay alive until the folder search is
  // done.
  if (place->cwd) cwd = *place->cwd;
  const std::string& mode = place->session_data_mode;
  auto folder = session_manager::find_cli_session_dir(*place->row.agent_session_id, cwd, mode);
  if (!folder) return found;
  const auto root = session_manager::cli_sessions::cli_sessions_root(mode);
  int requested = 0, resolved = 0;
  std::set<std::string> open;
  // The order matters for the candidate: a call found in the history replaces the tool taken from
  // the events.
  read_events(root, *folder / "events.jsonl", found, requested, resolved);
  read_history(root, *folder / "chat_history.jsonl", found, open);
  found.pending = !open.empty() || requested > resolved;
  if (!found.pending) found.candidate.reset();
  return found;
}

std::string now_text() {
  return core::time::now_rfc3339(core::time::UtcSuffix::Offset);
}

}  // namespace

std::vector<nlohmann::json> parse_json_stream(std::string_view text) {
  std::vector<nlohmann::json> values;
  for (std::size_t at = skip_space(text, 0); at < text.size(); at = skip_space(text, at)) {
    const std::size_t end = value_end(text, at);
    auto value = nlohmann::json::parse(text.substr(at, end - at), nullptr, false);
    // A file cut off in the middle of a value still yields the values before it: {"a":1} followed
    // by {"b": gives one.
    if (value.is_discarded()) break;
    values.push_back(std::move(value));
    at = end;
  }
  return values;
}

std::optional<turn_lease::PendingTool> pending_tool_from_event(const nlohmann::json& event) {
  if (!event.is_object()) return std::nullopt;
  auto name = event.find("tool_name");
  if (name == event.end() || !name->is_string()) return std::nullopt;
  turn_lease::PendingTool tool;
  tool.tool_name = name->get<std::string>();
  tool.tool_call_id = event.contains("tool_call_id")
                          ? core::json::get_string(event, "tool_call_id").value_or("")
                          : core::json::get_string(event, "toolCallId").value_or("");
  tool.title = core::json::get_string(event, "title").value_or("");
  return tool;
}

bool journal_turn_closed(std::string_view session_id) {
  return session_manager::stream::journal_turn_closed(session_id);
}

std::optional<std::string> heal_after_unclean_exit(std::string_view session_id) {
  if (core::text::trim_unicode(session_id).empty()) return std::nullopt;
  if (journal_turn_closed(session_id)) return std::nullopt;
  auto lease = turn_lease::load(session_id);
  const bool dirty = lease && lease->status == turn_lease::Status::Active;
  // Read even when the lease is active, because the lease may lack the pending tool that these
  // files can supply.
  const AgentFindings found = consult_agent_files(session_id);
  if (!dirty && !found.pending) return std::nullopt;

  // The id is made before anything is written, so a failure here leaves journal and lease as they
  // were.
  auto id = store::new_uuid_v4();
  if (!id) return std::nullopt;
  // The turn's calls still running end with it, in the turn, as a stop ends them.
  session_manager::stream::end_stored_open_tools(session_id);
  store::ChatMessageStored marker;
  marker.id = *id;
  marker.role = "tool";
  marker.content = "turn_cancelled|host_exit";
  marker.marker = "turn_cancelled";
  marker.created_at = core::clock().now();
  marker.is_error = true;
  (void)store::upsert_message(session_id, marker);

  if (lease) {
    lease->status = turn_lease::Status::Interrupted;
    // A tool already noted in the lease is kept; the agent's files only fill the gap.
    if (!lease->pending_tool && found.candidate) lease->pending_tool = found.candidate;
    lease->updated_at = now_text();
    (void)turn_lease::save(*lease);
  } else {
    // Without a lease `dirty` is false, so only a pending finding leads here. That is why the new
    // lease can be written as waiting on permission.
    turn_lease::TurnLease fresh;
    fresh.status = turn_lease::Status::Interrupted;
    fresh.session_id = std::string(session_id);
    fresh.started_at = now_text();
    fresh.updated_at = fresh.started_at;
    fresh.phase = "permission_prompt";
    fresh.permission_pending = true;
    fresh.pending_tool = found.candidate;
    (void)turn_lease::save(fresh);
  }
  logging::warn(kLogTarget, "healed interrupted turn after host exit",
                {logging::field("session", session_id)});
  return marker.id;
}

}  // namespace vorrel::turn_interrupt
