// The image step of the send road, end to end: a prompt naming an image on a text-only custom
// route goes to the stand-in agent with the mention replaced by a description from a fake
// vision endpoint, and the image card closes as completed, or as failed with its text.
#include "models/image_step.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "acp_client/handshake.hpp"
#include "acp_client/session_open.hpp"
#include "session_manager/agent_fixture.hpp"
#include "session_manager/routed_session.hpp"
#include "session_manager/routing/router.hpp"
#include "session_manager/turn/send_road.hpp"
#include "settings/file.hpp"
#include "settings/path_scope.hpp"
#include "settings/secrets.hpp"
#include "store/journal_book.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::models_aux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using session_manager::testing_support::eventually;

class ImageStepSendTest : public session_manager::testing_support::AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    before = session_manager::testing_support::child_processes();
    store::journal_book::use_runtime(runtime);
    secrets::set_keychain_backend(nullptr);
    secrets::forget_cached_secrets();
    path_scope::reset_for_tests();
    auto settings = store::load_settings();
    settings.session_data_mode = "independent";
    ASSERT_TRUE(store::save_settings(settings));
    vorrel::testing::FakeServerOptions options;
    options.routes = {{"routes",
                       {{{"method", "POST"},
                         {"path", "/ok/v1/chat/completions"},
                         {"requestHeaders", {{"authorization", "Bearer sk-vis"}}},
                         {"json", {{"choices", {{{"message", {{"content", "a red button"}}}}}}}}},
                        {{"method", "POST"},
                         {"path", "/bad/v1/chat/completions"},
                         {"status", 401},
                         {"body", "no such key"}}}}};
    server.emplace(options);
    road->set_image_services(image_services(runtime));
  }
  void TearDown() override {
    for (auto& agent : agents) run(acp_client::kill_agent(agent));
    run(manager->stop_all_agents());  // the manager lets go of its own handles
    for (auto& agent : agents) EXPECT_TRUE(eventually([&] { return agent.use_count() == 1; }));
    agents.clear();
    server.reset();  // the fake endpoint is a child process too
    // No process of this test is left; children an earlier test left behind are not counted.
    EXPECT_TRUE(eventually([&] {
      return session_manager::testing_support::children_beyond(before).empty();
    })) << "processes left over";
    store::journal_book::close_all();
    store::journal_book::set_scheduler({});
    secrets::forget_cached_secrets();
  }
  // A text-only main model, and the image description layer on a provider at `path`.
  void write_route(const std::string& path) {
    const auto config = standin.data_root() / "agent-home" / "config.toml";
    fs::create_directories(config.parent_path());
    std::ofstream(config) << "[models]\ndefault = \"ds\"\nimage_description = \"vis\"\n\n"
                             "[model.ds]\nmodel = \"deepseek-chat\"\nbase_url = "
                             "\"https://ds.example/v1\"\napi_key = \"sk-ds\"\n\n[model.vis]\n"
                             "model = \"vision-1\"\nbase_url = \""
                          << server->base_url() << path << "\"\napi_key = \"sk-vis\"\n";
  }
  std::string connect_live() {
    auto opened = session_manager::testing_support::open_routed_session(runtime, app, road,
                                                                        standin.root(), "k1");
    agents.push_back(opened.agent);
    const std::string id = opened.record.session_id;
    manager->set_live_record(std::move(opened.record));
    return id;
  }
  std::vector<std::string> prompts_received() {
    std::vector<std::string> out;
    for (auto& m : standin.received_messages())
      if (m.value("method", "") == "session/prompt")
        out.push_back(m["params"]["prompt"][0].value("text", ""));
    return out;
  }
  fs::path image() { return standin.write_file("shots/x.png", std::string(16, 'x')); }

  std::shared_ptr<session_manager::SendRoad> road = session_manager::SendRoad::create(manager);
  std::optional<vorrel::testing::FakeServer> server;
  std::vector<session_manager::AgentHandle> agents;
  std::vector<pid_t> before;
};

TEST_F(ImageStepSendTest, TheAgentGetsTheDescriptionInsteadOfTheImage) {
  write_route("/ok/v1");
  const auto shot = image();
  const std::string sid = connect_live();
  auto sent =
      run(road->send_message(app, {.session_id = sid, .text = "what is this @" + shot.string()}));
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_TRUE(eventually([&] { return prompts_received().size() == 1; }, 15s));
  const auto prompt = prompts_received()[0];
  EXPECT_TRUE(prompt.starts_with("what is this")) << prompt;
  EXPECT_EQ(prompt.find("@" + shot.string()), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("<image_description path=\"" + shot.string() + "\">\na red button\n"),
            std::string::npos)
      << prompt;

  ASSERT_TRUE(eventually([&] { return named("session://tool").size() >= 2; }));
  const auto tools = named("session://tool");
  EXPECT_EQ(tools.front().payload["status"], "in_progress");
  EXPECT_EQ(tools.back().payload["status"], "completed");
  EXPECT_NE(tools.back().payload["detail"].get<std::string>().find("a red button"),
            std::string::npos);
}

TEST_F(ImageStepSendTest, AFailedDescriptionClosesTheCardAsFailedWithItsText) {
  write_route("/bad/v1");
  const auto shot = image();
  const std::string sid = connect_live();
  auto sent = run(road->send_message(app, {.session_id = sid, .text = "@" + shot.string()}));
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_TRUE(eventually([&] { return named("session://tool").size() >= 2; }, 15s));
  const auto tools = named("session://tool");
  EXPECT_EQ(tools.back().payload["status"], "failed");
  const std::string detail = tools.back().payload["detail"];
  EXPECT_NE(detail.find("vision failed: vision HTTP 401"), std::string::npos) << detail;
  ASSERT_TRUE(eventually([&] { return prompts_received().size() == 1; }, 15s));
  EXPECT_EQ(prompts_received()[0].find("@" + shot.string()), std::string::npos);
}

// A prompt naming no image reaches the agent as the pre-pass leaves it on a text-only route: as
// typed when there is nothing to reword, its blank lines gone when there is, and no card opens.
TEST_F(ImageStepSendTest, APromptNamingNoImageGoesAsThePrePassLeavesIt) {
  write_route("/ok/v1");
  const std::string sid = connect_live();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"just words", "just words"},
      {"first\n\n  second  \n", "first\nsecond"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [typed, sent_on] = cases[i];
    auto sent = run(road->send_message(app, {.session_id = sid, .text = typed}));
    ASSERT_TRUE(sent) << sent.error();
    ASSERT_TRUE(eventually([&] { return prompts_received().size() == i + 1; }, 15s)) << typed;
    EXPECT_EQ(prompts_received()[i], sent_on) << typed;
    ASSERT_TRUE(eventually([&] {
      return manager->with_live([](auto* l) { return l && !l->is_busy(); });
    })) << typed
        << ": the turn did not end";
  }
  EXPECT_TRUE(named("session://tool").empty());
}

}  // namespace
}  // namespace vorrel::models_aux
