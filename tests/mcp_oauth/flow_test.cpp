// The sign-in flow against a fake authorization server, with the test in the browser's seat: it
// reads `state` and `redirect_uri` from the authorization URL and requests the redirect.
#include "mcp_oauth/flow.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <thread>

#include "core/http_client.hpp"
#include "core/text.hpp"
#include "mcp_oauth/callback.hpp"
#include "mcp_oauth/discovery.hpp"
#include "mcp_oauth/encoding.hpp"
#include "mcp_oauth/oauth_fixture.hpp"
#include "mcp_oauth/refresh.hpp"
#include "support/eventually.hpp"
#include "support/peers/peers.hpp"

namespace vorrel::mcp_oauth::test {
namespace {

using extensions::mcp_sign_in::mcp_oauth_start_command;
using extensions::mcp_sign_in::mcp_oauth_status_command;
using extensions::mcp_sign_in::NameArgs;

// Splits what follows the first "?" at "&" and "=", keeping order and duplicates. Nothing is
// decoded, so the tests compare values in their percent-encoded form. A string without "?" is
// taken whole, since `npos + 1` is 0.
std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& url) {
  std::vector<std::pair<std::string, std::string>> out;
  auto query = url.substr(url.find('?') + 1);
  std::size_t from = 0;
  // `<=` still takes an empty last piece. When no further "&" is found, `end` is the size and
  // `from` steps past it: for "a=1&b=2" `from` goes 0, 4, 8, and 8 > 7 ends the loop.
  while (from <= query.size()) {
    const auto end = std::min(query.find('&', from), query.size());
    const auto piece = query.substr(from, end - from);
    const auto eq = piece.find('=');
    out.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
    from = end + 1;
  }
  return out;
}

// The first pair of that name wins. A missing name gives an empty string, the same as an empty
// value.
std::string value_of(const std::vector<std::pair<std::string, std::string>>& pairs,
                     const std::string& name) {
  for (const auto& [k, v] : pairs)
    if (k == name) return v;
  return {};
}

class FlowTest : public OAuthTest {
 protected:
  // The configured URL ends in a slash while the metadata route and the resource it names do not,
  // so sign-ins on this setup also cover that difference.
  void SetUp() override {
    OAuthTest::SetUp();
    start_fake(oauth_routes(), "/mcp/");
  }
  // The browser's visit of the redirect URI with this query.
  core::http::Response visit(const std::string& redirect_uri, const std::string& query,
                             const std::string& path_suffix = "") {
    core::http::Request request;
    // The suffix goes before the query so that a test can ask for a path other than the
    // redirect's. The query is sent as given: callers pass values still encoded as they stood in
    // the authorization URL.
    request.url = redirect_uri + path_suffix + (query.empty() ? "" : "?" + query);
    auto response = core::http::get(request, {});
    // A failed transport is recorded without ending the test; the default response then goes
    // through the caller's own checks.
    EXPECT_TRUE(response) << response.error();
    return response ? *response : core::http::Response{};
  }
  // Polls the status command until the phase is no longer "pending". When the wait runs out the
  // result stays a null JSON value, which has no phase, so the caller's check fails there.
  commands::Json wait_done(const std::string& name) {
    commands::Json done;
    (void)vorrel::testing::eventually([&] {
      auto status = mcp_oauth_status_command({name});
      if (status->phase == "pending") return false;
      done = core::records::to_json<commands::Json>(*status);
      return true;
    });
    return done;
  }
};

TEST_F(FlowTest, SignInStoresTheTokenAfterTheBrowserComesBack) {
  // A server with no flow is an ordinary status answer, not an error, hence the plain dereference.
  const auto idle = mcp_oauth_status_command({"remote"});
  EXPECT_EQ(
      *idle,
      commands::Json::parse(
          R"({"ok": true, "server": "remote", "phase": "idle", "message": "no in-flight OAuth"})"));
  // Blanks around the name are trimmed by both commands: the flow started here is found again as "
  // remote " and as "remote".
  const auto started = mcp_oauth_start_command({"  remote "});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->server, "remote");
  const auto auth_url = started->auth_url;
  const auto redirect = started->redirect_uri;
  EXPECT_TRUE(auth_url.starts_with(fake->base_url() + "/authorize?")) << auth_url;
  EXPECT_TRUE(redirect.starts_with("http://127.0.0.1:") && redirect.ends_with("/callback"));
  const auto pairs = query_pairs(auth_url);
  std::vector<std::string> names;
  for (const auto& p : pairs) names.push_back(p.first);
  // The whole list is compared in order, so an added, dropped or moved parameter fails the test.
  EXPECT_EQ(names, (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope",
                                             "code_challenge", "code_challenge_method", "resource",
                                             "state"}));
  // The metadata offers "read" and "write"; offline_access is added to them. The separating blank
  // must be %20, not "+".
  EXPECT_EQ(value_of(pairs, "scope"), "read%20write%20offline_access");
  EXPECT_EQ(value_of(pairs, "client_id"), "cid");
  EXPECT_EQ(value_of(pairs, "redirect_uri"), core::text::percent_encode(redirect));
  // The resource is the one the metadata names, ending in "/mcp", not the configured URL with its
  // trailing slash.
  EXPECT_EQ(value_of(pairs, "resource"), core::text::percent_encode(fake->base_url() + "/mcp"));
  // The elapsed seconds are part of the text, so this check has to come right after the start.
  EXPECT_EQ(mcp_oauth_status_command({" remote "})->message, "waiting for browser consent… (0s)");

  // A browser's spare connection that says nothing, then its icon: neither is the redirect.
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(redirect.substr(17))));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connected and closed again without a byte sent: the listener has to go on accepting after
    // it.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  // The nine characters cut off are "/callback", which leaves the listener's origin. The 404 must
  // leave the flow waiting, as the real redirect comes next.
  EXPECT_EQ(visit(redirect.substr(0, redirect.size() - 9), "", "/favicon.ico").status, 404);
  const auto page = visit(redirect, "code=c1&state=" + value_of(pairs, "state"));
  EXPECT_EQ(page.body, kSuccessPage);
  // The page alone does not tell how the flow ended; the outcome is read from the status, once it
  // has left "pending".
  const auto done = wait_done("remote");
  EXPECT_EQ(done["phase"], "success");
  EXPECT_EQ(done["message"],
            "OAuth complete — access + refresh token stored for long-lived sessions");
  EXPECT_FALSE(done.contains("error"));

  json token_request;
  // Discovery and registration are in the same log, so the token exchange is picked out by its
  // path.
  for (const auto& r : fake->requests())
    if (r["path"] == "/token") token_request = r;
  // A form body has the syntax of a query; the "?" put in front gives `query_pairs` the mark it
  // cuts at.
  const auto form = query_pairs("?" + token_request["body"].get<std::string>());
  EXPECT_EQ(value_of(form, "grant_type"), "authorization_code");
  EXPECT_EQ(value_of(form, "code"), "c1");
  // The verifier appears first in the token request and must hash to the challenge sent with the
  // authorization URL. The fake picks its answer by grant type alone, so this link is checked
  // here.
  EXPECT_EQ(base64_url(sha256(value_of(form, "code_verifier"))), value_of(pairs, "code_challenge"));
  // Registration returned a client_id and no secret, so there is nothing to put into a Basic
  // header.
  EXPECT_FALSE(token_request["headers"].contains("authorization")) << "a public client";
  const auto stored = load_credential("remote");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->access_token, "tok1");
  EXPECT_EQ(stored->refresh_token, "r1");
  EXPECT_EQ(stored->client_id, "cid");
  EXPECT_EQ(stored->token_endpoint, fake->base_url() + "/token");
  // The access token also goes into the config as a bearer header. Index 1 is the user home's
  // config.toml.
  EXPECT_NE(read_text(config_files()[1]).find("Authorization = \"Bearer tok1\""),
            std::string::npos);
}

