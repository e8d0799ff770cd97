// The stop on the send road against the stand-in agent: what the agent answers to the prompts
// sent before a stop ends no turn that began after it.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "session_manager/road_fixture.hpp"
#include "session_manager/turn/send_road.hpp"
#include "session_manager/turn/stop.hpp"
#include "store/journal.hpp"

namespace vorrel::session_manager {
namespace {

using namespace std::chrono_literals;

class StopRoadTest : public RoadTest {};

// The user stops a turn and sends again at once. The next turn begins before its prompt goes out
// (its image step runs first), and the agent answers the stopped prompt meanwhile: that answer
// belongs to the stopped turn and must not end the new one, whose prompt then reaches the agent
// and whose reply reaches the chat.
TEST_F(StopRoadTest, AStoppedPromptAnsweredBeforeTheNextPromptGoesOutEndsNoTurn) {
  standin.write_scenario(
      {{"handlers",
        {{{"method", "session/prompt"},
          {"as", "first"},
          {"noReply", true},
          {"steps",
           {{{"expect", "session/cancel"}},
            // Late enough for the next send to have begun its turn.
            {{"respond", "first"}, {"delay", 0.5}, {"result", {{"stopReason", "cancelled"}}}},
            {{"log", "stopped prompt answered"}},
            {{"expect", "session/prompt"}, {"as", "second"}, {"noReply", true}},
            {{"chunk", "A later reply."}},
            {{"respond", "second"}, {"result", {{"stopReason", "end_turn"}}}}}}}}}});
  const std::string sid = connect_live();
  // The next turn's image step lasts until the agent's answer to the stopped prompt is in.
  road->set_image_services(
      {.notice_applies = [] { return true; },
       .rules = process::default_image_path_rules(),
       .describe = [this](std::string prompt, std::function<void(std::string)>)
           -> boost::asio::awaitable<ImageDescription> {
         if (prompt.find("cat.png") != std::string::npos) {
           boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
           const auto until = std::chrono::steady_clock::now() + 10s;
           while (standin.events("log").empty() && std::chrono::steady_clock::now() < until) {
             timer.expires_after(20ms);
             co_await timer.async_wait(boost::asio::use_awaitable);
           }
           // The answer's line reaches the host's reader.
           timer.expires_after(300ms);
           co_await timer.async_wait(boost::asio::use_awaitable);
         }
         co_return ImageDescription{prompt, "", true};
       }});

  ASSERT_TRUE(run(road->send_message(app, {.session_id = sid, .text = "make a plan"})));
  ASSERT_TRUE(eventually([&] { return !standin.events("handler").empty(); }));
  auto stopped = run(turn::stop(app, gates::road_gate_sessions(road), sid));
  ASSERT_TRUE(stopped) << stopped.error();
  auto again =
      run(road->send_message(app, {.session_id = sid, .text = "what is this\n@/tmp/cat.png"}));
  ASSERT_FALSE(standin.events("log").empty()) << "the stopped prompt was answered meanwhile";
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(eventually(
      [&] {
        const auto journal = store::load_messages(sid);
        return !journal.empty() && journal.back().content == "A later reply." &&
               road->state_of(sid)["state"] == "ready";
      },
      10s));
  EXPECT_EQ(prompts_received(),
            (std::vector<std::string>{"make a plan", "what is this\n@/tmp/cat.png"}));
}

}  // namespace
}  // namespace vorrel::session_manager
