// Endpoint checks against a local fake provider: the outcome of every kind of answer, and a
// stored key that never leaves for another origin.
#include "providers/connectivity.hpp"

#include <gtest/gtest.h>

#include "store/store_fixture.hpp"
#include "support/refused_port.hpp"
#include "support/standin_env.hpp"

namespace vorrel::providers {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Builds one scripted answer. A null body leaves "json" out, so the answer carries no message, and
// the delay is in seconds.
json route(std::string path, int status, json body = nullptr, double delay = 0) {
  json r = {{"path", std::move(path)}, {"status", status}};
  if (!body.is_null()) r["json"] = std::move(body);
  if (delay > 0) r["delay"] = delay;
  return r;
}

class ConnectivityTest : public store::testing::DataRootTest {
 protected:
  // The first part of each path names the behaviour, so a test picks an answer through its base
  // URL alone.
  void SetUp() override {
    DataRootTest::SetUp();
    testing::FakeServerOptions options;
    options.routes = {
        {"routes",
         {route("/ok/v1/chat/completions", 200, {{"id", "x"}}),
          route("/auth/v1/chat/completions", 401, {{"error", {{"message", "bad key"}}}}),
          route("/nf/v1/chat/completions", 404),
          route("/rl/v1/chat/completions", 429, {{"message", "slow down"}}),
          {{"path", "/srv/v1/chat/completions"},
           {"status", 502},
           {"body", "<h1>Bad</h1>  gate <b>way</b>"}},
          route("/slow/v1/chat/completions", 200, {{"id", "x"}}, 3),
          route("/ok/v1/models", 200,
                {{"data",
                  {{{"id", " b "}, {"context_length", "131_072"}},
                   {{"id", "a"},
                    {"architecture", {{"input_modalities", {"text", "image"}}}},
                    {"supports_backend_search", true}},
                   {{"id", "   "}}}}}),
          route("/auth/v1/models", 401, {{"error", "no"}})}}};
    server.emplace(options);
    base = server->base_url();
  }
  // The values go into the TOML text unescaped, so they must not contain quotes or backslashes.
  void save_provider(const std::string& id, const std::string& url, const std::string& key) {
    write_file(root() / "agent-home" / "config.toml",
               "[model." + id + "]\nbase_url = \"" + url + "\"\napi_key = \"" + key + "\"\n");
  }
  std::optional<testing::FakeServer> server;
  std::string base;
};

TEST_F(ConnectivityTest, ModelTestReportsEachKindOfAnswer) {
  // Gives an address that refuses connections, kept for the whole test.
  const vorrel::testing::RefusedPort refused;
  // An empty error means that the text is not compared, as for the timeout and the refused
  // connection. The other messages come from "error.message", from "message", from the status
  // alone, or from an HTML body with its tags removed and its spaces collapsed.
  const struct {
    std::string url;
    bool ok;
    std::optional<int> status;
    std::optional<std::string> kind;
    std::optional<std::string> error;
  } cases[] = {
      {base + "/ok", true, 200, std::nullopt, std::nullopt},
      {base + "/auth", false, 401, "auth", "bad key"},
      {base + "/nf", false, 404, "model_not_found", "HTTP 404"},
      {base + "/rl", false, 429, "rate_limit", "slow down"},
      {base + "/srv", false, 502, "server", "Bad gate way"},
      {base + "/slow", false, std::nullopt, "timeout", std::nullopt},
      {refused.url(), false, std::nullopt, "network", std::nullopt},
  };
  for (const auto& c : cases) {
    // The slow route answers after 3 seconds, well past this limit of 1.5, while the other local
    // answers have time to arrive.
    auto r = test_provider_model(
        {.model = "m", .base_url = c.url, .api_key = "sk-test", .timeout = 1500ms});
    // A failed check is still a value, with "ok" false inside. The outer error is kept for input
    // that is refused, as at the end of this test.
    ASSERT_TRUE(r) << c.url << ": " << r.error();
    EXPECT_EQ(r->ok, c.ok) << c.url;
    EXPECT_EQ(r->status ? std::optional<int>(*r->status) : std::nullopt, c.status) << c.url;
    EXPECT_EQ(r->error_kind, c.kind) << c.url;
    if (c.error) {
      EXPECT_EQ(r->error, c.error) << c.url;
    }
    // A failure needs some text to show, even where the wording is left open.
    if (!c.ok) {
      EXPECT_TRUE(r->error && !r->error->empty()) << c.url;
    }
    // The base URL has no version part, so "/v1" is added before the call's own path.
    EXPECT_EQ(r->endpoint, c.url + "/v1/chat/completions");
  }
  auto slow = test_provider_model(
      {.model = "m", .base_url = base + "/slow", .api_key = "k", .timeout = 800ms});
  // The latency is reported for a timeout too. The bound is a little under the 800 ms limit, which
  // leaves room for timer rounding.
  EXPECT_GE(slow->latency_ms, 700u);
  EXPECT_EQ(test_provider_model({.model = "  "}).error(),
            "model id is required to test connection");
  // The scheme is compared as written, so capital letters are refused.
  EXPECT_EQ(test_provider_model({.model = "m", .base_url = "HTTP://x"}).error(),
            "base_url must start with http:// or https://");
}

TEST_F(ConnectivityTest, ListAndPingReadTheListingAndTheStatus) {
  // The base ends in "/v1/", and the endpoint must get neither a second version part nor a double
  // slash.
  auto list = fetch_provider_models(base + "/ok/v1/", "sk", std::nullopt);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->endpoint, base + "/ok/v1/models");
  // Three entries are listed, but the one with a blank id is dropped. "a" comes first although the
  // server sends "b" before it, so the list is sorted.
  ASSERT_EQ(list->models.size(), 2u);
  EXPECT_EQ(list->models[0].id, "a");
  // Derived from "image" among the input modalities, not from a flag of its own.
  EXPECT_EQ(list->models[0].supports_vision, true);
  EXPECT_EQ(list->models[0].supports_backend_search, true);
  // The server sends the text "131_072"; the underscore is removed before it is read as a number.
  EXPECT_EQ(list->models[1].context_window, 131072u);
  // Unknown values differ in form: the owner and the search support appear as null, while the
  // vision support is left out.
  EXPECT_EQ(to_json(*list)["models"][1].dump(),
            R"({"id":"b","ownedBy":null,"supportsBackendSearch":null,"contextWindow":131072})");
  // "error" is plain text here, not an object with a message, so the answer's body is quoted
  // whole.
  EXPECT_EQ(fetch_provider_models(base + "/auth/v1", "sk", std::nullopt).error(),
            R"(models HTTP 401: {"error": "no"})");
  EXPECT_EQ(fetch_provider_models(base + "/ok/v1", std::nullopt, std::nullopt).error(),
            "api_key is required to list models");

