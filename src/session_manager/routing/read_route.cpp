// The event pump of one agent process, and the route that applies a read's streamed text on the
// reader's thread while the pump waits there.
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "acp_client/protocol/message.hpp"
#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "session_manager/routing/chunk_apply.hpp"
#include "session_manager/stream/quiet_checkpoint.hpp"
#include "session_manager/turn/send_road.hpp"

namespace vorrel::session_manager::events {

namespace asio = boost::asio;
using acp_client::AgentEvent;
namespace ev = acp_client::events;

namespace {

void log_dropped_event(const std::string& route_key, std::string_view kind,
                       const std::exception& ex) {
  logging::error(kJournalLogTarget, "agent event handling failed; event dropped",
                 {logging::field("process", route_key), logging::field("ev", std::string(kind)),
                  logging::field("error", std::string(ex.what()))});
}

void tell_windows_of_read(SendRoad& road, App& app, const std::string& route_key,
                          ReadWindows& windows) {
  try {
    tell_read_windows(road, app, windows);
  } catch (const std::exception& ex) {
    logging::error(
        kJournalLogTarget, "stream text of a read not told",
        {logging::field("process", route_key), logging::field("error", std::string(ex.what()))});
  }
}

// The streamed text of a read, routed by the reader's thread as the read ends while the pump
// waits (the pump's own thread, so the two never run at once): a chunk that needs nothing to
// wait for is applied there and then, without waking the pump, and the pieces the reader hands
// over before any event is made of them are applied as they were read. Any other event, and a
// chunk that takes a checkpoint that has to be waited for, goes to the pump, in order.
class ChunksAtReadEnd final : public acp_client::DirectRoute {
 public:
  ChunksAtReadEnd(std::weak_ptr<SendRoad>& road, App& app, const std::string& route_key,
                  ReadWindows& windows, asio::any_io_executor lane)
      : road_(road), app_(app), route_key_(route_key), windows_(windows), lane_(std::move(lane)) {}

  bool route_now(const AgentEvent& event, bool last) override {
    const auto* chunk = event.as<ev::MessageChunk>();
    return chunk && route_chunk(event.session_id, *chunk, last);
  }

  std::size_t route_chunks(std::span<acp_client::protocol::StreamChunk> pieces) override {
    std::size_t taken = 0;
    for (auto& piece : pieces) {
      ev::MessageChunk chunk{std::move(piece.text), std::move(piece.message_id), piece.thought};
      if (!route_chunk(piece.session_id, chunk, taken + 1 == pieces.size())) {
        // Left as it came, for the pump.
        piece.text = std::move(chunk.text);
        piece.message_id = std::move(chunk.message_id);
        return taken;
      }
      ++taken;
    }
    all_routed();
    return taken;
  }

  void all_routed() override {
    if (windows_.opened.empty()) return;
    if (auto road = road_.lock()) tell_windows_of_read(*road, app_, route_key_, windows_);
  }

 private:
  // False when the chunk is left to the pump, unchanged; true when it was applied or dropped.
  bool route_chunk(const std::optional<std::string>& agent_sid, const ev::MessageChunk& chunk,
                   bool last) {
    auto road = road_.lock();
    if (!road) return true;  // the application ends: read and dropped, as by the pump
    try {
      // The chunks of a reply take the route of the one before them, under the one owner lock
      // that applies each, as long as no record moved meanwhile; a route that no longer leads to
      // its record is chosen again.
      if (const auto remembered = remembered_route(*road, agent_sid)) {
        auto applied = apply_chunk(*road, app_, *remembered, chunk, lane_,
                                   ChunkPlace{.on_reader = true, .ends_read = last});
        if (applied.routed) return finish_applied(std::move(applied));
        windows_.chunk_route.reset();
      }
      const std::uint64_t generation = road->manager().places_generation();
      auto route = session_route(*road, route_key_, agent_sid, kChunkKind);
      if (!route) return true;
      route->read_windows = &windows_;
      auto kept = std::make_shared<const Route>(std::move(*route));
      auto applied = apply_chunk(*road, app_, *kept, chunk, lane_,
                                 ChunkPlace{.on_reader = true, .ends_read = last});
      if (applied.routed && agent_sid) {
        windows_.chunk_route = std::move(kept);
        windows_.chunk_route_generation = generation;
      }
      return finish_applied(std::move(applied));
    } catch (const std::exception& ex) {
      log_dropped_event(route_key_, kChunkKind.name, ex);
      return true;
    }
  }

