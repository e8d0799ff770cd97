// The loopback session API over real HTTP: endpoint file, token, routes, body decoding order and
// idempotent submissions, with a fake send road.
#include <sys/stat.h>

#include <algorithm>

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

namespace vorrel::session_api {
namespace {

using testing::append;
using testing::Reply;
using testing::request;

constexpr const char* kJson = "Content-Type: application/json";
// Compared as a whole, so the order of the keys is part of what the tests fix.
constexpr const char* kUnauthorized =
    R"({"message":"missing or invalid token","ok":false,"status":"error"})";

// Gives each test a server of its own on a fake road. The road's context holds callbacks that
// point back into `road`, so `road` must outlive the server: it is declared first, and TearDown
// drops the server before any member is destroyed.
class SessionApiHttp : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    auto started = testing::start_published(
        road.context(), {.threads = 2, .drain_every = std::chrono::milliseconds(100)});
    // A fatal failure here keeps the test body from running, so tests can use `url` and `token`
    // without checking them; TearDown still runs.
    ASSERT_TRUE(started) << started.error();
    server = started->server;
    url = started->url;
    token = started->token;
    auth = "Authorization: Bearer " + token;
  }
  void TearDown() override {
    // The server goes before the base fixture is torn down, the reverse of the order in SetUp.
    server.reset();
    DataRootTest::TearDown();
  }
  Reply post_turn(const std::string& id, const std::string& body,
                  std::vector<std::string> headers = {}) {
    // An empty list stands for a valid token and JSON content type. To leave the token out, a
    // caller passes the other headers explicitly, as with {kJson}.
    if (headers.empty()) headers = {auth, kJson};
    return request("POST", url + "/v1/sessions/" + id + "/turns", headers, body);
  }

  testing::FakeRoad road;
  std::shared_ptr<SessionApiServer> server;
  std::string url, auth, token;
};

