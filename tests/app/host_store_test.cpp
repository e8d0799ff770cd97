// The store across the application's start and exit, as the next start finds it on disk: what a
// start clears away, and the journal an exit leaves while a reply is streaming.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "platform/headless_app.hpp"
#include "session_api/endpoint.hpp"
#include "session_api/http_call.hpp"
#include "store/sessions_index.hpp"
#include "support/child_stop.hpp"
#include "support/eventually.hpp"
#include "support/standin_env.hpp"

namespace vorrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class HostStoreTest : public testing::StandinTest {
 protected:
  // The host on the test's data root, with its session API's endpoint.
  void start() {
    host_ = testing::start_headless(standin.data_root());
    ASSERT_TRUE(host_);
    ASSERT_TRUE(testing::eventually([&] {
      endpoint_ = session_api::read_endpoint_file();
      return endpoint_ && endpoint_->pid == static_cast<std::uint32_t>(host_->child.pid());
    }));
  }
  // A stop as the system asks for it; the host answers with a clean exit.
  void stop() {
    ASSERT_EQ(::kill(host_->child.pid(), SIGTERM), 0);
    auto [code, signal] = vorrel::testing::end_within(host_->child);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(signal, std::nullopt);
  }
  session_api::testing::Reply post_turn(const std::string& session_id, const std::string& prompt) {
    return session_api::testing::request(
        "POST", endpoint_->url + "/v1/sessions/" + session_id + "/turns",
        {"Authorization: Bearer " + endpoint_->token, "Content-Type: application/json"},
        json{{"prompt", prompt}}.dump());
  }
  fs::path sessions() const { return standin.data_root() / "sessions"; }

  std::unique_ptr<testing::HeadlessApp> host_;
  std::optional<session_api::EndpointFile> endpoint_;
};

// The reply's last words came after its last checkpoint: only the record of the turn holds them
// when the stop comes, and the exit writes them once the agent is stopped.
TEST_F(HostStoreTest, AReplyStreamingAtTheExitIsInItsJournalWhole) {
  standin.write_scenario({{"steps", json::array({{{"expect", "session/prompt"}, {"noReply", true}},
                                                 {{"chunk", "Alpha"}},
                                                 {{"sleep", 0.05}},
                                                 {{"chunk", " Omega"}},
                                                 {{"hang", true}}})}});
  auto row = store::create_session(std::nullopt, "streaming", false);
  ASSERT_TRUE(row) << row.error();
  start();
  auto posted = post_turn(row->id, "go on");
  ASSERT_EQ(posted.status, 200) << posted.body;
  ASSERT_TRUE(testing::eventually([&] {
    for (const auto& m : standin.sent_messages())
      if (m.dump().find(" Omega") != std::string::npos) return true;
    return false;
  }));
  // Long enough for the host to read the chunk; well before a quiet stream's checkpoint is due.
  std::this_thread::sleep_for(100ms);
  stop();

  const auto journal = core::json::parse(read_text(sessions() / row->id / "messages.json"));
  ASSERT_TRUE(journal && journal->is_array());
  std::string reply;
  for (const auto& m : *journal)
    if (m.value("role", "") == "assistant") reply = m.value("content", "");
  EXPECT_NE(reply.find("Alpha Omega"), std::string::npos) << journal->dump();
}

// A fork killed before it wrote its messages left its folder with an empty lock file and no row:
// the next start removes it, and nothing else.
TEST_F(HostStoreTest, AStartRemovesTheFolderOfAForkCutShort) {
  const fs::path cut_short = sessions() / "0b1e2f3a-4c5d-4e6f-8a9b-0c1d2e3f4a5b";
  const fs::path unlisted = sessions() / "unlisted-with-messages";
  fs::create_directories(cut_short);
  fs::create_directories(unlisted);
  std::ofstream(cut_short / "messages.json.lock").flush();
  std::ofstream(unlisted / "messages.json.lock").flush();
  std::ofstream(unlisted / "messages.json") << "[]";
  start();
  stop();
  EXPECT_FALSE(fs::exists(cut_short));
  EXPECT_EQ(read_text(unlisted / "messages.json"), "[]");
}

}  // namespace
}  // namespace vorrel
