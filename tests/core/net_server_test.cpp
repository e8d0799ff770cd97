// The loopback server skeleton in process: the handler's response reaches the client, an
// upgrade opens a WebSocket whose messages reach the handler and whose end is reported with the
// descriptor already closed, and an idle HTTP connection is held no longer than its time-out.
// A deferred answer streams piece by piece as it is produced, a reader that does not read is
// dropped, and a body over the limit is answered instead of cut off. A request that cannot be
// read is answered with its reason before the close, and one in absolute form is routed by its
// path with its authority as the host.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "core/net/server.hpp"
#include "support/eventually.hpp"
#include "support/net_server_fixture.hpp"
#include "support/socket_read.hpp"

namespace vorrel::core::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

// Counts the entries of /proc/self/fd, so it works on Linux. The directory's own descriptor is
// open during the walk and is counted too; as it adds one to every reading, two readings can still
// be compared.
std::size_t own_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

using NetServerTest = vorrel::testing::NetServerFixture;

// Both requests go over one stream, so a server that closed after the first answer would make the
// second write or read throw and fail the test.
TEST_F(NetServerTest, TheHandlerAnswersEachRequestOnAKeptAliveConnection) {
  listen([](const HttpRequest& req) -> Outcome {
    return HttpResponse{
        req.path() == "/a" ? 200 : 404,
        {{"X-Query", std::string(req.query())}, {"X-Host", std::string(req.header("host"))}},
        "path=" + std::string(req.path())};
  });
  asio::io_context client;
  beast::tcp_stream stream(client);
  stream.connect(endpoint());
  // For "/a?x=1" the handler sees the path "/a" and the query "x=1" and answers 200; "/b" has an
  // empty query and gets 404.
  for (const char* target : {"/a?x=1", "/b"}) {
    http::request<http::string_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "here");
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    const bool a = std::string_view(target) == "/a?x=1";
    EXPECT_EQ(res.result_int(), a ? 200 : 404);
    EXPECT_EQ(res["X-Query"], a ? "x=1" : "");
    EXPECT_EQ(res["X-Host"], "here");
    EXPECT_EQ(res.body(), a ? "path=/a" : "path=/b");
  }
}

TEST_F(NetServerTest, AnUpgradeOpensAWebSocketAndItsEndIsReportedWithTheDescriptorClosed) {
  // The handlers below hold these by reference and count up while the test thread reads them,
  // hence the atomics.
  std::atomic<int> opened{0}, closed{0};
  listen([&](const HttpRequest& req) -> Outcome {
    // A plain request gets 400 here, so the handshake below succeeds only if the server has marked
    // the request as an upgrade.
    if (!req.websocket_upgrade) return HttpResponse{400, {}, "no"};
    WsHandlers h;
    h.on_open = [&](const std::shared_ptr<WsConnection>&) { ++opened; };
    h.on_message = [](const std::shared_ptr<WsConnection>& c, std::string text) {
      c->send("echo:" + text);
    };
    h.on_close = [&](const std::shared_ptr<WsConnection>&) { ++closed; };
    return Upgrade{std::move(h)};
  });
  // Read once the server listens, so that its own listening socket is part of the baseline and
  // does not look like a leak.
  const auto before = own_descriptors();
  // Twenty rounds make a descriptor lost per connection show up as a difference of about twenty.
  // The client's context and socket are local to a round, so they add nothing to the final count.
  for (int i = 0; i < 20; ++i) {
    asio::io_context client;
    websocket::stream<asio::ip::tcp::socket> ws(client);
    ws.next_layer().connect(endpoint());
    ws.handshake("127.0.0.1", "/ws");
    ws.write(asio::buffer(std::string("hi")));
    beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), "echo:hi");
    beast::error_code ec;
    // Closes the TCP socket with no WebSocket close handshake: on_close has to be reported for a
    // peer that simply goes away, too.
    ws.next_layer().close(ec);
  }
  (void)vorrel::testing::eventually([&] { return closed >= 20 && own_descriptors() <= before; });
  // The wait above drops its result on purpose; these checks then tell which of the three
  // conditions was not met.
  EXPECT_EQ(opened.load(), 20);
  EXPECT_EQ(closed.load(), 20);
  EXPECT_LE(own_descriptors(), before) << "the server side of every closed socket is gone";
}