TEST_F(SessionApiHttp, EndpointFileIsPrivateAndGoesAwayWithTheServer) {
  auto path = endpoint_file_path();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits from the mode; 0600 lets only the owner read and write the
  // file that holds the token.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto text = read_file(path);
  EXPECT_TRUE(text.starts_with("{\n  \"url\": \"http://127.0.0.1:"));
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(token.size(), 48u);
  // Ends the server early to see its file go; the reset in TearDown then finds an empty pointer
  // and does nothing.
  server.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(SessionApiHttp, TokenIsCheckedOnEveryRouteAndRoutesAnswerTheirMethods) {
  // Rows without headers that expect 400, 404 or 405 instead of 401 show that the query, the path
  // and the method are judged before the token. The Authorization value may be the bare token with
  // blanks around it, but a lower-case "bearer" is refused. A wrong Authorization header does not
  // spoil a right x-vorrel-token.
  struct Case {
    std::string method, path;
    std::vector<std::string> headers;
    long status;
    std::string body;
  } cases[] = {
      {"GET", "/v1/health", {}, 401, kUnauthorized},
      {"GET", "/v1/health", {"Authorization: bearer " + token}, 401, kUnauthorized},
      {"GET", "/v1/health", {"Authorization: Bearer " + token + "x"}, 401, kUnauthorized},
      {"GET", "/v1/health", {auth}, 200, R"({"connectLockBusy":false,"ok":true})"},
      {"GET",
       "/v1/health",
       {"Authorization: \t" + token + " "},
       200,
       R"({"connectLockBusy":false,"ok":true})"},
      {"GET",
       "/v1/health",
       {"Authorization: nope", "x-vorrel-token: " + token},
       200,
       R"({"connectLockBusy":false,"ok":true})"},
      {"GET", "/v1/sessions", {"x-vorrel-token: " + token}, 200, "[]"},
      {"GET", "/v1/sessions?include_archived=yes", {}, 400, ""},
      {"GET", "/v1/sessions?include_archived=true&include_archived=true", {auth}, 400, ""},
      {"GET", "/v1/other", {}, 404, ""},
      {"GET", "/", {auth}, 404, ""},
      {"DELETE", "/v1/sessions", {}, 405, ""},
      {"GET", "/v1/sessions/abc/turns", {auth}, 405, ""},
  };
  for (const auto& c : cases) {
    auto r = request(c.method, url + c.path, c.headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
    // An empty `body` in a row means two things: for 404 and 405 the reply must really be empty,
    // while for the 400 rows its text is left unchecked.
    if (!c.body.empty() || c.status == 404 || c.status == 405) {
      EXPECT_EQ(r.body, c.body) << c.method << " " << c.path;
    }
  }
  EXPECT_NE(request("DELETE", url + "/v1/sessions").headers.find("Allow: GET,HEAD"),
            std::string::npos);
  EXPECT_NE(request("GET", url + "/v1/sessions/a/turns").headers.find("Allow: POST"),
            std::string::npos);
  // The same server answered false above, so the flag is asked for on each health request and not
  // kept from the start.
  road.connect_lock = true;
  EXPECT_EQ(request("GET", url + "/v1/health", {auth}).body,
            R"({"connectLockBusy":true,"ok":true})");
}

TEST_F(SessionApiHttp, HeadChecksComeInOrderAndTheTokenBeforeTheBodyIsRead) {
  // One byte over 2 MiB, the smallest body that is too long.
  std::string big(2 * 1024 * 1024 + 1, ' ');
  std::string huge(40 * 1024 * 1024, ' ');
  // The JSON text is 14 bytes and the padding 2097138, which makes exactly 2097152, or 2 MiB. That
  // length is still allowed, so its row gets as far as the token check and expects 401.
  std::string exact = R"({"prompt":"x"})" + std::string(2 * 1024 * 1024 - 14, ' ');
  // Taken together the rows fix the order of the checks: content type (415), length (413), token
  // (401), JSON syntax (400), then the shape of the value (422). A row that breaks two rules
  // expects the status of the earlier one. The empty "Expect:" header makes libcurl send the huge
  // body without first waiting for a 100 Continue.
  struct Case {
    std::string body;
    std::vector<std::string> headers;
    long status;
    std::string starts;
  } cases[] = {
      {R"({"prompt":"x"})",
       {"Content-Type: text/plain"},
       415,
       "Expected request with `Content-Type: application/json`"},
      {big, {kJson}, 413, "Failed to buffer the request body: length limit exceeded"},
      {huge, {kJson}, 413, "Failed to buffer the request body: length limit exceeded"},
      {huge, {kJson, "Expect:"}, 413, "Failed to buffer the request body: length limit exceeded"},
      {huge,
       {"Content-Type: text/plain"},
       415,
       "Expected request with `Content-Type: application/json`"},
      {"{nope", {auth, kJson}, 400, "Failed to parse the request body as JSON: "},
      {R"({"idempotencyKey":"k"})",
       {auth, kJson},
       422,
       "Failed to deserialize the JSON body into the target type: "},
      {R"({"prompt":1})",
       {auth, "Content-Type: application/vnd.example+json"},
       422,
       "Failed to deserialize the JSON body into the target type: "},
      {R"({"prompt":"x","prompt":"y"})",
       {auth, kJson},
       422,
       "Failed to deserialize the JSON body into the target type: "},
      // Without its token a body is never read, whatever it holds.
      {"{nope", {kJson}, 401, kUnauthorized},
      {R"({"prompt":1})", {kJson}, 401, kUnauthorized},
      {big, {auth, kJson}, 413, "Failed to buffer the request body: length limit exceeded"},
      {R"({"prompt":"x"})", {"Content-Type: application/json; charset=utf-8"}, 401, kUnauthorized},
      {exact, {kJson}, 401, kUnauthorized},
  };
  for (const auto& c : cases) {
    // The id "s" needs no stored session, because each row is refused before a session would be
    // looked up.
    auto r = post_turn("s", c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.starts;
    EXPECT_TRUE(r.body.starts_with(c.starts)) << r.body.substr(0, 200);
  }
  // %FF decodes to a lone 0xFF byte, which is not valid UTF-8.
  EXPECT_EQ(post_turn("%FF", R"({"prompt":"x"})").status, 400);
  EXPECT_TRUE(post_turn("%FF", R"({"prompt":"x"})").body.starts_with("Invalid URL: "));
  EXPECT_TRUE(post_turn("%FF", huge).body.starts_with("Invalid URL: "))
      << "the path is decoded before the body's length counts";
}

TEST_F(SessionApiHttp, SubmissionsReplayByKeyAndRefuseAKeyReusedElsewhere) {
  auto a = store::create_session(std::nullopt, "A", false)->id;
  auto b = store::create_session(std::nullopt, "B", false)->id;
  // Prompt and key are trimmed before they are used: the reply names "k1", and the replay below
  // matches with "hello".
  auto first = post_turn(a, R"({"prompt":" hello ","idempotencyKey":"  k1 "})");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"({"ok":true,"status":"turn_started","sessionId":")" + a +
                            R"(","idempotencyKey":"k1"})");
  // The body may also be an array holding the fields by position, prompt first. After trimming it
  // is the same submission, so the stored answer comes back.
  auto replay = post_turn(a, R"(["hello","k1"])");
  EXPECT_EQ(replay.status, 200);
  EXPECT_EQ(replay.body, first.body);
  EXPECT_EQ(road.sent_now().size(), 1u) << "a replay sends nothing";

  // A key is bound to both its session and its prompt; changing either one gives 409.
  auto elsewhere = post_turn(b, R"({"prompt":"other","idempotencyKey":"k1"})");
  EXPECT_EQ(elsewhere.status, 409);
  EXPECT_NE(elsewhere.body.find(R"("ok":false)"), std::string::npos);
  auto other_prompt = post_turn(a, R"({"prompt":"changed","idempotencyKey":"k1"})");
  EXPECT_EQ(other_prompt.status, 409);
  EXPECT_EQ(road.sent_now().size(), 1u) << "no turn starts for a conflicting key";

  auto missing = post_turn("no-such", R"({"prompt":"x","idempotencyKey":"k2"})");
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.body.find(R"("message":"session not found")"), std::string::npos);

  road.set_busy(a, true);
  auto queued = post_turn(a, R"({"prompt":"later","idempotencyKey":"k3"})");
  EXPECT_EQ(queued.status, 202);
  // Clears what the first queuing announced, so the one event expected below can only come from
  // the replay.
  road.events.clear();
  EXPECT_EQ(post_turn(a, R"({"prompt":"later","idempotencyKey":"k3"})").body, queued.body);
  EXPECT_EQ(road.event_names(), std::vector<std::string>{"session://send_queue"})
      << "a replayed queued result announces its item again";

  road.set_busy(a, false);
  (void)vorrel::testing::eventually([&] { return road.sent_now().size() >= 2; });
  // Stops here if the drain never sent, since back() needs an entry. The two sends are "hello" and
  // "later".
  ASSERT_GE(road.sent_now().size(), 2u);
  EXPECT_EQ(road.sent_now().back(), (std::pair<std::string, std::string>{a, "later"}))
      << "the server's drain sends the queued prompt once the session is free";
}

