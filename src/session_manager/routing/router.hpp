#pragma once
// Event routing: each agent process's events, one at a time and in arrival order, to the session
// they belong to (the live one, a background one, or none), as record changes and coarse
// front-end events ("session://stream" deltas coalesced over 40 ms or 600 bytes). One handler per
// event kind serves both placements; what differs between them is the `Route`'s to say.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "acp_client/event.hpp"
#include "core/function_ref.hpp"
#include "session_manager/registry/scratch.hpp"
#include "session_manager/registry/session_owner.hpp"
#include "session_manager/stream/reply.hpp"
#include "session_manager/stream/turn_end.hpp"

namespace vorrel::session_manager {

class SendRoad;

namespace events {

inline constexpr std::chrono::milliseconds kStreamFlushAge{40};
inline constexpr std::size_t kStreamFlushBytes = 599;

std::string_view event_kind_name(const acp_client::AgentEvent& event);

// Where an event of the agent process `route_key` goes: the live session or a background one
// (nothing when no session of that process takes it).
struct RouteTarget {
  bool background = false;
  std::string session_id;
};
std::optional<RouteTarget> route_target(SessionManager& manager, const std::string& route_key,
                                        const std::optional<std::string>& agent_session_id);

// The place of the session an event is routed to. Each event kind is handled once; the place
// decides only which state event tells the page (the live "session://state", or a background
// session's "session://runtime"), whether the agent is parked once the turn is over (background),
// and how much tool detail is kept (the live session's media, edit texts and output).
enum class Placement { Live, Background };

// The stream windows opened while the events of one read of the agent's output are handled: the
// pump tells them together once those events are (`tell_read_windows`), instead of a timer each.
struct Route;

struct ReadWindows {
  std::vector<std::pair<std::string, std::uint64_t>> opened;  // session id, window generation
  // The route the last streamed chunk took, kept for the next chunk of the same agent session
  // while no record has moved meanwhile (`SessionManager::places_generation`).
  std::shared_ptr<const Route> chunk_route;
  std::uint64_t chunk_route_generation = 0;
};

struct Route {
  Placement placement = Placement::Live;
  std::string session_id;
  std::string route_key;
  std::optional<std::string> agent_session_id;  // the event's, when it names one
  // Set when the pump tells each read's stream text at the read's end.
  ReadWindows* read_windows = nullptr;