// A message is judged by its first bytes: one over its kind's limit is dropped as it arrives and
// refused by its start, and the same connection goes on with the next message.
TEST_F(NetServerTest, AWebSocketMessageOverItsKindsLimitIsRefusedAndTheConnectionGoesOn) {
  listen([&](const HttpRequest&) -> Outcome {
    WsHandlers h;
    h.on_message = [](const std::shared_ptr<WsConnection>& c, std::string text) {
      c->send("got:" + std::to_string(text.size()));
    };
    // Picks the limit from the start of the message: "big:" allows 1 << 20 = 1048576 bytes,
    // anything else 1000.
    h.message_limit = [](std::string_view head) -> std::size_t {
      return head.starts_with("big:") ? 1 << 20 : 1000;
    };
    // Gets the start of the refused message, not the whole of it, and answers with its first four
    // characters, the length of that start and the limit that was passed.
    h.on_too_large = [](const std::shared_ptr<WsConnection>& c, std::string head,
                        std::size_t limit) {
      c->send("refused:" + head.substr(0, 4) + ":" + std::to_string(head.size()) + ":" +
              std::to_string(limit));
    };
    return Upgrade{std::move(h)};
  });
  asio::io_context client;
  websocket::stream<asio::ip::tcp::socket> ws(client);
  ws.next_layer().connect(endpoint());
  ws.handshake("127.0.0.1", "/ws");
  // 1000 bytes are still accepted and 1001 are not. The start handed over is the whole message
  // when that is short (1001) and 4096 bytes for the long ones. "big:" plus 200000 bytes is
  // 200004, under its limit; with 2 << 20 bytes it is over. The double colon in "refused:big::" is
  // the one of the prefix followed by the separator.
  struct Case {
    std::string message;
    std::string answer;
  } cases[] = {
      {std::string(1000, 's'), "got:1000"},
      {std::string(1001, 's'), "refused:ssss:1001:1000"},
      {"big:" + std::string(200000, 'b'), "got:200004"},
      {std::string(300000, 'x'), "refused:xxxx:4096:1000"},
      {"big:" + std::string(2 << 20, 'b'), "refused:big::4096:1048576"},
      {"", "got:0"},
  };
  // The order matters: accepted messages follow refused ones on the same socket, so bytes left
  // over from a refused message would spoil the next answer.
  for (const auto& c : cases) {
    // Returns once the whole message is handed to the system, so for a message larger than the
    // socket buffers the server has to keep reading what it refuses, or this blocks.
    ws.write(asio::buffer(c.message));
    beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_EQ(beast::buffers_to_string(buffer.data()), c.answer) << c.message.size();
  }
}

