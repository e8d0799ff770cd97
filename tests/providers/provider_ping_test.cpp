/*
 * Drives provider_ping with local servers, a fake config and sign-in files, and compares the
 * class, message, ok flag and HTTP status it answers. A test stores a relay URL and keys through
 * store_secrets(), runs the ping, and compares the dumped JSON with an object built by row(). The
 * fake server keeps the requests it got, so the tests can also tell which key was sent to which
 * path. The last test reaches the ping through the command table instead of calling it directly.
 */
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "commands/table.hpp"
#include "providers/provider_ping.hpp"
#include "settings/secrets.hpp"
#include "store/store_fixture.hpp"
#include "support/loopback_listener.hpp"
#include "support/standin_env.hpp"

namespace vorrel::commands {
void register_settings_provider_commands(CommandTable& table);
namespace {

using namespace std::chrono_literals;

// A loopback listener that never accepts: connections complete in the kernel's backlog and
// then hear nothing. With `close_now`, the port is released at once and refuses connections.
class SilentPort {
 public:
  // If no listener could be made this throws while fd_ is still -1. With close_now only the
  // descriptor goes; port_ keeps its number so that url() can still name the port that now
  // refuses.
  explicit SilentPort(bool close_now = false) {
    const auto made = vorrel::testing::loopback_listener({.backlog = 8});
    if (made.fd < 0) throw std::runtime_error("loopback listener");
    fd_ = made.fd;
    port_ = made.port;
    if (close_now) release();
  }
  ~SilentPort() { release(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // Resetting fd_ makes a second call harmless: after close_now the destructor runs this again,
  // and closing the old number twice could hit a descriptor opened in between.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  int port_ = 0;
};

class ProviderPingTest : public store::testing::DataRootTest {
 protected:
  // HOME is moved below the test's root, so the sign-in file the ping finds is the one at
  // auth_json() and not that of the person running the tests.
  void SetUp() override {
    DataRootTest::SetUp();
    env.set("HOME", (root() / "home").string());
    env.unset("USERPROFILE");
    secrets::set_keychain_backend(nullptr);
  }
  void TearDown() override {
    secrets::set_keychain_backend(nullptr);
    env.restore();
    DataRootTest::TearDown();
  }
  // All three fields are assigned on each call, and nullopt stays distinct from an empty string,
  // which the tests use as separate inputs. A failed ASSERT here only leaves this helper; the
  // calling test carries on.
  void store_secrets(std::optional<std::string> base, std::optional<std::string> key,
                     std::optional<std::string> official = std::nullopt) {
    secrets::SecretsFile r;
    r.relay_base_url = std::move(base);
    r.relay_api_key = std::move(key);
    r.official_api_key = std::move(official);
    ASSERT_TRUE(secrets::save_secrets(r));
  }
  std::filesystem::path auth_json() const { return root() / "home" / ".vorrel" / "auth.json"; }

  vorrel::testing::ScopedEnv env;
};

// The tests compare dump() texts, so an absent status has to be left out of the object altogether;
// a null would make the texts differ.
Json row(bool ok, const char* cls, std::string message, std::optional<long> status = {}) {
  Json out = Json::object();
  out["class"] = cls;
  out["message"] = std::move(message);
  out["ok"] = ok;
  if (status) out["status"] = *status;
  return out;
}

TEST_F(ProviderPingTest, TheRelaysAnswerIsClassified) {
  vorrel::testing::FakeServerOptions options;
  // "/absent" has no route here and so gets the 404 of the fallback.
  options.routes = {{"routes",
                     {{{"path", "/unauthorized/models"}, {"status", 401}},
                      {{"path", "/forbidden/models"}, {"status", 403}},
                      {{"path", "/busy/models"}, {"status", 503}},
                      {{"path", "/fine/models"}, {"json", Json::array()}},
                      {{"path", "/hop/models"}, {"redirect", "${base}/fine/models"}}}},
                    {"fallback", {{"status", 404}, {"body", "no\n"}}}};
  vorrel::testing::FakeServer server(options);
  const std::string base = server.base_url();
  // Same server and port as base, but spelled with another host name, which is what makes the
  // redirect from /hop cross hosts.
  const std::string by_name = "http://localhost:" + std::to_string(server.port());
  const SilentPort silent;
  const SilentPort closed(/*close_now=*/true);

  struct Case {
    std::string base_url;
    Json want;  // an empty message: the client's own text, only checked to be there
  };
  // 401 and 403 share one message, 503 has its own, and 404 is shown as its number. The last four
  // rows have no status because no HTTP answer arrives. Trailing slashes on "/forbidden/" and
  // "/fine///" must not reach the request path.
  const Case cases[] = {
      {base + "/unauthorized",
       row(false, "AUTH_FAILED", "Provider rejected credentials (401/403)", 401)},
      {base + "/forbidden/",
       row(false, "AUTH_FAILED", "Provider rejected credentials (401/403)", 403)},
      {base + "/absent", row(false, "NETWORK_PROVIDER", "HTTP 404", 404)},
      {base + "/busy", row(false, "NETWORK_PROVIDER", "Provider server error", 503)},
      {base + "/fine///", row(true, "OK", "Ping OK", 200)},
      // Redirected from localhost to 127.0.0.1: another host, so the key stays behind.
      {by_name + "/hop", row(true, "OK", "Ping OK", 200)},
      {closed.url(), row(false, "NETWORK_PROVIDER", "")},
      {silent.url(), row(false, "NETWORK_PROVIDER", "")},
      {"", row(false, "NETWORK_PROVIDER", "")},
      {"http://relay.example/v1",
       row(false, "NETWORK_PROVIDER",
           "relay API key not sent: plain http is allowed only to this computer (localhost, "
           "127.0.0.1, ::1); use an https:// base URL")},
  };
  // The sign-in file never outweighs a relay that was tried.
  write_file(auth_json(), "{}");
  for (const auto& c : cases) {
    // A key is stored in all cases, so even the empty base URL counts as a relay that was tried:
    // it ends as NETWORK_PROVIDER although auth.json exists.
    store_secrets(c.base_url, "rk-1");
    // The short limit is what ends the silent port case, where the connection succeeds but no
    // answer follows.
    Json got = providers::provider_ping(800ms);
    Json want = c.want;
    if (want["message"] == "") {
      EXPECT_FALSE(got["message"].get<std::string>().empty()) << c.base_url;
      // Taking over the client's text lets the comparison below still check the class, the ok flag
      // and the missing status.
      want["message"] = got["message"];
    }
    EXPECT_EQ(got.dump(), want.dump()) << c.base_url;
  }

  // Exactly one slash before "models"; the key only to the host it was stored for.
  std::vector<std::pair<std::string, std::string>> seen;
  // The list covers the whole loop in order. Ten cases give seven requests: the first six cases
  // reach the server, the hop counts twice, and the last four never get there.
  for (const auto& r : server.requests())
    seen.emplace_back(r["path"], r["headers"].value("authorization", "(none)"));
  using Seen = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(seen, (Seen{{"/unauthorized/models", "Bearer rk-1"},
                        {"/forbidden/models", "Bearer rk-1"},
                        {"/absent/models", "Bearer rk-1"},
                        {"/busy/models", "Bearer rk-1"},
                        {"/fine/models", "Bearer rk-1"},
                        {"/hop/models", "Bearer rk-1"},
                        {"/fine/models", "(none)"}}));
}

// The stored pair is the same in all cases and only config.toml varies. With b at this URL, its
// own sk-b replaces the stored sk-a. With b and c both here, c is chosen though b comes first,
// because c holds the stored key. With only a, which lives elsewhere, nothing is sent and the
// message names a.
TEST_F(ProviderPingTest, AProvidersKeyGoesOnlyToThatProvidersOrigin) {
  vorrel::testing::FakeServerOptions options;
  options.routes = {{"routes", {{{"path", "/v1/models"}, {"json", Json::array()}}}}};
  vorrel::testing::FakeServer server(options);
  const std::string here = server.base_url() + "/v1";
  auto provider = [](std::string id, std::string base, std::string key) {
    return "[model." + id + "]\nmodel = \"m\"\nbase_url = \"" + base + "\"\napi_key = \"" + key +
           "\"\n";
  };
  const std::string elsewhere = provider("a", "https://a.example/v1", "sk-a");
  struct Case {
    std::string config;
    std::string want_class;
    std::string want_authorization;  // empty: no request at all
  };
  // The stored pair as an older version could leave it: the relay moved on to the provider
  // here while the key stayed that of the provider elsewhere.
  const Case cases[] = {
      {elsewhere + provider("b", here, "sk-b"), "OK", "Bearer sk-b"},
      {provider("b", here + "/", "sk-b") + provider("c", here, "sk-a") + elsewhere, "OK",
       "Bearer sk-a"},
      {elsewhere, "NETWORK_PROVIDER", ""},
      {"", "OK", "Bearer sk-a"},  // no provider holds it: the key came with the URL
  };
  std::size_t requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    write_file(root() / "agent-home" / "config.toml", c.config);
    store_secrets(here, "sk-a");
    Json got = providers::provider_ping(2000ms);
    EXPECT_EQ(got["class"], c.want_class) << got.dump();
    const auto seen = server.requests();
    // The server's list grows over the loop, so the count is checked against the previous total:
    // 1, 2, 2, 3. This must be an ASSERT, since the lines below read the last entry and would
    // otherwise look at an older request or an empty list.
    ASSERT_EQ(seen.size(), requests + (c.want_authorization.empty() ? 0 : 1));
    if (!c.want_authorization.empty())
      EXPECT_EQ(seen.back()["headers"].value("authorization", "(none)"), c.want_authorization);
    else
      EXPECT_TRUE(got["message"].get<std::string>().starts_with("the stored API key of `a`"))
          << got.dump();
    requests = seen.size();
  }
}

TEST_F(ProviderPingTest, WithoutARelayTheSignInFileThenTheOfficialKeyDecide) {
  const Json signed_in =
      row(true, "OK", "CLI auth.json present (cached_token). Use Doctor + real chat to verify.");
  const Json official =
      row(true, "OK", "Official API key stored (not verified over network without base_url).");
  const Json nothing = row(false, "AUTH_FAILED",
                           "No provider configured. Use Onboarding: official key, relay, or "
                           "import.");

  store_secrets("http://127.0.0.1:1", std::nullopt, "sk-1");  // no key: never requested
  EXPECT_EQ(providers::provider_ping(800ms).dump(), official.dump());

  std::filesystem::create_directories(auth_json());  // a folder does not count
  EXPECT_EQ(providers::provider_ping(800ms).dump(), official.dump());
  std::filesystem::remove(auth_json());

  // A link to a regular file does count, and it outranks the official key still stored. The link
  // needs its parent folder, which create_directories left behind above.
  write_file(root() / "home" / "real-auth.json", "{}");
  std::filesystem::create_symlink(root() / "home" / "real-auth.json", auth_json());
  EXPECT_EQ(providers::provider_ping(800ms).dump(), signed_in.dump());
  std::filesystem::remove(auth_json());

  // A relay key without a base URL is no relay either, and the sign-in file is gone, so none of
  // the three sources is left.
  store_secrets(std::nullopt, "rk-1", "");  // an empty official key counts as absent
  EXPECT_EQ(providers::provider_ping(800ms).dump(), nothing.dump());
}

TEST_F(ProviderPingTest, TheCommandAnswersTheResultObject) {
  vorrel::testing::FakeServerOptions options;
  // A 204 without a body counts as success just like 200, and its number is passed on in the
  // result.
  options.routes = {{"routes", {{{"path", "/v1/models"}, {"status", 204}}}}};
  vorrel::testing::FakeServer server(options);
  store_secrets(server.base_url() + "/v1", "rk-1");
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  CommandTable table;
  register_settings_provider_commands(table);
  auto got = invoke_and_wait(table, app, "provider_ping", Json::object());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->dump(), row(true, "OK", "Ping OK", 204).dump());
}

}  // namespace
}  // namespace vorrel::commands