  bool background() const { return placement == Placement::Background; }
  bool keeps_tool_detail() const { return placement == Placement::Live; }
  bool parks_at_turn_end() const { return placement == Placement::Background; }
};

// Called before the function it is handed to returns, never kept: a reference, no allocation.
using RecordStep = core::FunctionRef<void(SessionRecord&, SessionOwner&)>;
// Runs the step under the record's owner's lock; false when the record is not there any more.
using RecordAccess = std::function<bool(const RecordStep&)>;

// Runs `step` on the route's record and turn scratch wherever the record is now (the live slot or
// the background: a move between them is one step, so it is found while it moves), when it still
// belongs to the route's process and agent session; false otherwise.
bool with_route(SendRoad& road, const Route& route, const RecordStep& step);
RecordAccess route_access(std::shared_ptr<SendRoad> road, Route route);

// The chosen session still belongs to the route (wherever it moved meanwhile); otherwise the
// event is dropped with the debug line of its placement.
bool route_still_holds(SendRoad& road, const Route& route, const acp_client::AgentEvent& event);
// Routes one event of the agent process `route_key` to its session, live or background; returns
// once the event is applied or dropped, every reply to the agent included.
boost::asio::awaitable<void> route_event(std::shared_ptr<SendRoad> road, App& app,
                                         std::string route_key, acp_client::AgentEvent event,
                                         ReadWindows* read_windows = nullptr);
// Tells the text each window of `windows` gathered (when it is still held) and forgets them.
void tell_read_windows(SendRoad& road, App& app, ReadWindows& windows);
// The same entry under its earlier name.
boost::asio::awaitable<void> route_live_event(std::shared_ptr<SendRoad> road, App& app,
                                              std::string route_key, acp_client::AgentEvent event);
// The event pump of one agent process, in production and in the tests: routes until the channel
// closes; an event whose handling throws is logged and dropped. The road is held per event: once
// it is gone (the application ends), the rest is read and dropped. On the agent reader's lane the
// pump asks the reader to pace a streaming agent's reads by the coalescing window, and tells the
// text of each read once the channel is empty.
boost::asio::awaitable<void> run_event_pump(std::weak_ptr<SendRoad> road, App& app,
                                            std::string route_key,
                                            acp_client::EventReceiver receiver);

// --- shared by the handler files
// Runs `f` on the live record and its owner when the record still belongs to this route
// (its process key, and the event's agent session id when it names one); false otherwise.
bool with_live_route(SendRoad& road, const std::string& route_key,
                     const std::optional<std::string>& agent_session_id,
                     const std::function<void(SessionRecord&, SessionOwner&)>& f);
// A prompt is in flight or its completion is deferred (`TurnPhase::prompt_open`).
bool turn_active(const SessionRecord& record);
// The agent showed progress: activity and progress times now, the stall prompt forgotten.
void activity_stamp(SessionRecord& record, TurnScratch& scratch);
// The host still runs a turn for the record (`TurnPhase::running`).
bool host_turn(const SessionRecord& record);
// "session://state" (mirrored) with the live session's state.
void emit_live_state(SendRoad& road, App& app);
// The after-lock work of a step: on the blocking pool when it writes files, else here; then its
// events.
boost::asio::awaitable<void> run_after(App& app, AfterLock after);
// The state event of the route's session where its record is now: the live "session://state",
// or the background "session://runtime" with the record's state; nothing once it is in neither.
void emit_route_state(SendRoad& road, App& app, const Route& route);
// What a step that may have ended the turn tells: the empty-run notice, and the state event
// (the live session's); a background session whose turn is over is parked and shown ready.
void announce_turn_end(SendRoad& road, App& app, const Route& route,
                       const stream::FinishResult& finished);
// Starts the delayed flush of the session's buffered stream delta of `generation` on `executor`
// (the event pump's: the flush then never runs beside the pump's next event of the session).
void start_delayed_flush(const std::shared_ptr<SendRoad>& road, App& app,
                         const boost::asio::any_io_executor& executor,
                         const std::string& session_id, std::uint64_t generation);
// After the coalescing age, the session's buffered stream delta of `generation` is sent when it
// is still buffered and old or large enough.
boost::asio::awaitable<void> delayed_flush(std::shared_ptr<SendRoad> road, App& app,
                                           std::string session_id, std::uint64_t generation);
// The agent turns from its text to a tool call or a plan review: the reply streamed so far is
// closed with its text (told to the windows, and into the journal before the call's row), and
// the text the agent streams after it opens a message of its own, placed below the call. Nothing
// happens while the reply holds no text. Runs under the record's lock; events go to `after`.
void close_reply_at_call(SessionRecord& record, TurnScratch& scratch, App& app, AfterLock& after);
// The step of `delayed_flush` under the record's lock: true when the delta went to `after`.
bool flush_due_stream_delta(SessionRecord& record, TurnScratch& scratch, App& app,
                            std::uint64_t generation, AfterLock& after);

// --- the handlers, one per event kind: streams, prompt completion and session info here
// (router.cpp); tool calls and gates in router_gates.cpp; retries, errors, compaction, usage,
// hooks, goals, standard error and process exit in router_lifecycle.cpp.
boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                                    acp_client::events::SessionInfo info);
boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                                    acp_client::events::MessageChunk chunk);
boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                                    acp_client::events::PromptComplete done);
boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                                    acp_client::events::Stderr line);
// The end of the route's process (the route names no session): see route_process_exited.
boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                                    acp_client::events::ProcessExited exited);
boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                                    acp_client::events::ToolCall call);
boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                                    acp_client::events::TaskSettled settled);
boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                                    acp_client::events::Plan plan);
boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                                    acp_client::events::AskUserQuestion question);
boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                                    acp_client::events::PermissionRequest request);
boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                                    acp_client::events::RetryState retry);
boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                                    acp_client::events::Compaction compaction);
boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                                    acp_client::events::Usage usage);
boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                                    acp_client::events::Error failure);
boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                                    acp_client::events::Hook hook);
boost::asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                                    acp_client::events::Goal goal);