// Turns sent one after another over one kept-alive connection: each answer comes only once its
// key is in the files, across the file's replacement when its tail fills up.
TEST_F(SessionApiHttp, EachTurnOnOneConnectionIsOnDiskBeforeItsAnswer) {
  auto id = store::create_session(std::nullopt, "A", false)->id;
  // One handle serves the whole loop, because libcurl keeps the connection in it; `request` makes
  // a new handle for each call and could not show this.
  CURL* curl = curl_easy_init();
  curl_slist* list = nullptr;
  list = curl_slist_append(list, auth.c_str());
  list = curl_slist_append(list, kJson);
  std::string body;
  const std::string target = url + "/v1/sessions/" + id + "/turns";
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  std::vector<std::string> missing;
  long connections = 0;
  // Goes 50 past the entry limit, so the run also covers keys that arrive when the store is full.
  // Each key is looked for right after its own answer, so it does not matter if older ones have
  // been dropped by then.
  constexpr int kTurns = kMaxIdempotencyEntries + 50;
  for (int i = 0; i < kTurns; ++i) {
    const std::string key = "key-" + std::to_string(i);
    const std::string submission =
        R"({"prompt":"p)" + std::to_string(i) + R"(","idempotencyKey":")" + key + R"("})";
    // libcurl keeps only the pointer, so `submission` has to live until the transfer is done.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, submission.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(submission.size()));
    // `append` adds to the string, so the previous answer must be cleared first.
    body.clear();
    long status = 0, opened = 0;
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK) << i;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Counts the connections opened by the last transfer alone: 1 for the first turn and 0 for
    // each reuse, hence a sum of 1.
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &opened);
    connections += opened;
    ASSERT_EQ(status, 200) << body;
    // What a crash right after the answer leaves on disk.
    const auto stored = idempotency_entries_on_disk();
    if (std::none_of(stored.begin(), stored.end(), [&](const auto& e) { return e.key == key; }))
      missing.push_back(key);
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  // The message is built only on failure, so front() is not reached with an empty list.
  EXPECT_TRUE(missing.empty()) << missing.size() << " answered keys not on disk, first "
                               << missing.front();
  EXPECT_EQ(connections, 1) << "the turns share one connection";
  EXPECT_EQ(road.sent_now().size(), static_cast<std::size_t>(kTurns));
}

}  // namespace
}  // namespace vorrel::session_api
