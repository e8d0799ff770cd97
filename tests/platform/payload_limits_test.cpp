// Payloads at the sizes the commands admit, and one byte over, on the page's WebSocket and on
// the control socket: the command itself answers, and a line over a channel's limit is refused
// by name while the channel stays open.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "platform/headless/control_fields.hpp"
#include "platform/headless_app.hpp"
#include "store/store_fixture.hpp"
#include "support/socket_path.hpp"

namespace vorrel::payload_limits_test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Json = nlohmann::json;

constexpr std::size_t kMiB = 1024 * 1024;

// Base64 of `n` zero bytes, padded as the decoder wants it.
std::string zeros_base64(std::size_t n) {
  // Three bytes make four characters. 40 MiB leaves a remainder of 1 and one byte more leaves 2,
  // so both encode to 55924056 characters: only the padding differs, and the frame's length cannot
  // tell the admitted payload from the refused one.
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  for (std::size_t i = 0; i < n / 3; ++i) out += "AAAA";
  if (n % 3 == 1) out += "AA==";
  if (n % 3 == 2) out += "AAA=";
  return out;
}

// The method and params go in unescaped, so params must already be valid JSON. The doubled braces
// are fmt's way to write single ones.
std::string request(int id, const std::string& method, const std::string& params) {
  return fmt::format(R"({{"id":{},"type":"req","method":"{}","params":{}}})", id, method, params);
}

// Each test starts its own app. Both channels open at the first call and are then reused, so an
// answer to a later call also shows that the connection survived the earlier one.
class PayloadLimitsTest : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // The app is told to put its control socket at the same path that control_call connects to.
    app = testing::start_headless(root(), {{"VORREL_CONTROL_SOCKET", socket().string()}});
    ASSERT_TRUE(app) << "no serving line";
  }
  std::filesystem::path socket() const { return testing::socket_path_in(root(), "control.sock"); }

  // The answer to one page frame; null when the connection ended.
  Json page_call(const std::string& frame) {
    // Connecting and the handshake throw on failure; only the write and reads further down turn an
    // error into null. A stream that has ended is not reopened, so later calls give null too.
    if (!ws) {
      ws = std::make_unique<websocket::stream<asio::ip::tcp::socket>>(io);
      ws->next_layer().connect(
          {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(app->served.port)});
      const std::string cookie = "vorrel_token=" + app->served.token;
      const std::string origin = fmt::format("http://127.0.0.1:{}", app->served.port);
      // The decorator stays in the stream after this block ends, so it captures the cookie and
      // origin by value.
      ws->set_option(websocket::stream_base::decorator([=](websocket::request_type& r) {
        r.set(beast::http::field::cookie, cookie);
        r.set(beast::http::field::origin, origin);
      }));
      // This bounds what the test receives, not what it sends; Beast's default is 16 MiB.
      ws->read_message_max(128 * kMiB);
      ws->handshake(fmt::format("127.0.0.1:{}", app->served.port), "/__vorrel/ws");
    }
    beast::error_code ec;
    ws->text(true);
    ws->write(asio::buffer(frame), ec);
    if (ec) return nullptr;
    // Frames of other types, such as events, are passed over. The id is not compared here, so
    // calls go one at a time and the caller checks it.
    for (;;) {
      beast::flat_buffer buffer;
      ws->read(buffer, ec);
      if (ec) return nullptr;
      // Parsing without exceptions gives a discarded value for bad text, which is no object and is
      // skipped as well.
      auto j = Json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      if (j.is_object() && j.value("type", "") == "res") return j;
    }
  }

  // The answer to one control line; null when the peer closed.
  Json control_call(const std::string& line) {
    if (control < 0) {
      // Up to 500 tries 20 ms apart, about ten seconds in all. Each try takes a fresh descriptor,
      // since a socket is not reliably reusable after a failed connect. If none succeeds, control
      // stays -1 and the send below fails, giving null.
      for (int i = 0; i < 500 && control < 0; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address starts zeroed and the last byte is left out of the copy, so the path stays
        // terminated.
        std::strncpy(addr.sun_path, socket().c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
          control = fd;
        } else {
          ::close(fd);
          ::usleep(20'000);  // the socket appears shortly after the serving line
        }
      }
    }
    const std::string data = line + "\n";
    // One send may take only part of a line this long, so the loop goes on from where it stopped.
    // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE that would end the test
    // program.
    for (std::size_t sent = 0; sent < data.size();) {
      const auto n = ::send(control, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return nullptr;
      sent += static_cast<std::size_t>(n);
    }
    for (;;) {
      // A read can end in the middle of a line or hold several, so complete lines are cut from the
      // front and the rest waits in pending, even for the next call.
      if (auto nl = pending.find('\n'); nl != std::string::npos) {
        auto j = Json::parse(pending.substr(0, nl), nullptr, false);
        pending.erase(0, nl + 1);
        if (j.is_object() && !j.contains("event")) return j;
        continue;
      }
      char chunk[65536];
      const auto n = ::read(control, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      pending.append(chunk, static_cast<std::size_t>(n));
    }
  }
  void TearDown() override {
    // The clients close first, then the app goes, and the base class comes last because the app
    // runs on its data root.
    if (control >= 0) ::close(control);
    ws.reset();
    app.reset();
    DataRootTest::TearDown();
  }

  std::unique_ptr<testing::HeadlessApp> app;
  // The stream uses this context, so it is declared after it and destroyed before it.
  asio::io_context io;
  std::unique_ptr<websocket::stream<asio::ip::tcp::socket>> ws;
  int control = -1;
  std::string pending;
};

TEST_F(PayloadLimitsTest, ThePageChannelCarriesEverySizeTheCommandsAdmit) {
  const std::size_t attachment = 40 * kMiB;
  struct Case {
    std::string method, params, error;  // error empty: the command succeeds
  } cases[] = {
      {"save_temp_attachment", R"({"bytesBase64":")" + zeros_base64(attachment) + R"("})", ""},
      {"save_temp_attachment", R"({"bytesBase64":")" + zeros_base64(attachment + 1) + R"("})",
       "attachment too large (max 40 MiB)"},
      {"export_bytes_save",
       R"({"defaultName":"x.bin","bytesBase64":")" + zeros_base64(attachment + 1) + R"("})",
       "export payload too large"},
  };
  int id = 0;
  // The cases share one connection, so each also shows that the refusal before it did not close
  // the channel.
  for (const auto& c : cases) {
    auto answer = page_call(request(++id, c.method, c.params));
    ASSERT_TRUE(answer.is_object()) << c.method << ": the connection ended";
    EXPECT_EQ(answer["id"], id);
    if (c.error.empty())
      EXPECT_EQ(answer["ok"], true) << c.method << " " << answer.dump().substr(0, 300);
    else
      EXPECT_EQ(answer.value("error", ""), c.error) << c.method;
  }
  // Dictated audio of 24 MiB of Base64 text reaches the command, whatever it answers.
  const std::string audio(24 * kMiB, 'A');
  // 24 MiB is a multiple of four, so the text is whole Base64 without padding. Only the size
  // refusal is ruled out.
  auto voice = page_call(request(++id, "voice_transcribe", R"({"audioBase64":")" + audio + "\"}"));
  ASSERT_TRUE(voice.is_object());
  EXPECT_EQ(voice.value("error", "").find("request too large"), std::string::npos) << voice;
  // The audio text alone is as long as the limit, so the JSON around it takes the frame over.
  auto over = page_call(
      request(++id, "voice_transcribe",
              R"({"audioBase64":")" + std::string(platform::detail::kPageFrameAudio, 'A') + "\"}"));
  EXPECT_EQ(over.value("error", ""), "request too large: voice_transcribe takes at most " +
                                         std::to_string(platform::detail::kPageFrameAudio) +
                                         " bytes");
}