  // An applied chunk's checkpoint, which grows a row the journal holds: written without waiting
  // when it can be, after the text held for the read's end, else on the pool.
  bool finish_applied(AppliedChunk applied) {
    if (applied.declined) return false;
    if (!applied.snap) return true;
    all_routed();
    stream::write_checkpoint(app_, std::move(*applied.snap));
    return true;
  }

  // The route the previous chunk took, when it was chosen for the same agent session and no
  // record moved since: the chunk would be routed the same way again (the live record's match
  // wins and a background record's does when the live one does not match; a record's process
  // and agent session are looked at again under its lock as the chunk is applied).
  const Route* remembered_route(SendRoad& road, const std::optional<std::string>& agent_sid) const {
    const auto& kept = windows_.chunk_route;
    if (!kept || !agent_sid || kept->agent_session_id != agent_sid) return nullptr;
    if (road.manager().places_generation() != windows_.chunk_route_generation) return nullptr;
    return kept.get();
  }

  std::weak_ptr<SendRoad>& road_;
  App& app_;
  const std::string& route_key_;
  ReadWindows& windows_;
  const asio::any_io_executor lane_;  // the reader's, where it routes
};

asio::awaitable<void> pump_events(std::weak_ptr<SendRoad> weak_road, App& app,
                                  std::string route_key, acp_client::EventReceiver receiver) {
  // The agent's reader runs on this lane too: it hands over each read's events before it
  // sleeps, so an empty channel here is the end of a read.
  const bool per_read = core::on_lane(receiver.executor());
  if (per_read) receiver.pace_reads(kStreamFlushAge);
  ReadWindows windows;
  ChunksAtReadEnd at_read_end(weak_road, app, route_key, windows, receiver.executor());
  struct Undirect {
    const acp_client::EventReceiver* receiver = nullptr;
    ~Undirect() {
      if (receiver) receiver->route_directly(nullptr);
    }
  } undirect;
  if (per_read) {
    receiver.route_directly(&at_read_end);
    undirect.receiver = &receiver;
  }
  while (auto event = co_await receiver.receive()) {
    const std::string_view kind = event_kind_name(*event);
    auto road = weak_road.lock();
    if (!road) continue;
    // One event whose handling fails is logged and dropped; the pump goes on with the next.
    try {
      // Text held for the end of the read goes out before any other kind of event is handled
      // (which may wait for files): what the agent wrote first is told first.
      if (!windows.opened.empty() && !event->as<ev::MessageChunk>())
        tell_read_windows(*road, app, windows);
      // Created before the await: g++ 12 destroys a call's by-value arguments twice inside one.
      auto routed =
          route_event(road, app, route_key, std::move(*event), per_read ? &windows : nullptr);
      co_await std::move(routed);
    } catch (const std::exception& ex) {
      log_dropped_event(route_key, kind, ex);
    }
    if (windows.opened.empty() || receiver.pending() != 0) continue;
    tell_windows_of_read(*road, app, route_key, windows);
  }
}

}  // namespace

// The pump resumes as a continuation of whatever woke it: an event sent from a runtime thread
// (the agent's reader) is routed on that thread once the reader yields it, instead of waking
// another thread for every event and putting this one to sleep.
asio::awaitable<void> run_event_pump(std::weak_ptr<SendRoad> weak_road, App& app,
                                     std::string route_key, acp_client::EventReceiver receiver) {
  auto executor =
      asio::prefer(co_await asio::this_coro::executor, asio::execution::relationship.continuation);
  // Created before the await: g++ 12 destroys a call's by-value arguments twice inside one.
  auto pump = pump_events(std::move(weak_road), app, std::move(route_key), std::move(receiver));
  co_await asio::co_spawn(executor, std::move(pump), asio::use_awaitable);
}

}  // namespace vorrel::session_manager::events
