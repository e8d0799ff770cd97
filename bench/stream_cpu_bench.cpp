// The host's CPU per streamed chunk with ten sessions streaming at once: one live session and
// nine background ones, each on an agent process of its own, fed through the production event
// pump and router (coalescing, the journal's snapshot path, the page's "session://stream"
// events). No agent process runs: the chunks go into each process's event channel the way its
// reader puts them there. Prints the chunks routed, the CPU seconds, the CPU per chunk and the
// stream events told.
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "acp_client/event.hpp"
#include "core/app.hpp"
#include "core/emitter.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "session_manager/routing/router.hpp"
#include "session_manager/turn/send_road.hpp"
#include "store/journal_book.hpp"
#include "store/sessions_index.hpp"

#include "bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vorrel;
using namespace std::chrono_literals;
namespace ev = acp_client::events;

constexpr int kSessions = 10;
constexpr int kChunks = 3000;  // per session

using bench::cpu_seconds;

std::string chunk_text(int i) {
  return i % 10 == 9 ? "end of a paragraph.\n\n" : "some streamed words ";
}

}  // namespace

int main() {
  const fs::path root = bench::make_root("vorrel-stream-bench");
  {
    core::Runtime runtime;
    core::StateRegistry states;
    core::Emitter emitter;
    App app(runtime, states, emitter);
    store::journal_book::use_runtime(runtime);
    std::atomic<std::uint64_t> streamed{0};
    emitter.subscribe([&](const core::Event& e) {
      if (e.name == "session://stream") ++streamed;
    });

    auto manager = session_manager::SessionManager::create();
    auto road = session_manager::SendRoad::create(manager);
    std::vector<std::string> ids;
    std::vector<acp_client::EventSender> senders;
    std::size_t expected_bytes = 0;
    for (int i = 0; i < kChunks; ++i) expected_bytes += chunk_text(i).size();
    for (int n = 0; n < kSessions; ++n) {
      auto row = store::create_session(std::nullopt, "chat " + std::to_string(n), false);
      if (!row) {
        std::fprintf(stderr, "no session: %s\n", row.error().c_str());
        return 1;
      }
      row->agent_session_id = "agent-" + std::to_string(n);
      auto record = session_manager::SessionRecord::for_row(*row);
      record.process_key = "k" + std::to_string(n);
      record.state = session_manager::TurnState::Streaming;
      record.prompt_in_flight = true;
      record.prompt_submitted = true;
      record.turn_id = "turn-" + std::to_string(n);
      record.streaming_message_id = "reply-" + std::to_string(n);
      ids.push_back(record.session_id);
      if (n == 0) {
        manager->set_live_record(std::move(record));
      } else {
        const std::string id = record.session_id;
        (void)manager->put_background(std::move(record));
      }
      auto [tx, rx] = acp_client::make_event_channel(runtime.executor());
      senders.push_back(tx);
      auto receiver = std::make_shared<acp_client::EventReceiver>(std::move(rx));
      runtime.spawn("pump", [road, &app, key = "k" + std::to_string(n), receiver] {
        return session_manager::events::run_event_pump(road, app, key, std::move(*receiver));
      });
    }

    const double start = cpu_seconds();
    const auto wall = std::chrono::steady_clock::now();
    for (int i = 0; i < kChunks; ++i)
      for (int n = 0; n < kSessions; ++n)
        (void)senders[n].send("agent-" + std::to_string(n),
                              ev::MessageChunk{chunk_text(i), "reply-" + std::to_string(n)});
    // Every chunk is applied once each session's reply holds all of its text.
    const auto limit = std::chrono::steady_clock::now() + 120s;
    for (;;) {
      std::size_t done = 0;
      for (const auto& id : ids)
        road->owners().with(id, [&](session_manager::TurnScratch& s) {
          if (s.pending_text.size() >= expected_bytes) ++done;
        });
      if (done == ids.size() || std::chrono::steady_clock::now() > limit) break;
      std::this_thread::sleep_for(1ms);
    }
    const double cpu = cpu_seconds() - start;
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    const double chunks = static_cast<double>(kSessions) * kChunks;
    std::printf("sessions %d, chunks %.0f, cpu %.3f s, wall %.3f s\n", kSessions, chunks, cpu,
                secs);
    std::printf("stream cpu per chunk: %.2f us (%llu stream events told)\n", cpu / chunks * 1e6,
                static_cast<unsigned long long>(streamed.load()));
    senders.clear();
    (void)manager->take_all_background();
    (void)manager->set_live_record(std::nullopt);
    store::journal_book::close_all();
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
