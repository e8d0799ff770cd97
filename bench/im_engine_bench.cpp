// What one chat message costs the engine up to the agent runner (checks, keys, limiter,
// binding lookup, placeholder reply and the binding save after the scripted turn), and what one
// save of 1,000 conversation bindings costs. Prints microseconds per operation.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/clock.hpp"
#include "remote_im/engine.hpp"

#include "bench_support.hpp"

namespace {

using namespace vorrel;
using namespace vorrel::remote_im;
using namespace std::chrono_literals;

double micros_per(std::chrono::steady_clock::duration d, int n) {
  return std::chrono::duration<double, std::micro>(d).count() / n;
}

}  // namespace

int main() {
  const auto root = bench::make_root("vorrel-im-bench");
  {
    std::filesystem::create_directories(root);
    FILE* f = std::fopen((root / "projects.json").c_str(), "w");
    std::fputs(R"([{"id":"p1","name":"Alpha","path":"/work/alpha","trusted":true}])", f);
    std::fclose(f);
  }
  auto clock = std::make_shared<core::ManualClock>();
  core::set_clock(clock);

  ImEngine engine;
  engine.bindings = std::make_shared<ScopeBindingStore>(scope_bindings_path());
  outbound::Sender sink;
  sink.send_text = [](const OutboundInstance&,
                      const outbound::TextMessage&) -> outbound::SendResult { return {}; };
  engine.outbound =
      std::make_shared<outbound::OutboundTable>(outbound::Senders{{"telegram", sink}});
  engine.outbound->put("bot", OutboundInstance{"telegram", core::json::Json::object(), {}});
  ChannelInstance instance;
  instance.id = "bot";
  instance.channel = "telegram";
  instance.acl = {{"allowFrom", "*"}};
  engine.instances["bot"] = instance;
  engine.language_source = [] { return std::string("en"); };
  engine.runner = [](const std::string&, const RunRequest&) {
    RunResult r;
    r.final_text = "ok";
    r.session_id = "agent-1";
    return r;
  };

  constexpr int kMessages = 2000;
  const double cpu0 = bench::cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kMessages; ++i) {
    if (i % 8 == 0) clock->advance(61s);
    InboundMessage m;
    m.channel = "telegram";
    m.instance_id = "bot";
    m.message_id = std::to_string(i);
    m.chat_id = "chat" + std::to_string(i % 50);
    m.chat_type = "p2p";
    m.sender_id = "u1";
    m.text = "please fix the build";
    engine::handle(engine, m, std::nullopt);
  }
  const auto t1 = std::chrono::steady_clock::now();
  std::printf("im_engine: one message to the scripted runner and back: %.1f us (cpu %.1f us)\n",
              micros_per(t1 - t0, kMessages), (bench::cpu_seconds() - cpu0) * 1e6 / kMessages);

  ScopeBindingStore store(root / "remote" / "big.json");
  for (int i = 0; i < 1000; ++i) {
    ScopeBinding b = fresh_binding("/work/alpha");
    b.project_id = "p1";
    b.agent_session_id = "agent-" + std::to_string(i);
    b.context_usage = ContextUsageSnapshot{1000u + i, {}, {}, {}, {}, {}, "agent"};
    store.get_or_insert("telegram:bot:chat" + std::to_string(i) + ":u1", b);
  }
  constexpr int kSaves = 50;
  const auto s0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kSaves; ++i) store.save();
  const auto s1 = std::chrono::steady_clock::now();
  std::printf("im_engine: one save of 1000 bindings: %.1f us, %ju bytes\n",
              micros_per(s1 - s0, kSaves),
              static_cast<std::uintmax_t>(std::filesystem::file_size(store.path())));
  core::set_clock(nullptr);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