TEST_F(PayloadLimitsTest, TheControlSocketAnswersOverLimitLinesAndStaysOpen) {
  const auto invoke = [](int id, const std::string& b64) {
    return fmt::format(
        R"({{"id":{},"invoke":"save_temp_attachment","args":{{"bytesBase64":"{}"}}}})", id, b64);
  };
  auto at_limit = control_call(invoke(1, zeros_base64(40 * kMiB)));
  ASSERT_TRUE(at_limit.is_object()) << "the channel closed";
  EXPECT_EQ(at_limit["ok"], true) << at_limit.dump().substr(0, 300);
  auto over = control_call(invoke(2, zeros_base64(40 * kMiB + 1)));
  ASSERT_TRUE(over.is_object()) << "the channel closed";
  EXPECT_EQ(over["id"], 2);
  EXPECT_EQ(over.value("error", ""), "attachment too large (max 40 MiB)");
  // A line longer than the channel takes is refused by its start; the next line is served.
  auto huge = control_call(invoke(3, std::string(platform::detail::kPageFrameAttachment, 'A')));
  // Here too the text by itself fills the limit and the wrapping exceeds it.
  ASSERT_TRUE(huge.is_object()) << "the channel closed";
  EXPECT_EQ(huge["id"], 3);
  EXPECT_EQ(huge.value("error", ""), "request too large: a control line takes at most " +
                                         std::to_string(platform::detail::kPageFrameAttachment) +
                                         " bytes");
  auto after = control_call(R"({"id":4,"invoke":"plugin:app|shell_version"})");
  // The call went out on the same descriptor, as control_call does not reconnect once it has one,
  // so this answer proves that the channel outlived the refused line.
  EXPECT_EQ(after["ok"], true) << after;
}

}  // namespace
}  // namespace vorrel::payload_limits_test