TEST_F(FlowTest, AFailedRedirectShowsTheFailurePageAndTheReason) {
  // All three queries carry the right state, so each ends its flow. A description is appended to
  // the error when there is one, an error outweighs a code sent along with it, and a query with
  // neither is a failure of its own.
  const struct {
    std::string query;  // "{state}" stands for the flow's state
    std::string error;
  } cases[] = {
      {"error=access_denied&error_description=no&state={state}",
       "provider error: access_denied: no"},
      {"code=c1&state={state}&error=e", "provider error: e"},
      {"state={state}", "callback missing code"},
  };
  for (const auto& c : cases) {
    // Each case starts a new flow for the same server: one that has ended does not block the next.
    const auto started = mcp_oauth_start_command({"remote"});
    ASSERT_TRUE(started) << started.error();
    const auto pairs = query_pairs(started->auth_url);
    auto query = c.query;
    // "{state}" is 7 characters long. The value exists only once the flow has started, so it is
    // filled in here and not in the table.
    if (auto at = query.find("{state}"); at != std::string::npos)
      query.replace(at, 7, value_of(pairs, "state"));
    EXPECT_EQ(visit(started->redirect_uri, query).body, kFailurePage) << c.query;
    const auto done = wait_done("remote");
    // The status call itself succeeds; the flow's failure is carried by `ok`, `phase` and `error`.
    EXPECT_EQ(done["ok"], false);
    EXPECT_EQ(done["phase"], "error");
    EXPECT_EQ(done["message"], c.error) << c.query;
    EXPECT_EQ(done["error"], c.error);
  }
}

