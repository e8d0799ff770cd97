// Submissions that wait over real HTTP: a connect that hangs holds up no other request on the
// server's one thread, and one that outlasts the limit is answered "retry later" and never
// sends afterwards.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "fake_road.hpp"
#include "http_call.hpp"
#include "published_server.hpp"
#include "session_api/endpoint.hpp"
#include "session_api/http_api.hpp"
#include "session_api/idempotency.hpp"
#include "store/sessions_index.hpp"
#include "store/store_fixture.hpp"
#include "support/eventually.hpp"

namespace vorrel::session_api::http_waits {
namespace {

using testing::Reply;

// One request on a connection of its own; status 0 when no answer came within 20 s.
Reply call(const std::string& url, const std::string& token, const std::string& body = "") {
  return testing::request(body.empty() ? "GET" : "POST", url,
                          {"Authorization: Bearer " + token, "Content-Type: application/json"},
                          body);
}

// A road whose connect of one session waits until it is let go (its first connect only, when
// `only_the_first_hangs`).
class SessionApiHttpWaits : public store::testing::DataRootTest {
 protected:
  void start(ServerOptions options) {
    auto base = road.context();
    auto ctx = std::make_shared<ApiContext>(*base);
    ctx->road.connect =
        [this, base](const std::string& id,
                     const std::optional<std::string>& cwd) -> std::expected<void, std::string> {
      {
        std::lock_guard lock(mutex);
        ++connects;
      }
      if (id == stuck) {
        std::unique_lock lock(mutex);
        if (++entered == 1 || !only_the_first_hangs) released.wait(lock, [&] { return let_go; });
      }
      auto r = base->road.connect(id, cwd);
      std::lock_guard lock(mutex);
      ++finished;
      return r;
    };
    options.drain_every = std::chrono::milliseconds(0);
    auto started = testing::start_published(ctx, options);
    ASSERT_TRUE(started) << started.error();
    server = started->server;
    url = started->url;
    token = started->token;
  }
  void let_the_connect_go() {
    {
      std::lock_guard lock(mutex);
      let_go = true;
    }
    released.notify_all();
  }
  int count(const int& counter) {
    std::lock_guard lock(mutex);
    return counter;
  }
  std::string turns_of(const std::string& id) { return url + "/v1/sessions/" + id + "/turns"; }
  void TearDown() override {
    let_the_connect_go();
    // The let-go connect ends on its own; the road it uses must outlive it.
    EXPECT_TRUE(vorrel::testing::eventually([&] { return count(finished) == count(connects); }));
    server.reset();
    DataRootTest::TearDown();
  }
  testing::FakeRoad road;
  std::mutex mutex;
  std::condition_variable released;
  bool let_go = false;
  bool only_the_first_hangs = false;
  int entered = 0, finished = 0, connects = 0;
  std::string stuck;
  std::shared_ptr<SessionApiServer> server;
  std::string url, token;
};

TEST_F(SessionApiHttpWaits, AConnectThatHangsHoldsUpNoOtherRequestOnTheServersThread) {
  stuck = store::create_session(std::nullopt, "stuck", false)->id;
  const auto other = store::create_session(std::nullopt, "other", false)->id;
  start({.threads = 1});
  Reply waiting;
  std::atomic<bool> answered{false};
  std::thread submitter([&] {
    waiting = call(turns_of(stuck), token, R"({"prompt":"p","idempotencyKey":"a"})");
    answered = true;
  });
  ASSERT_TRUE(vorrel::testing::eventually([&] { return count(entered) == 1; }));
  EXPECT_EQ(call(url + "/v1/health", token).status, 200);
  EXPECT_EQ(call(url + "/v1/sessions", token).status, 200);
  const auto elsewhere = call(turns_of(other), token, R"({"prompt":"q","idempotencyKey":"b"})");
  EXPECT_EQ(elsewhere.status, 200) << elsewhere.body;
  EXPECT_FALSE(answered) << "the other requests were answered while the connect hung";
  let_the_connect_go();
  submitter.join();
  EXPECT_EQ(waiting.status, 200) << waiting.body;
  EXPECT_EQ(road.sent_now(),
            (std::vector<std::pair<std::string, std::string>>{{other, "q"}, {stuck, "p"}}));
}

// A retry with the same key goes ahead at once, while the abandoned connect still hangs.
TEST_F(SessionApiHttpWaits, ASubmissionPastItsLimitIsAnsweredRetryLaterAndNeverSendsLate) {
  stuck = store::create_session(std::nullopt, "stuck", false)->id;
  only_the_first_hangs = true;
  start({.send_limit = std::chrono::milliseconds(100)});
  const auto late = call(turns_of(stuck), token, R"({"prompt":"p","idempotencyKey":"k"})");
  EXPECT_EQ(late.status, 503);
  EXPECT_EQ(late.body, R"({"ok":false,"status":"retry_later","sessionId":")" + stuck +
                           R"(","idempotencyKey":"k","message":")" +
                           std::string(kRetryLaterMessage) + R"("})");
  EXPECT_FALSE(idempotency_lookup("k")) << "a retry-later answer keeps no key";
  const auto retried = call(turns_of(stuck), token, R"({"prompt":"p","idempotencyKey":"k"})");
  EXPECT_EQ(retried.status, 200) << retried.body;
  EXPECT_EQ(count(finished), 1) << "the first connect still hangs";
  EXPECT_EQ(call(turns_of(stuck), token, R"({"prompt":"p","idempotencyKey":"k"})").body,
            retried.body)
      << "the retry's answer is the key's";
  let_the_connect_go();
  ASSERT_TRUE(vorrel::testing::eventually([&] { return count(finished) == 2; }));
  EXPECT_EQ(road.sent_now(), (std::vector<std::pair<std::string, std::string>>{{stuck, "p"}}))
      << "the abandoned submission must not send its prompt";
}

}  // namespace
}  // namespace vorrel::session_api::http_waits