TEST_F(NetServerTest, AnIdleConnectionIsClosedAfterItsTimeOut) {
  ServerOptions options;
  options.idle = 1s;
  listen([](const HttpRequest&) -> Outcome { return HttpResponse{}; }, options);
  asio::io_context client;
  asio::ip::tcp::socket socket(client);
  socket.connect(endpoint());
  char c;
  beast::error_code ec;
  const auto start = std::chrono::steady_clock::now();
  // The client sends nothing, so this blocking read returns when the server ends the connection.
  // The end of file expected below means an orderly close; a reset would give another error.
  socket.read_some(asio::buffer(&c, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

using vorrel::testing::read_until_seen;

// Turns the callback of an asynchronous write into a blocking call that returns its result. The
// callback refers to a promise on this stack, so the function must not return before it has run.
// If the callback is not called, this waits for ever, and a second call would make set_value
// throw. Called on the thread that runs the callback, it would wait for itself, so the producers
// here have threads of their own.
bool write_and_wait(Responder& out, std::string piece) {
  std::promise<bool> written;
  auto left = written.get_future();
  out.write(std::move(piece), [&written](bool ok) { written.set_value(ok); });
  return left.get();
}

TEST_F(NetServerTest, ADeferredStreamReachesTheClientPieceByPieceAndTheConnectionGoesOn) {
  std::promise<void> first_seen;
  // A shared future, because the lambda that starts the producer copies it into the thread.
  auto seen = first_seen.get_future().share();
  std::thread producer;
  std::atomic<bool> second_written{false};
  listen([&](const HttpRequest& req) -> Outcome {
    if (req.path() == "/plain") return HttpResponse{200, {}, "after"};
    // Returns as soon as the thread is started; the thread's copy of `out` keeps the responder
    // alive until the stream is ended.
    return Deferred{[&](std::shared_ptr<Responder> out) {
      producer = std::thread([out, seen, &second_written] {
        out->begin(200, {{"Content-Type", "text/event-stream"}});
        EXPECT_TRUE(write_and_wait(*out, "one\n\n"));
        // The second piece does not exist until the client has read the first.
        EXPECT_EQ(seen.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(write_and_wait(*out, "two\n\n"));
        second_written = true;
        out->end();
      });
    }};
  });
  asio::io_context client;
  asio::ip::tcp::socket socket(client);
  socket.connect(endpoint());
  asio::write(socket, asio::buffer(std::string("GET /s HTTP/1.1\r\nHost: x\r\n\r\n")));
  std::string bytes;
  // "one" and two line feeds are 5 bytes, so the chunk is the size 5, the data and a closing CRLF.
  // Seeing all of it proves that the piece was sent without waiting for the next.
  ASSERT_TRUE(read_until_seen(socket, bytes, "5\r\none\n\n\r\n"));
  EXPECT_NE(bytes.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_NE(bytes.find("Content-Type: text/event-stream"), std::string::npos);
  // Not a matter of timing: the producer is still waiting for first_seen, so the second piece
  // cannot have been written yet.
  EXPECT_EQ(bytes.find("two"), std::string::npos);
  EXPECT_FALSE(second_written.load());
  first_seen.set_value();
  // The zero-sized chunk after the second piece comes from end() and tells the client that the
  // body is complete. Without it the connection could not be used for another request.
  ASSERT_TRUE(read_until_seen(socket, bytes, "5\r\ntwo\n\n\r\n0\r\n\r\n"));
  producer.join();

  // Emptied so that the next search sees nothing but the second answer, which comes over the same
  // socket.
  bytes.clear();
  asio::write(socket, asio::buffer(std::string("GET /plain HTTP/1.1\r\nHost: x\r\n\r\n")));
  EXPECT_TRUE(read_until_seen(socket, bytes, "\r\n\r\nafter")) << "kept alive after the stream";
}

TEST_F(NetServerTest, AReaderThatStopsReadingIsDroppedAndTheProducerLearnsIt) {
  ServerOptions options;
  // With a short time-out, a write that the client does not take is given up soon, well within the
  // 20 seconds allowed below.
  options.idle = 1s;
  std::promise<std::pair<int, bool>> outcome;  // pieces written, closed() at the end
  std::thread producer;
  listen(
      [&](const HttpRequest&) -> Outcome {
        return Deferred{[&](std::shared_ptr<Responder> out) {
          producer = std::thread([out, &outcome] {
            out->begin(200, {});
            int written = 0;
            // 400 pieces of 256 KiB are 100 MiB, far more than socket buffers are expected to
            // hold, so the loop can reach 400 only if the pieces are stored somewhere instead of
            // waiting for the reader.
            const std::string piece(256 * 1024, 'x');
            while (written < 400 && write_and_wait(*out, piece)) ++written;
            // Set once, after the loop, whether it ended by a failed write or by reaching 400; the
            // two values tell the cases apart.
            outcome.set_value({written, out->closed()});
          });
        }};
      },
      options);
  asio::io_context client;
  asio::ip::tcp::socket socket(client);
  socket.connect(endpoint());
  // Whatever the test's end, the producer is let go before the things it uses: the reader's end
  // closed makes its writes fail, and it is joined (a thread left running would end the binary).
  struct Joined {
    // Declared after the socket and the thread, and so destroyed before them, also when an ASSERT
    // returns early.
    asio::ip::tcp::socket& socket;
    std::thread& producer;
    ~Joined() {
      boost::system::error_code ignored;
      // Must come before the join: the producer may be blocked in a write that ends only when the
      // connection does.
      socket.close(ignored);
      if (producer.joinable()) producer.join();
    }
  } joined{socket, producer};
  asio::write(socket, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
  auto result = outcome.get_future();
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  const auto [written, closed] = result.get();
  EXPECT_LT(written, 400) << "writes wait for the reader instead of piling up";
  EXPECT_TRUE(closed);
}

TEST_F(NetServerTest, AResponderDroppedWithoutAnAnswerAnswers500AndOneDroppedMidStreamCutsIt) {
  listen([](const HttpRequest& req) -> Outcome {
    const bool mid_stream = req.path() == "/cut";
    // The flag is copied, since the request and the handler's locals are not to be relied on once
    // the handler has returned.
    return Deferred{[mid_stream](std::shared_ptr<Responder> out) {
      if (!mid_stream) return;  // `out` goes with this call
      // The thread takes over the responder and lets go of it without calling end(); that is the
      // drop in the middle of a stream. No local of the test is captured, so it may run detached.
      std::thread([out] {
        out->begin(200, {});
        write_and_wait(*out, "part");
      }).detach();
    }};
  });
  asio::io_context client;
  for (const char* path : {"/lost", "/cut"}) {
    asio::ip::tcp::socket socket(client);
    socket.connect(endpoint());
    // "Connection: close" makes the end of the connection the end of the answer, which the read
    // below waits for.
    asio::write(socket, asio::buffer("GET " + std::string(path) +
                                     " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::string bytes;
    EXPECT_FALSE(read_until_seen(socket, bytes, "never")) << "the connection ends";
    if (std::string_view(path) == "/lost") {
      EXPECT_TRUE(bytes.starts_with("HTTP/1.1 500")) << bytes;
    } else {
      // "part" is a chunk of 4 bytes and has arrived whole, so the cut comes after data already
      // written and does not discard it.
      EXPECT_NE(bytes.find("4\r\npart\r\n"), std::string::npos) << bytes;
      EXPECT_EQ(bytes.find("0\r\n\r\n"), std::string::npos) << "no last chunk: the stream is cut";
    }
  }
}

// A status of 0 means that the transfer failed and no answer was accepted; `body` may then still
// hold what had arrived.
struct Posted {
  long status = 0;
  std::string body;
  double seconds = 0;
};

// libcurl's write callback, which may run several times for one answer and so appends. Returning
// anything but size * n would make curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// Posts `body` and waits for the answer. `expect` steers whether curl asks before sending: null
// leaves it to curl, "Expect:" with no value removes the header so that the body goes out at once,
// and "Expect: 100-continue" makes it ask.
Posted post(std::uint16_t port, const std::string& body, const char* expect,
            const char* path = "/upload", const char* extra = nullptr) {
  Posted out;
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (expect) headers = curl_slist_append(headers, expect);
  if (extra) headers = curl_slist_append(headers, extra);
  const auto url = "http://127.0.0.1:" + std::to_string(port) + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps a proxy set in the environment out of the way of the loopback request.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // curl keeps this pointer and does not copy the data, so `body` has to live until the transfer
  // is over. The size is set separately, so the data is not measured as a C string.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Longer than the 5 seconds the caller allows: if the server neither answered nor said to
  // continue, curl would hold the body back for 10 seconds and the time check would fail. With
  // curl's default of one second that would go unnoticed.
  curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, 10'000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  const auto start = std::chrono::steady_clock::now();
  if (curl_easy_perform(curl) == CURLE_OK)
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Freed after the transfer, as curl uses the list itself and not a copy.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return out;
}

TEST_F(NetServerTest, ABodyOverTheLimitIsAnsweredByTheSkeletonOrByTheHandlerThatAsks) {
  constexpr std::size_t kLimit = 1000;
  // The limit is inclusive: 1000 bytes are read and 1001 refused. Where the handler answers, it
  // still sees the header fields, but a body of size 0. The 40 << 20 case sends about 42 MB
  // unasked, so the answer has to reach a client that is still busy sending.
  const struct {
    bool handler_answers;
    std::size_t size;
    const char* expect;  // nothing: curl's own choice (it asks first for large bodies)
    long status;
    std::string body;
  } cases[] = {
      {false, kLimit, nullptr, 200, "read 1000"},
      {false, kLimit + 1, nullptr, 413, "request body too large"},
      {false, 3 << 20, nullptr, 413, "request body too large"},
      {true, kLimit + 1, nullptr, 413, "handler: application/json, body 0"},
      {true, 3 << 20, nullptr, 413, "handler: application/json, body 0"},
      {true, 3 << 20, "Expect:", 413, "handler: application/json, body 0"},
      {true, 40 << 20, "Expect:", 413, "handler: application/json, body 0"},
      {true, kLimit, "Expect: 100-continue", 200, "read 1000"},
  };
  for (const auto& c : cases) {
    ServerOptions options;
    options.max_body = kLimit;
    options.handler_answers_too_large = c.handler_answers;
    listen(
        [](const HttpRequest& req) -> Outcome {
          if (req.body_too_large)
            return HttpResponse{413,
                                {},
                                "handler: " + std::string(req.header("content-type")) + ", body " +
                                    std::to_string(req.body.size())};
          return HttpResponse{200, {}, "read " + std::to_string(req.body.size())};
        },
        options);
    // Each case listens again with its own options, so the port is read anew instead of being kept
    // from the case before.
    auto r = post(server_->port(), std::string(c.size, 'x'), c.expect);
    EXPECT_EQ(r.status, c.status) << c.size << " " << (c.expect ? c.expect : "-");
    EXPECT_EQ(r.body, c.body) << c.size;
    EXPECT_LT(r.seconds, 5.0) << "a client that asks first is answered at once";
  }
}

// The head decides before the body is read: a screen's answer goes out with the body unread and
// the handler never called, and each kind of request has its own body limit.
TEST_F(NetServerTest, TheHeadIsScreenedAndLimitedBeforeTheBodyIsRead) {
  std::atomic<int> handled{0};
  ServerOptions options;
  options.max_body = 4 << 20;
  options.handler_answers_too_large = true;
  // Deliberately returns 8 MiB for other paths, twice the server's max_body, to show that the
  // smaller of the two holds.
  options.body_limit = [](const HttpRequest& head) -> std::size_t {
    return head.path() == "/small" ? 10 : 8 << 20;
  };
  // An empty optional lets the request go on; a response is sent as the final answer. The body
  // size in the text shows that nothing of the body had been read by then.
  options.screen = [](const HttpRequest& head) -> std::optional<HttpResponse> {
    if (head.header("x-pass") == "yes") return std::nullopt;
    return HttpResponse{401, {}, "screened, body " + std::to_string(head.body.size())};
  };
  listen(
      [&](const HttpRequest& req) -> Outcome {
        ++handled;
        return HttpResponse{
            req.body_too_large ? 413 : 200, {}, "body " + std::to_string(req.body.size())};
      },
      options);
  // 3 << 20 is 3145728 bytes and passes. 5 << 20 is under the 8 MiB of body_limit but over the 4
  // MiB of max_body, so it gets 413. The refused sizes still count one handler call, because
  // handler_answers_too_large is set; the screened ones count none.
  const struct {
    const char* path;
    std::size_t size;
    const char* header;
    long status;
    std::string body;
    int handled;
  } cases[] = {
      {"/upload", 3 << 20, nullptr, 401, "screened, body 0", 0},
      {"/upload", 10, "x-pass: no", 401, "screened, body 0", 0},
      {"/upload", 3 << 20, "x-pass: yes", 200, "body 3145728", 1},
      {"/small", 10, "x-pass: yes", 200, "body 10", 1},
      {"/small", 11, "x-pass: yes", 413, "body 0", 1},
      {"/upload", 5 << 20, "x-pass: yes", 413, "body 0", 1},  // never above the server's limit
  };
  for (const auto& c : cases) {
    handled = 0;
    // "Expect:" makes curl send the body without asking, so a screen's answer must get through
    // while the body is on its way.
    auto r = post(server_->port(), std::string(c.size, 'x'), "Expect:", c.path, c.header);
    EXPECT_EQ(r.status, c.status) << c.path << " " << c.size;
    EXPECT_EQ(r.body, c.body) << c.path << " " << c.size;
    EXPECT_EQ(handled.load(), c.handled) << c.path << " " << c.size;
  }
}

// Sends `raw` as it stands and reads what comes back until the server closes (at the latest
// when its idle time is up).
std::string exchange_raw(std::uint16_t port, const std::string& raw) {
  asio::io_context client;
  asio::ip::tcp::socket socket(client);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  beast::error_code ec;
  // The error is dropped on purpose: the server may answer and close before it has taken all of
  // `raw`, as with a very large head, and the answer can still be there to read.
  asio::write(socket, asio::buffer(raw), ec);
  // The text searched for below has control bytes that no expected answer contains, so the reading
  // goes on to the close.
  std::string bytes;
  (void)read_until_seen(socket, bytes, "\x01never\x01");
  return bytes;
}

// The status line of an answer, or "" when the connection closed without one.
std::string status_line(const std::string& answer) {
  // Without a carriage return, find gives npos and the whole text is returned; an empty answer
  // stays empty.
  return answer.substr(0, answer.find('\r'));
}

TEST_F(NetServerTest, ARequestThatCannotBeReadIsAnsweredWithItsReasonAndClosed) {
  ServerOptions options;
  options.max_body = 1000;
  options.idle = 5s;  // a connection left open instead of answered ends the wait soon
  std::atomic<int> handled{0};
  listen(
      [&](const HttpRequest&) -> Outcome {
        ++handled;
        return HttpResponse{200, {}, "ok"};
      },
      options);
  const std::string host = "Host: 127.0.0.1\r\n";
  // Two different lengths, or a length beside chunks, leave the end of the body ambiguous, so both
  // are refused even though the bytes could be read one way. The chunked body has no length in its
  // head: its chunk of hex 800 = 2048 bytes is what passes the limit of 1000.
  const struct {
    const char* what;
    std::string raw;
    const char* status;
  } cases[] = {
      {"bad chunk size",
       "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"two different lengths",
       "POST / HTTP/1.1\r\n" + host + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nabcde",
       "HTTP/1.1 400 Bad Request"},
      {"length and chunks",
       "POST / HTTP/1.1\r\n" + host +
           "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"no request line", "HELLO THERE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"a 200 KB head",
       "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(200 * 1024, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a chunked body over the limit",
       "POST / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n" + "800\r\n" +
           std::string(0x800, 'b') + "\r\n0\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"an absolute target of another scheme", "GET ftp://127.0.0.1/a HTTP/1.1\r\n" + host + "\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"an absolute target with user info",
       "GET http://me@127.0.0.1/a HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    const auto answer = exchange_raw(server_->port(), c.raw);
    EXPECT_EQ(status_line(answer), c.status) << c.what;
    // The server has to announce the close as well as do it: after a request it could not read, it
    // cannot tell where the next one would start.
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.what << ": " << answer;
  }
  EXPECT_EQ(handled.load(), 0) << "no unreadable request reaches the handler";
}

// A request in absolute form goes where its path says; its authority is the host the handler
// (and so any check on Host) sees, whatever the Host field claims.
TEST_F(NetServerTest, AnAbsoluteFormTargetIsRoutedByItsPathWithItsAuthorityAsTheHost) {
  listen([](const HttpRequest& req) -> Outcome {
    // Echoes the target as the handler gets it, so the expected bodies show that the scheme and
    // the authority have been taken off and the query kept.
    return HttpResponse{req.path() == "/a" ? 200 : 404,
                        {},
                        std::string(req.target) + " host=" + std::string(req.header("host"))};
  });
  const auto port = std::to_string(server_->port());
  // The scheme may be in capitals. The empty host_field sends no Host at all, and the authority
  // stands in for it. An authority without a port gives a host without one, and a target with no
  // path becomes "/", which this handler answers with 404.
  const struct {
    std::string target, host_field, body;
  } cases[] = {
      {"http://127.0.0.1:" + port + "/a?x=1", "127.0.0.1:" + port, "/a?x=1 host=127.0.0.1:" + port},
      {"HTTP://localhost:" + port + "/a", "", "/a host=localhost:" + port},
      {"http://attacker.example/a", "127.0.0.1:" + port, "/a host=attacker.example"},
      {"http://127.0.0.1:" + port, "127.0.0.1:" + port, "/ host=127.0.0.1:" + port},
  };
  for (const auto& c : cases) {
    const auto answer = exchange_raw(
        server_->port(), "GET " + c.target + " HTTP/1.1\r\n" +
                             (c.host_field.empty() ? "" : "Host: " + c.host_field + "\r\n") +
                             "Connection: close\r\n\r\n");
    const bool routed = c.body.starts_with("/a");
    EXPECT_EQ(status_line(answer), routed ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found")
        << c.target;
    // Matches from the blank line to the end, so extra bytes before or after the body fail too.
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + c.body)) << c.target << ": " << answer;
  }
}

TEST(NetSecretTest, SecretsAreLongRandomAndComparedWhole) {
  auto a = random_secret(32), b = random_secret(32);
  // Both results may be empty, so this has to come before they are dereferenced.
  ASSERT_TRUE(a && b);
  // 32 bytes asked for give 64 characters, two for each byte.
  EXPECT_EQ(a->size(), 64u);
  EXPECT_NE(*a, *b);
  // The copy has storage of its own, so the match must come from the characters and not from the
  // address.
  EXPECT_TRUE(equal_secret(*a, std::string(*a)));
  EXPECT_FALSE(equal_secret(*a, *b));
  // The first 63 of the 64 characters are right, so a comparison that stopped at the shorter
  // length would accept them.
  EXPECT_FALSE(equal_secret(*a, a->substr(0, 63)));
  EXPECT_FALSE(equal_secret("", "")) << "an empty secret opens nothing";
}

}  // namespace
}  // namespace vorrel::core::net
