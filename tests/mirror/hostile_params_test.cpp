// Every method a mirror client may call, read-only and full, with 1 MB in each text parameter it
// reads (ids included), answered by the application's real commands: the host keeps nothing of
// it, its log takes a few KB at most, and an error quotes a few dozen characters of the value.
#include <malloc.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/services.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "mirror/host.hpp"
#include "mirror/rpc.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/secrets.hpp"
#include "store/store_fixture.hpp"
#include "support/app_hooks.hpp"
#include "support/env_edit.hpp"

namespace vorrel::mirror {
namespace {

using nlohmann::json;

std::size_t heap_bytes_in_use() {
  const auto m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

std::size_t captured_bytes(const logging::Capture& capture) {
  std::size_t bytes = 0;
  for (const auto& r : capture.records()) {
    bytes += r.message.size();
    for (const auto& f : r.fields) bytes += f.name.size() + f.value.size();
  }
  return bytes;
}

class MirrorHostileParamsTest : public store::testing::DataRootTest {
 protected:
  ~MirrorHostileParamsTest() override { runtime_.stop(); }
  void SetUp() override {
    DataRootTest::SetUp();
    secrets::set_keychain_backend(nullptr);
    sessions_ = session_manager::SessionManager::create();
    states_.manage(sessions_);
    services::wire_services(app_);
    host_ = std::make_shared<MirrorHost>();
    set_command_invoker(
        [](App& app, std::string command, json args, std::function<void(bool, json)> done) {
          auto got = commands::invoke_and_wait(commands::command_table(), app, std::move(command),
                                               commands::Payload(std::move(args)));
          if (got) return done(true, *got);
          done(false, json(got.error()));
        });
    // No program of this machine starts and no address beyond it is reached.
    std::filesystem::create_directories(root() / "no-programs");
    env_.set("PATH", (root() / "no-programs").string());
    for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY"})
      env_.set(proxy, "http://127.0.0.1:9");
  }
  void TearDown() override {
    set_command_invoker(nullptr);
    DataRootTest::TearDown();
  }

  // The error of one call, or empty when it was answered.
  std::string error_of(const std::string& method, json params, bool read_only) {
    host_->set_read_only(read_only);
    std::promise<rpc::Outcome> promise;
    rpc::dispatch(host_, MirrorHostContext{&app_, sessions_}, method, std::move(params),
                  [&promise](rpc::Outcome o) { promise.set_value(std::move(o)); });
    auto outcome = promise.get_future().get();
    return outcome ? std::string() : outcome.error().code + ": " + outcome.error().message;
  }

  core::Runtime runtime_{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states_;
  core::Emitter emitter_;
  App app_{runtime_, states_, emitter_};
  const vorrel::testing::AppHooksGuard drop_hooks_;
  std::shared_ptr<session_manager::SessionManager> sessions_;
  std::shared_ptr<MirrorHost> host_;
  vorrel::testing::ScopedEnv env_;
};

TEST_F(MirrorHostileParamsTest, NoMethodKeepsLogsOrQuotesAMegabyteParameter) {
  // Recorded sound is a parameter of its own size (the method's frame limit holds it).
  const std::vector<std::string_view> skipped = {"voice.transcribe"};
  constexpr int kRounds = 3;
  constexpr std::size_t kHeapSlack = 64 * 1024;
  int asked = 0;
  for (const auto& row : rpc::method_rows()) {
    if (row.command.empty() || row.texts.empty()) continue;
    if (std::find(skipped.begin(), skipped.end(), row.method) != skipped.end()) continue;
    for (const bool read_only : {true, false}) {
      std::size_t heap_before = 0;
      for (int n = 0; n <= kRounds; ++n)
        for (const auto& text : row.texts) {
          SCOPED_TRACE(::testing::Message() << row.method << (read_only ? " (read-only)" : "")
                                            << " with 1 MB in " << text);
          json params = {{"sessionId", "s-1"}, {"id", "s-1"}, {"projectId", "p-1"}};
          params[std::string(text)] = std::string(1 << 20, 'x') + std::to_string(n);
          logging::Capture capture;
          {
            const auto error = error_of(std::string(row.method), std::move(params), read_only);
            EXPECT_LT(error.size(), 1024u) << error.substr(0, 300);
          }
          EXPECT_LT(captured_bytes(capture), 4096u);
          ++asked;
          if (n == 0 && heap_before == 0) heap_before = heap_bytes_in_use();
        }
      // A task that answered may still be letting go of its arguments on its thread.
      const std::size_t bound = heap_before + kRounds * row.texts.size() * kHeapSlack;
      std::size_t heap_after = heap_bytes_in_use();
      for (int i = 0; i < 100 && heap_after >= bound; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        heap_after = heap_bytes_in_use();
      }
      EXPECT_LT(heap_after, bound)
          << row.method << (read_only ? " (read-only)" : "") << " kept "
          << (heap_after - heap_before) << " bytes over " << kRounds << " rounds";
    }
  }
  EXPECT_GE(asked, 100);
}

}  // namespace
}  // namespace vorrel::mirror