// Visits that do not carry the flow's state are someone else's: refused, and the sign-in waits
// on for its own redirect, which a silent connection does not hold up.
TEST_F(FlowTest, OnlyTheFlowsOwnStateEndsTheSignIn) {
  const auto started = mcp_oauth_start_command({"remote"});
  ASSERT_TRUE(started) << started.error();
  const auto redirect = started->redirect_uri;
  const auto state = value_of(query_pairs(started->auth_url), "state");
  // Held open and mute until the end of the test. A listener that served one connection to its end
  // before taking the next would hang on it and never reach the visits below.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(redirect.substr(17))));
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // In turn: another state, none at all, an error without one, the right state with a character
  // added, and the right state short of its first character. The comparison must therefore cover
  // the whole value, and an error needs the state just as a code does.
  for (const std::string& query :
       {std::string("code=c1&state=wrong"), std::string("code=c1"),
        std::string("error=access_denied"), "error=x&state=" + state + "x",
        "code=c1&state=" + state.substr(1)}) {
    const auto answer = visit(redirect, query);
    EXPECT_EQ(answer.status, 400) << query;
    EXPECT_EQ(answer.body, kFailurePage) << query;
    // Checked after every refusal, so that a failure names the query that ended the flow.
    EXPECT_EQ(mcp_oauth_status_command({"remote"})->phase, "pending") << query;
  }
  // The same flow, after five refusals, still takes its own redirect.
  const auto good = visit(redirect, "code=c1&state=" + state);
  EXPECT_EQ(good.status, 200);
  EXPECT_EQ(good.body, kSuccessPage);
  EXPECT_EQ(wait_done("remote")["phase"], "success");
  ::close(silent);
}

// Each refusal depends on the name or the configured URL alone, so none needs to ask the
// authorization server.
TEST_F(FlowTest, AStartIsRefusedBeforeAnyListenerOrRequest) {
  servers.push_back({"fs", std::nullopt, std::nullopt, "stdio"});
  // The query is there to show that the error leaves it out: the expected text stops before
  // "?key=secret".
  servers.push_back({"plain", "http://mcp.example/mcp?key=secret", std::nullopt, "http"});
  const struct {
    std::string name;
    std::string error;
  } cases[] = {
      {"-x", "invalid server name"},
      {"a/b", "invalid server name"},
      {"a\\b", "invalid server name"},
      {"fs", "'fs' is not an HTTP MCP server (no url)"},
      {"plain", "OAuth endpoint must use https: http://mcp.example/mcp"},
      {"none",
       "MCP server 'none' not found under App agent-home / ~/.vorrel. Add it first "
       "(Settings → MCP or vorrel mcp add)."},
      {"  ", "MCP server name required"},
  };
  // The names with a leading dash or a slash fail on their form, before any lookup; "none" is well
  // formed and fails only because no server has it. Two blanks trim to nothing and count as no
  // name.
  for (const auto& c : cases) EXPECT_EQ(mcp_oauth_start_command({c.name}).error(), c.error);
  // A refused start leaves no flow behind, so the status is the same as before any start.
  EXPECT_EQ(mcp_oauth_status_command({"fs"})->phase, "idle");
  EXPECT_EQ(mcp_oauth_status_command({" "}).error(), "MCP server name required");
  EXPECT_TRUE(fake->requests().empty());
}