  auto ping = ping_provider(base + "/auth/v1", std::nullopt, std::nullopt);
  ASSERT_TRUE(ping);
  // A ping asks whether the server can be reached, so even a 401 is a success.
  EXPECT_TRUE(ping->ok);
  EXPECT_EQ(ping->status, 401);
  const vorrel::testing::RefusedPort refused;
  auto down = ping_provider(refused.url(), std::nullopt, std::nullopt);
  // A refused connection has no status, only an error text, and the call itself still returns a
  // result.
  EXPECT_FALSE(down->ok);
  EXPECT_FALSE(down->status);
  EXPECT_TRUE(down->error);
}

TEST_F(ConnectivityTest, AStoredKeyGoesOnlyToItsOwnOrigin) {
  save_provider("mine", base + "/ok/v1", "sk-stored");
  // Its own endpoint, found by id alone: the stored key is sent.
  auto own = test_provider_model({.model = "m", .provider_id = "mine"});
  ASSERT_TRUE(own) << own.error();
  EXPECT_TRUE(own->ok);
  // Another origin with the same id: refused before anything is sent.
  testing::FakeServer other;
  // Counted before the calls, so that the checks below measure what they added.
  const auto before = other.requests().size();
  auto elsewhere = test_provider_model(
      {.model = "m", .base_url = other.base_url() + "/v1", .provider_id = "mine"});
  ASSERT_FALSE(elsewhere);
  EXPECT_NE(elsewhere.error().find("stored API key of `mine` is sent only to"), std::string::npos);
  // The listing needs a key as well, so it is refused by the same rule as the model test.
  EXPECT_FALSE(fetch_provider_models(other.base_url() + "/v1", std::nullopt, "mine"));
  // Both refusals must come before a connection is used, not after the other server has answered.
  EXPECT_EQ(other.requests().size(), before);
  // The ping needs no key: it goes without the stored one.
  auto keyless = ping_provider(other.base_url() + "/v1", std::nullopt, "mine");
  ASSERT_TRUE(keyless) << keyless.error();
  EXPECT_TRUE(keyless->ok);
  // Exactly one more request, the ping; the next line reads the last one and relies on it being
  // there.
  ASSERT_EQ(other.requests().size(), before + 1);
  EXPECT_FALSE(other.requests().back()["headers"].contains("authorization"));
  // With a key of its own the other URL is checked.
  auto typed = ping_provider(other.base_url() + "/v1", "sk-typed", "mine");
  ASSERT_TRUE(typed);
  auto sent = other.requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back()["headers"]["authorization"], "Bearer sk-typed");
  // Each request is searched as a whole, so the stored key would be found in a header, path or
  // body.
  for (const auto& r : sent) EXPECT_EQ(r.dump().find("sk-stored"), std::string::npos);
}

TEST(BuildProxyCheck, NamesMissingThenUnsearchableModels) {
  // The three states of the search flag: true, false and not reported.
  const std::vector<ProviderModelInfo> live = {{.id = "a", .supports_backend_search = true},
                                               {.id = "b", .supports_backend_search = false},
                                               {.id = "c"}};
  // Turns a list of ids into entries and the result into one text, "ok" or the refusal.
  auto check = [&](std::vector<std::string> ids) {
    std::vector<ProviderModelEntry> models;
    for (auto& id : ids) models.push_back({.id = id, .name = id});
    auto r = check_build_proxy_models(live, models);
    return r ? std::string("ok") : r.error();
  };
  EXPECT_EQ(check({}), "vorrel_build_proxy requires at least one model");
  // Spaces around an id are ignored and a blank entry is skipped.
  EXPECT_EQ(check({" a ", "  "}), "ok");
  // Ids are matched by case, so "A" is missing although "a" is live, and a repeated id is repeated
  // in the message. "b" is live but not searchable; that is not reported while others are missing.
  EXPECT_EQ(check({"A", "b", "x", "x"}),
            "vorrel_build_proxy models missing from live /models: A, x, x");
  // For "c" the flag is not reported, which counts the same as false.
  EXPECT_EQ(check({"a", "b", "c"}),
            "vorrel_build_proxy requires supports_backend_search=true for: b, c");
}

}  // namespace
}  // namespace vorrel::providers
