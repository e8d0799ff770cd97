#pragma once
// A streamed chunk's way into its record, shared by the event handler the pump runs (router.cpp)
// and the route that applies a read's text on the reader's thread (read_route.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "session_manager/routing/router.hpp"

namespace vorrel::session_manager::events {

// What adding a streamed chunk to its record came to.
struct AppliedChunk {
  bool routed = false;                              // the route still led to its record
  bool declined = false;                            // nothing was changed (see `apply_chunk`)
  std::optional<std::uint64_t> window;              // a stream window opened, of this generation
  std::optional<stream::AssistantSnapshot> snap;    // a journal checkpoint to take
  std::optional<stream::AssistantSnapshot> closed;  // the message a new message id closed
};

// Where a chunk is applied, given by name at each call (`{.on_reader = true, .ends_read = last}`).
struct ChunkPlace {
  // On the reader's thread, which nothing may hold up (else on the pump's).
  bool on_reader = false;
  // The read's last chunk: its text is told now instead of in a window told at the read's end.
  bool ends_read = false;
};

// The chunk added to the route's record, under its owner's lock, and its events told. On the
// reader's thread a chunk is declined, with nothing changed, when it finds the turn in an unusual
// state or would take a checkpoint that has to be waited for: the reply's first, which adds its
// row to the journal, or its last. A checkpoint that only grows a row an earlier one added is
// taken there too. The timer of a checkpoint the chunk defers runs on `executor`.
AppliedChunk apply_chunk(SendRoad& road, App& app, const Route& route,
                         const acp_client::events::MessageChunk& chunk,
                         const boost::asio::any_io_executor& executor, ChunkPlace place);

// What the debug lines of a dropped event say of it: its kind, and whether its kind is logged.
struct EventKind {
  std::string_view name;
  bool logged = false;
  static EventKind of(const acp_client::AgentEvent& event);
};
inline constexpr EventKind kChunkKind{"stream", true};

// The route of an event that names a session (every kind but the process's end); nothing when
// it is dropped, with the debug line of its kind.
std::optional<Route> session_route(SendRoad& road, const std::string& route_key,
                                   const std::optional<std::string>& agent_sid, EventKind kind);

}  // namespace vorrel::session_manager::events