TEST_F(FlowTest, EndpointsOffTheLoopbackMustUseHttps) {
  auto routes = oauth_routes();
  // Route 1 is the authorization server's metadata: the test relies on the order in
  // `oauth_routes`.
  routes["routes"][1]["json"]["authorization_endpoint"] = "http://login.example/authorize";
  start_fake(routes);
  EXPECT_EQ(mcp_oauth_start_command({"remote"}).error(),
            "OAuth endpoint must use https: http://login.example/authorize");
  // A redirect counts as an endpoint too.
  auto redirected = oauth_routes();
  // Route 0, the protected-resource metadata, now answers with a redirect. Its target is judged
  // before it is followed as an endpoint, and the error drops "?k=1".
  redirected["routes"][0] = {{"path", "/.well-known/oauth-protected-resource/mcp"},
                             {"redirect", "http://login.example/meta?k=1"}};
  start_fake(redirected);
  EXPECT_EQ(mcp_oauth_start_command({"remote"}).error(),
            "OAuth endpoint must use https: http://login.example/meta");
  // Plain http passes for the three loopback spellings only: the IPv4 address, the IPv6 address
  // and "localhost". Another scheme or a text that is no URL is refused as well.
  for (const auto& [url, refused] :
       std::vector<std::pair<std::string, bool>>{{"https://a.example/x?q", false},
                                                 {"http://127.0.0.1:9/x", false},
                                                 {"http://[::1]:9/x", false},
                                                 {"http://localhost/x", false},
                                                 {"http://a.example/x?token=1", true},
                                                 {"ftp://a/x", true},
                                                 {"nonsense", true}})
    EXPECT_EQ(insecure_endpoint_error(url).has_value(), refused) << url;
  // The address is shown without its query, so that "token=1" does not end up in a message.
  EXPECT_EQ(insecure_endpoint_error("http://a.example/x?token=1"),
            "OAuth endpoint must use https: http://a.example/x");
}

