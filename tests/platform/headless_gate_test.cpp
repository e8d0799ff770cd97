// The headless page channel from outside: without the launch's secret nothing is served and no
// WebSocket opens, whatever Host and Origin say; with it, the first load moves the secret into
// an HttpOnly cookie. The build's hashed files may be kept for good; the pages may not.
// Malformed, deep and huge frames on the WebSocket are answered and the process lives on; closed
// connections give their descriptors back at once; at the descriptor limit the idle process does
// not spin.
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include "platform/app_context.hpp"
#include "platform/headless/control_fields.hpp"
#include "platform/headless/page_transport.hpp"

#include "platform/headless_app.hpp"
#include "store/store_fixture.hpp"
#include "support/child_stop.hpp"
#include "support/eventually.hpp"
#include "support/loopback_listener.hpp"

namespace vorrel::headless_gate_test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using testing::http_request;
using testing::status_of;

// The stream is built on the io_context, so io is declared before ws: it is constructed first and
// destroyed last. Swapping the two members would hand the stream a context that does not exist
// yet.
struct Ws {
  asio::io_context io;
  websocket::stream<asio::ip::tcp::socket> ws{io};
};

// A WebSocket to the page channel with these headers; the handshake's error text on failure.
std::expected<std::unique_ptr<Ws>, std::string> ws_open(int port, const std::string& target,
                                                        const std::string& cookie,
                                                        const std::string& origin) {
  // An io_context can be neither moved nor copied, so the pair lives on the heap and the pointer
  // is what callers receive.
  auto w = std::make_unique<Ws>();
  beast::error_code ec;
  w->ws.next_layer().connect(
      {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  if (ec) return std::unexpected(ec.message());
  timeval tv{10, 0};
  ::setsockopt(w->ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The decorator runs while the handshake request is built, so it has to be set before
  // handshake(). An empty cookie or origin leaves that header out altogether, which is how a test
  // asks for a connection without a secret.
  w->ws.set_option(websocket::stream_base::decorator([=](websocket::request_type& r) {
    if (!cookie.empty()) r.set(http::field::cookie, cookie);
    if (!origin.empty()) r.set(http::field::origin, origin);
  }));
  // This limit covers what the client reads. It does not restrain what ws_call sends, so a test
  // can still write a message larger than 64 MiB.
  w->ws.read_message_max(64 * 1024 * 1024);
  // The first argument becomes the Host header, so it carries the port just as host() does. An
  // answer other than a protocol switch sets ec, and a refusal by the server therefore ends up as
  // the error text.
  w->ws.handshake(fmt::format("127.0.0.1:{}", port), target, ec);
  if (ec) return std::unexpected(ec.message());
  return w;
}

// Sends one text frame and returns the next response frame (events are skipped); null when the
// connection ended.
Json ws_call(Ws& w, const std::string& frame) {
  beast::error_code ec;
  w.ws.text(true);
  w.ws.write(asio::buffer(frame), ec);
  if (ec) return nullptr;
  // Responses are not matched by id: the first frame of type "res" is taken as the answer. That
  // holds as long as a connection has one call under way at a time.
  for (;;) {
    // A new buffer for each message, because read() appends and a skipped event would otherwise
    // stand in front of the next frame's text.
    beast::flat_buffer buffer;
    w.ws.read(buffer, ec);
    if (ec) return nullptr;
    // With exceptions turned off, text that is not JSON gives a discarded value. That is no
    // object, so the loop passes over it.
    auto j = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
    if (j.is_object() && j.value("type", "") == "res") return j;
  }
}

// deep(3) is "[[[]]]". The brackets are balanced, so the value is valid JSON and its depth is the
// one thing to object to.
std::string deep(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// The body is what follows the first blank line, exactly as it came over the connection; no
// transfer coding is undone. An answer without a blank line gives an empty string.
std::string body_of(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// The name is matched with its exact case and needs a line break before it, so the status line
// cannot match. The 4 counts that break and the ": ". For the last header find() gives npos, and
// the oversized length makes substr stop at the end of the head.
std::string header_of(const std::string& answer, const std::string& name) {
  const auto head = answer.substr(0, answer.find("\r\n\r\n"));
  const auto at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return {};
  const auto from = at + name.size() + 4;
  return head.substr(from, head.find("\r\n", from) - from);
}

// The sources of a policy's script directive, in order.
std::vector<std::string> script_sources(const std::string& policy) {
  std::vector<std::string> out;
  // "script-src " is 11 characters long. From "default-src 'self'; script-src 'self' 'nonce-ab';
  // img-src *" the words are 'self' and 'nonce-ab', quotes included. When the directive is the
  // last one and has no semicolon, the length runs past the end and substr clamps it.
  const auto at = policy.find("script-src ");
  if (at == std::string::npos) return out;
  std::istringstream words(policy.substr(at + 11, policy.find(';', at) - at - 11));
  for (std::string w; words >> w;) out.push_back(w);
  return out;
}

// window holds the value of the data-window attribute and is empty when the element has none; text
// is everything between the opening and closing tags.
struct InitElement {
  std::string nonce, window, text;
};

// The page's first script element when it is the host's own, written into the document.
std::optional<InitElement> first_init_element(const std::string& answer) {
  const auto body = body_of(answer);
  // The match is deliberately narrow: the script has to follow <head> directly and have nonce as
  // its first attribute. Anything placed between the two makes the function return nothing.
  const std::string open = R"(<head><script nonce=")";
  const auto at = body.find(open);
  if (at == std::string::npos) return std::nullopt;
  InitElement e;
  const auto nonce_end = body.find('"', at + open.size());
  e.nonce = body.substr(at + open.size(), nonce_end - at - open.size());
  const auto tag_end = body.find('>', nonce_end);
  const std::string attrs = body.substr(nonce_end + 1, tag_end - nonce_end - 1);
  // data-window=" is 13 characters long, hence the offsets. The search is confined to the opening
  // tag's attributes, so the same words inside the script text do not count.
  if (auto w = attrs.find(R"(data-window=")"); w != std::string::npos)
    e.window = attrs.substr(w + 13, attrs.find('"', w + 13) - w - 13);
  const auto close = body.find("</script>", tag_end);
  if (close == std::string::npos) return std::nullopt;
  e.text = body.substr(tag_end + 1, close - tag_end - 1);
  return e;
}

// Each test starts its own application on the fixture's data root. The helpers below read
// app->served, so they are usable after start() has succeeded, and after a second start() they
// describe the new process.
class HeadlessGateTest : public store::testing::DataRootTest {
 protected:
  std::string host() const { return fmt::format("Host: 127.0.0.1:{}", app->served.port); }
  // The bare value, as ws_open expects it; raw requests put "Origin: " in front. cookie() works
  // the same way, whereas host() is already a whole header line.
  std::string origin() const { return fmt::format("http://127.0.0.1:{}", app->served.port); }
  std::string cookie() const { return "vorrel_token=" + app->served.token; }
  int port() const { return app->served.port; }
  void start(testing::EnvList env = {}, std::vector<std::string> wrapper = {}) {
    // The new process is started before the assignment destroys the old one. A test that starts
    // twice on the same root therefore ends the first process itself beforehand.
    app = testing::start_headless(root(), std::move(env), std::move(wrapper));
    ASSERT_TRUE(app) << "no serving line";
  }
  std::unique_ptr<testing::HeadlessApp> app;
};

TEST_F(HeadlessGateTest, WithoutTheSecretNothingIsServedAndNoSocketOpens) {
  start();
  EXPECT_GE(app->served.token.size(), 64u) << "32 random bytes in hex";
  EXPECT_EQ(app->served.token.find_first_not_of("0123456789abcdef"), std::string::npos);

  // The wrong secret has the right length and alphabet, so a refusal must come from comparing the
  // value and not from its form.
  const std::string wrong = std::string(app->served.token.size(), '0');
  struct Case {
    std::string target;
    std::vector<std::string> headers;
  } refused[] = {
      {"/", {host()}},
      {"/index.html", {host(), "Origin: " + origin()}},
      {"/__vorrel/init.js", {host()}},
      {"/?token=" + wrong, {host()}},
      {"/__vorrel/init.js", {host(), "Cookie: vorrel_token=" + wrong}},
      {"/?token=", {host()}},
  };
  // The body is checked as well as the status: a 401 that still carried the page's script would
  // give away what the secret guards.
  for (const auto& k : refused) {
    auto answer = http_request(port(), "GET", k.target, k.headers);
    EXPECT_EQ(status_of(answer), 401) << k.target;
    EXPECT_EQ(answer.find("__VORREL_INTERNALS__"), std::string::npos) << k.target;
  }
  // One thing is wrong at a time. The first two attempts have the right Origin and lack the right
  // secret; the third has the right secret and a foreign Origin.
  auto ws = ws_open(port(), "/__vorrel/ws", "", origin());
  EXPECT_FALSE(ws) << "no WebSocket without the secret";
  ws = ws_open(port(), "/__vorrel/ws", "vorrel_token=" + wrong, origin());
  EXPECT_FALSE(ws);
  ws = ws_open(port(), "/__vorrel/ws", cookie(), "http://evil.example");
  EXPECT_FALSE(ws) << "the Origin check stays";
  // The cookie is valid here, so the 421 can come from nothing but the foreign Host.
  EXPECT_EQ(
      status_of(http_request(port(), "GET", "/", {"Host: evil.example", "Cookie: " + cookie()})),
      421)
      << "the Host check stays";
}

TEST_F(HeadlessGateTest, ThePrintedLinkSetsAStrictHttpOnlyCookieThatOpensEverything) {
  start();
  // The link is opened without a cookie, as in a browser that has never seen this launch. The
  // redirect leads to "/" without the query, which takes the secret out of the address.
  auto first = http_request(port(), "GET", "/?token=" + app->served.token, {host()});
  ASSERT_EQ(status_of(first), 303) << first;
  EXPECT_NE(first.find("Location: /\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find("Set-Cookie: " + cookie() + "; Path=/; HttpOnly; SameSite=Strict"),
            std::string::npos)
      << first;

  // The secret's cookie stands second, after an unrelated one, so the host has to pick it out of
  // the list by name.
  auto page = http_request(port(), "GET", "/", {host(), "Cookie: other=1; " + cookie()});
  EXPECT_EQ(status_of(page), 200);
  EXPECT_NE(page.find("__VORREL_INTERNALS__"), std::string::npos);
  auto init = http_request(port(), "GET", "/__vorrel/init.js", {host(), "Cookie: " + cookie()});
  EXPECT_EQ(status_of(init), 200);
  EXPECT_NE(init.find("__VORREL_INTERNALS__"), std::string::npos);

  auto ws = ws_open(port(), "/__vorrel/ws", cookie(), origin());
  ASSERT_TRUE(ws) << ws.error();
  auto answer =
      ws_call(**ws, R"({"id":1,"type":"req","method":"plugin:app|shell_version","params":{}})");
  EXPECT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["result"], "1.0.0");
}

TEST_F(HeadlessGateTest, ThePagesScriptCarriesTheEmbeddedTransport) {
  start();
  // The test reads the embedded table in its own process and compares it with what the child
  // sends, so both have to be built from the same assets.
  const app_context::AssetTable embedded(app_context::generated::embedded_assets());
  const auto transport = embedded.read_asset(platform::headless_shell::kPageTransportAsset);
  ASSERT_TRUE(transport) << "the build embeds the page transport";
  auto init = http_request(port(), "GET", "/__vorrel/init.js", {host(), "Cookie: " + cookie()});
  ASSERT_EQ(status_of(init), 200) << init;
  // The head ends before the blank line, so its last header has no line break behind it. The
  // patterns below ask for a break on both sides: this pins the whole value, and it also requires
  // that some other header follows.
  const auto head = init.substr(0, init.find("\r\n\r\n"));
  EXPECT_NE(head.find("\r\nContent-Type: text/javascript\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nCache-Control: no-store\r\n"), std::string::npos) << head;
  EXPECT_NE(init.find(*transport), std::string::npos) << "the embedded file, byte for byte";
  EXPECT_NE(init.find("vorrelTransport.start(dispatch,bytes)"), std::string::npos);
  // The page carries the same script in the one element its policy allows, by a nonce of that
  // answer alone.
  std::set<std::string> nonces;
  // Two loads under the same cookie, so that their nonces can be compared afterwards.
  for (int load = 0; load < 2; ++load) {
    auto page = http_request(port(), "GET", "/", {host(), "Cookie: " + cookie()});
    ASSERT_EQ(status_of(page), 200) << page;
    const auto element = first_init_element(page);
    ASSERT_TRUE(element) << page.substr(0, 600);
    // init was fetched once before the loop, so this also shows that the script text stays the
    // same from load to load while the nonce changes.
    EXPECT_EQ(element->text, body_of(init)) << "the script as the host serves it, byte for byte";
    EXPECT_TRUE(element->window.empty()) << "the main window has no token";
    EXPECT_EQ(element->nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_GE(element->nonce.size(), 32u);
    const auto scripts = script_sources(header_of(page, "Content-Security-Policy"));
    EXPECT_NE(std::ranges::find(scripts, "'self'"), scripts.end());
    EXPECT_NE(std::ranges::find(scripts, "'nonce-" + element->nonce + "'"), scripts.end())
        << header_of(page, "Content-Security-Policy");
    EXPECT_EQ(std::ranges::find(scripts, "'unsafe-inline'"), scripts.end());
    nonces.insert(element->nonce);
  }
  // The set drops duplicates, so a nonce used twice would leave one entry.
  EXPECT_EQ(nonces.size(), 2u) << "each answer has a nonce of its own";
}

TEST_F(HeadlessGateTest, NoTextOfTheAddressButAWindowsOwnTokenGoesIntoThePage) {
  start();
  // The first value tries to break out of an attribute and add an element; the second is harmless
  // text that belongs to no window. Neither may appear in the body, and the script element must
  // still be there with an empty window.
  for (const std::string target : {R"(/?window="><img/src=x>)", "/?window=stale-token"}) {
    auto page = http_request(port(), "GET", target, {host(), "Cookie: " + cookie()});
    ASSERT_EQ(status_of(page), 200) << target << "\n" << page.substr(0, 300);
    EXPECT_EQ(body_of(page).find("<img"), std::string::npos) << target;
    EXPECT_EQ(body_of(page).find("stale-token"), std::string::npos) << target;
    const auto element = first_init_element(page);
    ASSERT_TRUE(element) << target;
    EXPECT_TRUE(element->window.empty()) << target;
  }
}

TEST_F(HeadlessGateTest, HashedAssetsAreCachedForGoodAndPagesAreAskedForEachTime) {
  start();
  const std::vector<std::string> with_cookie = {host(), "Cookie: " + cookie()};
  auto cache_of = [](const std::string& answer) {
    const auto head = answer.substr(0, answer.find("\r\n\r\n"));
    const auto at = head.find("\r\nCache-Control: ");
    if (at == std::string::npos) return std::string();
    // The line break, "Cache-Control" and ": " come to 2 + 13 + 2 = 17 characters. A missing
    // header gives an empty string, which equals none of the expected policies.
    const auto from = at + 17;
    return head.substr(from, head.find("\r\n", from) - from);
  };
  auto page = http_request(port(), "GET", "/", with_cookie);
  ASSERT_EQ(status_of(page), 200);
  EXPECT_EQ(cache_of(page), "no-store");
  const auto src = page.find("src=\"/assets/");
  if (src == std::string::npos) GTEST_SKIP() << "the embedded front end has no entry chunk";
  // Skips the 5 characters of src=" and keeps the path from /assets/ up to the closing quote,
  // ready to be used as a request target.
  const auto from = src + 5;
  const auto entry = page.substr(from, page.find('"', from) - from);
  auto chunk = http_request(port(), "GET", entry, with_cookie);
  EXPECT_EQ(status_of(chunk), 200) << entry;
  // 31536000 seconds are 365 days. With "immutable" a browser need not even ask again, which is
  // right for a name that changes along with the content.
  EXPECT_EQ(cache_of(chunk), "public, max-age=31536000, immutable") << entry;
  // a name the build never made is answered with the page, which must not be kept under it
  auto missing = http_request(port(), "GET", "/assets/gone-00000000.js", with_cookie);
  EXPECT_EQ(status_of(missing), 200);
  EXPECT_NE(missing.find("Content-Type: text/html"), std::string::npos);
  EXPECT_EQ(cache_of(missing), "no-store");
  auto logo = http_request(port(), "GET", "/logo.png", with_cookie);
  // A name without a file is answered with the page and status 200, as shown just above. The
  // content type is therefore what tells a real logo from that fallback. "no-cache" lets the
  // browser keep the file but makes it ask before using it.
  if (status_of(logo) == 200 && logo.find("Content-Type: image/png") != std::string::npos) {
    EXPECT_EQ(cache_of(logo), "no-cache") << "a file kept under its own name";
  }
}

TEST_F(HeadlessGateTest, MalformedDeepAndHugeFramesAreAnsweredAndTheProcessLives) {
  start();
  auto ws = ws_open(port(), "/__vorrel/ws", cookie(), origin());
  ASSERT_TRUE(ws) << ws.error();
  // All cases go over one connection, in order, so each also shows that the refusal before it did
  // not close the socket. The 90000 levels make about 180 kB, well under the 1 MiB that
  // settings_get may take, so depth and not size is what gets refused; 300 levels are just past
  // the limit of 256.
  struct Case {
    std::string frame;
    std::string error_part;
  } cases[] = {
      {"not json", "request is not valid JSON"},
      {"[1,2]", "request is not a JSON object"},
      {R"({"id":2,"type":"req","method":5})", "\"method\" must be a string"},
      {R"({"id":3,"type":"req","method":{"a":1}})", "\"method\" must be a string"},
      {R"({"id":4,"type":7,"method":"x"})", "\"type\" must be a string"},
      {R"({"id":5,"type":"req"})", "\"method\" must name a command"},
      {R"({"id":6,"type":"req","method":"settings_get","params":)" + deep(90000) + "}",
       "JSON nesting deeper than 256 levels"},
      {R"({"id":7,"type":"req","method":"x","params":)" + deep(300) + "}", "nesting deeper"},
  };
  for (const auto& k : cases) {
    auto answer = ws_call(**ws, k.frame);
    ASSERT_TRUE(answer.is_object()) << k.frame.substr(0, 80);
    EXPECT_EQ(answer["ok"], false) << k.frame.substr(0, 80);
    EXPECT_NE(answer.value("error", "").find(k.error_part), std::string::npos)
        << k.frame.substr(0, 80) << " -> " << answer;
  }
  // The same connection still works.
  auto ok = ws_call(**ws, R"({"id":8,"type":"req","method":"plugin:app|shell_version"})");
  EXPECT_EQ(ok["ok"], true) << ok;
  EXPECT_EQ(ok["id"], 8);

  // Over the largest frame (64 MiB, room for a 40 MiB attachment in Base64) in one message: that
  // connection ends, the process does not.
  auto huge = ws_call(**ws, std::string(platform::detail::kPageFrameAttachment + 1024 * 1024, ' '));
  // ws_call gives null when the write or the read fails, so it does not matter whether the
  // connection ends during sending or afterwards.
  EXPECT_TRUE(huge.is_null());
  EXPECT_FALSE(app->child.try_wait()) << "the process is alive";
  // The old connection is gone, so a new one is needed to show that the server still accepts and
  // answers.
  auto again = ws_open(port(), "/__vorrel/ws", cookie(), origin());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(ws_call(**again, R"({"id":9,"type":"req","method":"plugin:app|shell_version"})")["ok"],
            true);
}

// A frame over its command's limit is refused by its start, with its id, before it is parsed;
// a command that carries files takes a larger frame; the connection goes on.
TEST_F(HeadlessGateTest, FramesOverTheirCommandsLimitAreRefusedAndTheConnectionGoesOn) {
  start();
  auto ws = ws_open(port(), "/__vorrel/ws", cookie(), origin());
  ASSERT_TRUE(ws) << ws.error();
  // 2 MiB is twice what settings_get may take, yet little enough for a command that carries file
  // content. Sending the same filler to both shows that the limit depends on the command.
  const std::string two_mib(2 * 1024 * 1024, 'a');
  auto refused = ws_call(
      **ws, R"({"id":11,"type":"req","method":"settings_get","params":{"x":")" + two_mib + "\"}}");
  // The id comes back even though the frame was refused, so the page can still settle the call
  // that sent it.
  EXPECT_EQ(refused["id"], 11) << refused;
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "request too large: settings_get takes at most 1048576 bytes");
  // 102400 spaces name no command, so the limit for unnamed requests, 65536 bytes, applies, and
  // with no id to read the answer's id is null.
  auto unnamed = ws_call(**ws, std::string(100 * 1024, ' '));
  EXPECT_EQ(unnamed["id"], nullptr) << unnamed;
  EXPECT_EQ(unnamed["error"], "request too large: request takes at most 65536 bytes");
  // A bulk command's frame reaches the command, which answers it itself.
  const std::string bulk_frame =
      R"({"id":12,"type":"req","method":"fs_write_absolute","params":{"path":"/nowhere/x",)"
      R"("content":")" +
      two_mib + "\"}}";
  auto bulk = ws_call(**ws, bulk_frame);
  EXPECT_EQ(bulk["id"], 12) << bulk.dump().substr(0, 200);
  // Whether the write succeeds is left open; what counts is that the answer is not the size
  // refusal.
  EXPECT_EQ(bulk.value("error", "").find("request too large"), std::string::npos) << bulk;
  EXPECT_EQ(ws_call(**ws, R"({"id":13,"type":"req","method":"plugin:app|shell_version"})")["ok"],
            true);
}

TEST(PageFrameHead, TheIdAndCommandAreReadFromTheStartOnly) {
  // The heads are cut off in the middle of the JSON, as the start of a long frame would be. A
  // "method" inside params is not the command's name. The number in {"id":12345 might go on beyond
  // the cut, so it counts as unknown and gives null. Without a readable method the name is empty
  // and the limit is 64 KiB.
  struct Case {
    std::string head;
    // Held as JSON because an id may be a number or a string, and null stands for one that could
    // not be read; the comparison covers type and value.
    Json id;
    std::string method;
    std::size_t limit;
  } cases[] = {
      {R"({"id":7,"type":"req","method":"settings_get","params":{"a")", 7, "settings_get",
       1024 * 1024},
      {R"({ "id" : "w-3" , "type":"req", "method" : "fs_write_file","params")", "w-3",
       "fs_write_file", 16 * 1024 * 1024},
      {R"({"id":8,"type":"req","method":"apply_file_patch","params")", 8, "apply_file_patch",
       16 * 1024 * 1024},
      {R"({"id":9,"type":"req","method":"save_temp_attachment","params")", 9,
       "save_temp_attachment", 64 * 1024 * 1024},
      {R"({"id":10,"type":"req","method":"export_bytes_save","params")", 10, "export_bytes_save",
       64 * 1024 * 1024},
      {R"({"id":11,"type":"req","method":"voice_transcribe","params")", 11, "voice_transcribe",
       32 * 1024 * 1024},
      {R"({"id":1,"type":"req","params":{"method":"session_send"})", 1, "", 64 * 1024},
      {R"({"id":1e999x,"method":"a\"b")", nullptr, "", 64 * 1024},
      {R"({"id":12345)", nullptr, "", 64 * 1024},
      {"", nullptr, "", 64 * 1024},
  };
  for (const auto& c : cases) {
    const auto head = platform::detail::page_frame_head(c.head);
    EXPECT_EQ(head.id, c.id) << c.head;
    EXPECT_EQ(head.method, c.method) << c.head;
    EXPECT_EQ(platform::detail::page_frame_limit(head.method), c.limit) << c.head;
  }
}

TEST_F(HeadlessGateTest, ClosedConnectionsGiveTheirDescriptorsBackAtOnce) {
  start();
  const pid_t pid = app->child.pid();
  {  // one of each first, so that lazily opened descriptors are counted in the start
    auto ws = ws_open(port(), "/__vorrel/ws", cookie(), origin());
    ASSERT_TRUE(ws);
    http_request(port(), "GET", "/", {host(), "Cookie: " + cookie()});
  }
  // A running process never gets down to 0 descriptors, so this waits the full 500 ms and returns
  // the last count, which serves as the baseline once the warm-up connections are closed.
  const auto start_count = testing::settled_descriptor_count(pid, 0, 500ms);
  for (int i = 0; i < 100; ++i) {
    auto ws = ws_open(port(), "/__vorrel/ws", cookie(), origin());
    ASSERT_TRUE(ws) << ws.error();
    // A full round trip makes sure the server has the connection open and in use before it is
    // dropped.
    ws_call(**ws, R"({"id":1,"type":"req","method":"plugin:app|shell_version"})");
    beast::error_code ec;
    (*ws)->ws.next_layer().close(ec);  // gone without a closing handshake
  }
  // A server that kept its side of closed sockets would sit about 100 descriptors above the
  // baseline. The wait returns as soon as the count is back, and 3 s is the most it takes.
  EXPECT_LE(testing::settled_descriptor_count(pid, start_count, 3s), start_count)
      << "no event was delivered meanwhile, yet every closed WebSocket is gone";
}

TEST_F(HeadlessGateTest, AtTheDescriptorLimitTheIdleProcessDoesNotSpin) {
  if (!std::filesystem::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
  // prlimit sets the soft and the hard limit to 128 and then runs the application in its own
  // place, so the child's pid is that of the application.
  start({}, {"/usr/bin/prlimit", "--nofile=128:128", "--"});
  const pid_t pid = app->child.pid();
  std::vector<int> held;
  // 200 connections are more than 128 descriptors can hold. The kernel completes connections up to
  // the backlog without the server accepting them, so the rest stay pending and keep the listening
  // socket readable, the state in which a naive accept loop would spin.
  for (int i = 0; i < 200; ++i) {
    int fd = testing::connect_loopback(port());
    if (fd < 0) break;
    held.push_back(fd);
  }
  // Lets the work of accepting the burst die down, so that the measured second covers idling
  // alone.
  std::this_thread::sleep_for(500ms);
  const long before = testing::cpu_ticks(pid);
  std::this_thread::sleep_for(1s);
  const long used = testing::cpu_ticks(pid) - before;
  const long hz = ::sysconf(_SC_CLK_TCK);
  // With the usual 100 ticks per second the bound is 30 ticks, or 30 % of one CPU; a spinning
  // thread would use close to 100.
  EXPECT_LT(used, hz * 3 / 10) << "CPU ticks over one idle second at the limit";
  for (int fd : held) ::close(fd);
  // Once descriptors are free again the server accepts as before.
  std::string page;
  (void)vorrel::testing::eventually([&] {
    // Retried because the server needs a moment to notice the closed connections and free their
    // descriptors.
    page = http_request(port(), "GET", "/", {host(), "Cookie: " + cookie()});
    return status_of(page) == 200;
  });
  EXPECT_EQ(status_of(page), 200);
}

}  // namespace
}  // namespace vorrel::headless_gate_test

namespace vorrel::headless_gate_test {
namespace {

// The value a Set-Cookie header of `answer` gives `name`, empty when none does.
std::string set_cookie(const std::string& answer, const std::string& name) {
  // The "=" ends the name, so vorrel_resume_80 does not match a cookie called vorrel_resume_8080.
  // The value runs up to the first semicolon, where the attributes begin.
  const std::string key = "\r\nSet-Cookie: " + name + "=";
  const auto at = answer.find(key);
  if (at == std::string::npos) return {};
  const auto from = at + key.size();
  return answer.substr(from, answer.find(';', from) - from);
}

// A restarted host serves on the port of the last launch; the pages of that launch come back in
// with their reconnect credential (an HttpOnly cookie named after the port), and nothing else
// from the last launch opens anything. The data root keeps only the credentials' digests.
TEST_F(HeadlessGateTest, ARestartedHostTakesTheLastPortAndLetsItsPagesBackIn) {
  start();
  const int first_port = port();
  const std::string old_token = app->served.token;
  // Browsers share cookies between all ports of a host, so the port in the name keeps hosts on
  // different ports from overwriting each other's credential.
  const std::string resume_name = fmt::format("vorrel_resume_{}", first_port);
  auto link = http_request(port(), "GET", "/?token=" + old_token, {host()});
  const auto credential = set_cookie(link, resume_name);
  ASSERT_EQ(credential.size(), 64u) << link;
  EXPECT_NE(link.find(resume_name + "=" + credential + "; Path=/; HttpOnly; SameSite=Strict"),
            std::string::npos)
      << link;
  ::kill(app->child.pid(), SIGTERM);
  // The first process has to be gone before the next start(), or its port would still be taken and
  // the check for the same port would fail.
  vorrel::testing::end_within(app->child);

  start();
  ASSERT_EQ(port(), first_port) << "the last port was free";
  EXPECT_NE(app->served.token, old_token) << "each launch has its own link";
  // What a page left open from the last launch would send: the token that no longer counts and the
  // credential that does.
  const std::string old_cookies =
      "vorrel_token=" + old_token + "; " + resume_name + "=" + credential;
  auto page = http_request(port(), "GET", "/", {host(), "Cookie: " + old_cookies});
  ASSERT_EQ(status_of(page), 200) << page.substr(0, 300);
  EXPECT_EQ(set_cookie(page, "vorrel_token"), app->served.token) << "the page moves to this launch";
  const auto renewed = set_cookie(page, resume_name);
  EXPECT_EQ(renewed.size(), 64u);
  EXPECT_NE(renewed, credential);
  // The old credential is used again after the page load has already handed out a new one, as
  // happens when a page reconnects while its cookies are being replaced.
  auto ws = ws_open(port(), "/__vorrel/ws", old_cookies, origin());
  ASSERT_TRUE(ws) << ws.error();
  EXPECT_EQ(ws_call(**ws, R"({"id":1,"type":"req","method":"plugin:app|shell_version"})")["ok"],
            true);
  auto resume = http_request(port(), "GET", "/__vorrel/resume", {host(), "Cookie: " + old_cookies});
  EXPECT_EQ(status_of(resume), 204);
  // Coming back with the same old credential yields the same successor rather than another new
  // one, so parallel requests from one page agree on the cookie they end up with.
  EXPECT_EQ(set_cookie(resume, resume_name), renewed);

  // The new launch's link works as before.
  EXPECT_EQ(status_of(http_request(port(), "GET", "/?token=" + app->served.token, {host()})), 303);
  const std::string wrong(64, '0');
  struct Case {
    std::string cookie;
  } refused[] = {
      {"vorrel_token=" + old_token},
      {resume_name + "=" + wrong},
      {resume_name + "=" + credential.substr(0, 63)},
      {fmt::format("vorrel_resume_{}={}", first_port + 1, credential)},
  };
  for (const auto& k : refused) {
    EXPECT_EQ(status_of(http_request(port(), "GET", "/", {host(), "Cookie: " + k.cookie})), 401)
        << k.cookie;
    EXPECT_FALSE(ws_open(port(), "/__vorrel/ws", k.cookie, origin())) << k.cookie;
  }
  // A valid credential does not get round the Origin check.
  EXPECT_FALSE(ws_open(port(), "/__vorrel/ws", old_cookies, "http://evil.example"));

  const auto record = root() / "headless-page.json";
  struct stat st {};
  ASSERT_EQ(::stat(record.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(record);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find(credential), std::string::npos) << "only digests are kept";
  EXPECT_EQ(text.find(renewed), std::string::npos);
  EXPECT_EQ(text.find(old_token), std::string::npos);
}

// Another program on the last port: the host serves on a free one and says so nowhere but the
// link it prints.
TEST_F(HeadlessGateTest, WhenTheLastPortIsTakenTheHostServesOnAnother) {
  start();
  const int first_port = port();
  ::kill(app->child.pid(), SIGTERM);
  vorrel::testing::end_within(app->child);
  asio::io_context io;
  // reuse_address is needed because connections of the ended host may linger in TIME_WAIT on this
  // port and would make a plain bind fail.
  const auto squatting = vorrel::testing::loopback_listener(
      {.backlog = SOMAXCONN, .port = first_port, .reuse_address = true});
  ASSERT_GE(squatting.fd, 0) << "the last port could not be taken";
  // The acceptor takes over the descriptor and keeps the port occupied until the test ends, so it
  // has to outlive the second start().
  asio::ip::tcp::acceptor squatter(io, asio::ip::tcp::v4(), squatting.fd);
  start();
  EXPECT_NE(port(), first_port);
  EXPECT_EQ(status_of(http_request(port(), "GET", "/?token=" + app->served.token, {host()})), 303);
}

// The page has no save dialog: the support bundle it asks for comes back as a one-time address
// of the page server, served once behind the launch's secret.
TEST_F(HeadlessGateTest, ASupportBundleReachesThePageOnceBehindTheSecret) {
  start();
  auto ws = ws_open(port(), "/__vorrel/ws", cookie(), origin());
  ASSERT_TRUE(ws) << ws.error();
  auto answer = ws_call(
      **ws,
      R"({"id":1,"type":"req","method":"export_support_bundle","params":{"doctorJson":"{}"}})");
  ASSERT_EQ(answer["ok"], true) << answer;
  const auto& result = answer["result"];
  // No file was written to a place of the user's choosing, so there is no path to report; the
  // download entry takes its place.
  EXPECT_TRUE(result["path"].is_null()) << result;
  const std::string url = result["download"]["url"].get<std::string>();
  const std::string name = result["download"]["name"].get<std::string>();
  ASSERT_TRUE(url.starts_with("/__vorrel/download/")) << url;
  EXPECT_TRUE(name.starts_with("vorrel-app-support-") && name.ends_with(".zip")) << name;

  // The refused request comes first on purpose: the 200 that follows shows that an attempt without
  // the secret does not use up the address.
  EXPECT_EQ(status_of(http_request(port(), "GET", url, {host()})), 401) << "no secret, no file";
  auto got = http_request(port(), "GET", url, {host(), "Cookie: " + cookie()});
  ASSERT_EQ(status_of(got), 200) << got.substr(0, 200);
  EXPECT_NE(got.find("Content-Disposition: attachment; filename=\"" + name + "\""),
            std::string::npos);
  const auto body = got.substr(got.find("\r\n\r\n") + 4);
  // Zip data starts with "PK", and entry names are stored uncompressed, so doctor.json can be
  // found in the raw bytes without unpacking.
  EXPECT_EQ(body.substr(0, 2), "PK");
  EXPECT_NE(body.find("doctor.json"), std::string::npos);
  // The sizes agree only when the body arrives whole and without chunk framing.
  EXPECT_EQ(body.size(), result["sizeBytes"].get<std::size_t>());

  EXPECT_EQ(status_of(http_request(port(), "GET", url, {host(), "Cookie: " + cookie()})), 404)
      << "a handle is good once";
  // A handle of plausible length that was never issued gets the same 404 as one already used.
  EXPECT_EQ(status_of(http_request(port(), "GET", "/__vorrel/download/" + std::string(64, 'a'),
                                   {host(), "Cookie: " + cookie()})),
            404);
}

}  // namespace
}  // namespace vorrel::headless_gate_test