// The text of one change of an edit step kept in the journal, at most (each side).
inline constexpr std::size_t kStepChangeChars = 64 * 1024;

// "tool_step|{status}|{name}|{headline}" and its optional lines: input, detail, path, an edit's
// change (a "\u0001before" and a "\u0001after" section) and output (the last section).
std::string tool_step_text(std::string_view status, std::string_view step_name,
                           std::string_view headline, const std::optional<std::string>& input,
                           const std::optional<std::string>& detail,
                           const std::optional<std::string>& path,
                           const std::optional<std::string>& output,
                           const std::optional<std::string>& before = std::nullopt,
                           const std::optional<std::string>& after = std::nullopt);
// The card of a step the host runs itself (a restart, reading an image): no input, path or texts.
core::records::ToolCard host_tool_card(std::string session_id, std::string tool_call_id,
                                       std::string title, std::string kind, std::string status,
                                       std::string detail);
// The journal message `tool-{id}` (marker "tool_step", error flag `is_error`): replaced when the
// new text is preferred, added when missing. Its failures are logged under `log_target` with
// `log_prefix` before the text.
void write_tool_step(const std::string& session_id, const std::string& tool_call_id,
                     const std::string& text, bool is_error, std::string_view log_prefix = {},
                     std::string_view log_target = kJournalLogTarget);

// What the permission policy makes of a request inside a turn. The decision itself lives with
// the agent options and is installed at start-up; without one every request goes to the user.
enum class PermissionVerdict { AutoAllow, AutoDeny, AskUser };
struct PermissionQuery {
  connect::PermissionPolicy policy = connect::PermissionPolicy::Ask;
  const std::set<std::string>* allowed_scopes = nullptr;
  std::string_view scope_key;
  std::optional<std::string_view> root;
  std::string_view tool_name;
  const nlohmann::json* params = nullptr;
};
using PermissionDecider = std::function<PermissionVerdict(const PermissionQuery&)>;

// Adds a streamed chunk to the turn's pending reply or thought; its thought phase ("none",
// "open", "continue" or "new", after a reply between two thoughts).
std::string append_chunk(TurnScratch& scratch, const acp_client::events::MessageChunk& chunk);
// Takes the chunk's message id as the one streamed. When an answer chunk names a message other
// than the one streamed, that message is closed: its snapshot is answered (to be written before
// the new message's), and the turn's pending texts start again for the new one.
std::optional<stream::AssistantSnapshot> ensure_streaming_message_id(
    SessionRecord& record, TurnScratch& scratch, App& app, AfterLock& after, bool is_thought,
    const std::optional<std::string>& incoming);
// The agent's message or tool call id as the running turn stores it (see `TurnIds`): the id
// itself, or, when an earlier turn's journal row or event already has it, the id with a suffix.
const std::string& turn_message_id(SessionRecord& record, TurnScratch& scratch,
                                   const std::string& agent_id);
const std::string& turn_tool_id(SessionRecord& record, TurnScratch& scratch,
                                const std::string& agent_id);
// What the coalescer did with a chunk's text.
enum class StreamHold {
  Told,      // told now (with what was held before it), in `after`
  Gathered,  // added to the text of the open window
  Opened,    // held in a new window: its delayed flush is to be started (once per window)
};
// The first chunk of a turn, and the first after the stream was quiet for longer than the
// window, is told at once; what follows within the window is gathered and told when the window
// is over, or earlier when it grows large, changes kind or message, opens a thought phase or ends
// the reply.
// When the text a chunk does not tell at once goes out.
enum class StreamTell {
  Delayed,    // when its window is over
  AtReadEnd,  // at the end of the read that brought it (the pump tells every window then)
  Now,        // now: the chunk ends its read, so its read's end is here
};
// With `AtReadEnd` a chunk after a quiet spell is held too: it goes out with the rest of its
// read. With `Now` it goes out at once, with what its window gathered before it.
StreamHold coalesce_stream_delta(SessionRecord& record, TurnScratch& scratch, App& app,
                                 bool is_thought, const std::string& message_id,
                                 const std::string& text, const std::string& phase, bool done,
                                 AfterLock& after, StreamTell tell = StreamTell::Delayed);

}  // namespace events

}  // namespace vorrel::session_manager