// The token is asked for the resource the metadata names and sent to the configured URL: a server
// that names another one as its resource would be handed that one's token.
TEST_F(FlowTest, TheResourceMustBeTheConfiguredServersOwn) {
  // What counts is the origin, not the path: another port on the same host is refused, another
  // path at the fake's own address is accepted.
  const struct {
    std::string resource;  // "${base}" stands for the fake's address
    bool refused;
  } cases[] = {
      {"https://victim.example/mcp?x=1", true},
      {"http://127.0.0.1:1/mcp", true},
      {"${base}/elsewhere", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto routes = oauth_routes();
    // Route 0 is the protected-resource metadata. It is changed before the fake starts, because
    // the routes are handed over at that point.
    routes["routes"][0]["json"]["resource"] = c.resource;
    start_fake(routes, "/mcp/");
    const auto& resource = c.resource;
    const auto started = mcp_oauth_start_command({"remote"});
    if (c.refused) {
      ASSERT_FALSE(started) << resource;
      // The expected text cuts the query off. A resource without "?" stays whole, since `find`
      // then gives `npos`.
      EXPECT_EQ(started.error(),
                "the MCP server's OAuth metadata names another server as its resource: " +
                    resource.substr(0, resource.find('?')))
          << resource;
      // Unlike a refusal by name, this one needs the metadata, so requests were made. Registration
      // must not be among them: the check comes before the server learns of a client.
      for (const auto& r : fake->requests()) EXPECT_NE(r["path"], "/register") << resource;
      EXPECT_EQ(mcp_oauth_status_command({"remote"})->phase, "idle");
    } else {
      ASSERT_TRUE(started) << resource << ": " << started.error();
      // Ended here, so that no flow waits on after the test.
      const auto state = value_of(query_pairs(started->auth_url), "state");
      // The right state is needed even to stop a flow; without it the visit would be refused and
      // the flow would stay pending.
      visit(started->redirect_uri, "error=stop&state=" + state);
      EXPECT_EQ(wait_done("remote")["message"], "provider error: stop");
    }
  }
  // A server of another address is never an issued-for match, letter case and default ports
  // aside.
  EXPECT_TRUE(same_origin("HTTPS://Mcp.Example/a", "https://mcp.example:443/b"));
  // Port 80 is the default of http, so leaving it out and writing it are the same origin.
  EXPECT_TRUE(same_origin("http://127.0.0.1/x", "http://127.0.0.1:80"));
  EXPECT_FALSE(same_origin("https://mcp.example", "http://mcp.example"));
  EXPECT_FALSE(same_origin("https://mcp.example:8443", "https://mcp.example"));
  // The host is compared whole: a longer name that merely begins with the other one does not
  // match.
  EXPECT_FALSE(same_origin("https://mcp.example.evil", "https://mcp.example"));
  // A text that is no URL has no origin, and so does not even match itself.
  EXPECT_FALSE(same_origin("not a url", "not a url"));
}

// The authorization server and resource of the MCP SDK's own server side: its registration,
// authorization and token handlers check the redirect URI, the PKCE verifier and the resource, and
// its bearer check takes only a token issued for the resource.
class McpOAuthPeerTest : public FlowTest {
 protected:
  // The base set-up also starts the fake; the call to `remote` at the end turns the server entry
  // away from it and to the peer.
  void SetUp() override {
    FlowTest::SetUp();
    const auto peers = std::filesystem::path(VORREL_SOURCE_DIR) / "tests/peers";
    // Without the installed Node package the peer cannot run. The skip leaves SetUp, and the test
    // body is not run.
    if (!std::filesystem::exists(peers / "node_modules/@modelcontextprotocol/sdk/package.json"))
      GTEST_SKIP() << "the test peers are not installed (scripts/bootstrap)";
    auto started = vorrel::testing::peers::Peer::start(
        {.program = "node", .args = {(peers / "oauth_server.mjs").string()}},
        standin.root() / "oauth_server.log", true);
    ASSERT_TRUE(started) << started.error();
    // Kept in the fixture, because the test body talks to the process after SetUp has returned.
    server.emplace(std::move(*started));
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The peer announces its port as one line of JSON, which may arrive in several reads. Polling
    // in steps of 200 ms lets the 30-second limit be noticed even when the child prints nothing.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{server->child().stdout_fd(), POLLIN, 0};
      // A timeout and an interrupted poll are treated alike: try again until the deadline.
      if (::poll(&p, 1, 200) <= 0) continue;
      char chunk[256];
      const auto n = ::read(p.fd, chunk, sizeof chunk);
      // End of output means that the child has closed it, so waiting for the rest of the time is
      // pointless.
      if (n <= 0) break;
      line.append(chunk, static_cast<std::size_t>(n));
    }
    // With exceptions off, an empty or broken line becomes a discarded value that is no object.
    // The assertion below then shows the text received instead of a parse exception.
    const auto ready = json::parse(line, nullptr, false);
    ASSERT_TRUE(ready.is_object() && ready.contains("port")) << line;
    base = "http://127.0.0.1:" + std::to_string(ready["port"].get<int>());
    remote(base + "/mcp");
  }
  // The resource's answer to a request that carries this bearer token.
  long resource_status(const std::string& token) {
    core::http::Request request{base + "/mcp", {{"Authorization", "Bearer " + token, true}}};
    const auto answer = core::http::get(request, {});
    EXPECT_TRUE(answer) << answer.error();
    // 0 is no HTTP status, so a failed transport cannot pass for a 200 or a 401.
    return answer ? answer->status : 0;
  }

  std::optional<vorrel::testing::peers::Peer> server;
  std::string base;
};

