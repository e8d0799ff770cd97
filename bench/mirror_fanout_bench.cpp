// Cost of the mirror's fan-out on the path of every streamed chunk: 100,000 "session://stream"
// events emitted through the application's emitter with the mirror's fan-out subscribed, first
// with no mirror client, then with 4 clients that each take every text as it comes. Prints
// events per second and the cost of one emit.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "core/emitter.hpp"
#include "mirror/fanout.hpp"
#include "mirror/hub.hpp"

namespace {

using namespace vorrel;

constexpr int kEvents = 100'000;
// The streamed chunk's name with its payload as JSON, as the fan-out sees it.
constexpr core::events::Kind<core::records::Unknown> kStream{"session://stream", ""};

struct Client {
  std::mutex mutex;
  std::unique_ptr<mirror::Subscription> sub;
  std::atomic<std::uint64_t> taken{0};
  std::atomic<std::uint64_t> missed{0};
  void drain() {
    std::lock_guard lock(mutex);
    for (;;) {
      auto got = sub->try_receive();
      if (std::holds_alternative<std::monostate>(got)) return;
      if (auto* m = std::get_if<mirror::Missed>(&got))
        missed += m->skipped;
      else
        ++taken;
    }
  }
};

void run(int clients) {
  core::Emitter emitter;
  auto hub = mirror::MirrorHub::create();
  mirror::subscribe_fanout(emitter, hub);
  std::vector<std::unique_ptr<Client>> list;
  for (int i = 0; i < clients; ++i) {
    auto c = std::make_unique<Client>();
    auto* raw = c.get();
    std::lock_guard lock(c->mutex);
    c->sub = hub->subscribe([raw] { raw->drain(); });
    list.push_back(std::move(c));
  }
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kEvents; ++i)
    emitter.emit_with_mirror(kStream, {{"sessionId", "s-1"},
                                       {"kind", "assistant"},
                                       {"messageId", "m-1"},
                                       {"text", "a streamed chunk of about forty chars"}});
  const auto seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::uint64_t taken = 0;
  for (auto& c : list) taken += c->taken;
  std::printf(
      "mirror fan-out, %d clients: %d events in %.3f s = %.0f events/s, %.2f us per emit, "
      "%llu texts delivered\n",
      clients, kEvents, seconds, kEvents / seconds, seconds * 1e6 / kEvents,
      static_cast<unsigned long long>(taken));
}

}  // namespace

int main() {
  run(0);
  run(4);
  return 0;
}