TEST_F(McpOAuthPeerTest, SignsInAndRefreshesAtTheSdksAuthorizationServer) {
  const auto started = mcp_oauth_start_command({"remote"});
  ASSERT_TRUE(started) << started.error();
  // The browser's part: the server consents at once and sends it back to the redirect URI.
  core::http::Options no_follow;
  // The 302 has to be seen, not followed: a client that followed it would visit the redirect URI
  // itself and use up the flow before `visit` does.
  no_follow.max_redirects = 0;
  const auto consent = core::http::get({started->auth_url, {}}, no_follow);
  ASSERT_TRUE(consent) << consent.error();
  ASSERT_EQ(consent->status, 302) << consent->body;
  const auto back = consent->header("location").value_or("");
  const auto redirect = started->redirect_uri;
  ASSERT_TRUE(back.starts_with(redirect + "?")) << back;
  // Only the query after "?" is taken from the location, still encoded, and sent on as the server
  // wrote it.
  EXPECT_EQ(visit(redirect, back.substr(redirect.size() + 1)).body, kSuccessPage);
  const auto done = wait_done("remote");
  ASSERT_EQ(done["phase"], "success") << done.dump();
  EXPECT_EQ(done["message"],
            "OAuth complete — access + refresh token stored for long-lived sessions");

  const auto first = load_credential("remote");
  ASSERT_TRUE(first && first->refresh_token);
  EXPECT_EQ(first->resource, base + "/mcp");
  EXPECT_EQ(resource_status(first->access_token), 200);
  // The counter-check: the 200 above is owed to the token and not to a resource that lets everyone
  // in.
  EXPECT_EQ(resource_status("made-up"), 401);

  // Each refresh spends the stored refresh token and stores the one that replaces it.
  for (int round = 0; round < 2; ++round) {
    const auto before = load_credential("remote");
    // Forced, since the token was issued a moment ago and is not due. The second round can succeed
    // only with the refresh token that the first one stored.
    ASSERT_EQ(refresh_stored_token("remote", true), RefreshOutcome::Refreshed) << round;
    const auto after = load_credential("remote");
    ASSERT_TRUE(after && after->refresh_token);
    EXPECT_NE(after->access_token, before->access_token);
    EXPECT_NE(after->refresh_token, before->refresh_token);
    EXPECT_EQ(resource_status(after->access_token), 200);
    // Index 0 is the agent home's config.toml, which has to follow each new access token.
    EXPECT_NE(read_text(config_files()[0]).find("Bearer " + after->access_token),
              std::string::npos);
  }
}

TEST(McpOAuthPieces, ScopesAndCallbackQueries) {
  // offline_access is added only when it is not there yet, in whatever letter case; the spelling
  // given is kept.
  EXPECT_EQ(choose_scope(std::vector<std::string>{"read", "OFFLINE_ACCESS"}),
            "read OFFLINE_ACCESS");
  // No list and an empty list are treated alike: both fall back to the default scopes.
  EXPECT_EQ(choose_scope(std::nullopt), "openid profile email offline_access");
  EXPECT_EQ(choose_scope(std::vector<std::string>{}), "openid profile email offline_access");
  // "+" becomes a blank and "%2B" a plus. "%zz" is not hexadecimal and disappears with both its
  // characters, while "%4", cut short at the end, stays as it is.
  EXPECT_EQ(decode_query_value("a+b%2Bc%zzd%4"), "a b+cd%4");
  EXPECT_EQ(decode_query_value("%"), "%");
  // Of two codes the last one counts, the reverse of `value_of` above.
  const auto req = parse_callback_request("GET /callback?code=1&code=2&state=s HTTP/1.1\r\n");
  EXPECT_TRUE(req.is_callback);
  EXPECT_EQ(req.params.code, "2");
  EXPECT_FALSE(parse_callback_request("POST /callback?code=1 HTTP/1.1\r\n").is_callback);
  // The path must match to its end, not just begin with "/callback".
  EXPECT_FALSE(parse_callback_request("GET /callbackx?code=1 HTTP/1.1\r\n").is_callback);
  const auto pkce = make_pkce();
  // 43 characters is the shortest verifier PKCE permits, and the length of 32 bytes in base64url
  // without padding.
  EXPECT_EQ(pkce.verifier.size(), 43u);
  EXPECT_EQ(pkce.challenge, base64_url(sha256(pkce.verifier)));
  EXPECT_EQ(new_state().size(), 22u);
}

// Nobody visits the listener, so only the limit can end the wait. It is cut to one second to keep
// the test short, and the message repeats it.
TEST(McpOAuthPieces, TheWaitEndsAtItsLimit) {
  auto bound = bind_callback_listener();
  ASSERT_TRUE(bound) << bound.error();
  WaitLimits limits;
  limits.wait = std::chrono::seconds(1);
  EXPECT_EQ(wait_for_callback(std::move(bound->listener), "s", limits).error(),
            "OAuth consent timed out after 1s — reopen 授权 and try again");
}

}  // namespace
}  // namespace vorrel::mcp_oauth::test
