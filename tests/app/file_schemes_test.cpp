// The user's files the page's origin serves (the "media" and "asset" schemes of the web views and
// of the page server) and the loopback media server: an SVG or an HTML page comes with its own
// type, but under `Content-Security-Policy: sandbox` and `X-Content-Type-Options: nosniff`, so
// that nothing in it runs where the page's bridge is.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "app/local_servers.hpp"
#include "app/scheme_get.hpp"
#include "core/runtime.hpp"
#include "media/media_server.hpp"
#include "platform/schemes.hpp"
#include "settings/path_scope.hpp"
#include "support/standin_env.hpp"

namespace vorrel::file_schemes_test {
namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
namespace bhttp = beast::http;

using vorrel::testing::scheme_get;
using vorrel::testing::slashes_encoded;

// Changes state the whole process shares: environment variables, the two scheme handlers and the
// allowed roots. SetUp keeps the old handlers and TearDown puts them back, so that later tests in
// the same process do not meet this folder's paths.
class FileSchemesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resolves symbolic links in the temporary path, so paths built from `base_` do not pass
    // through one.
    base_ = fs::canonical(vorrel::testing::make_temp_dir("vorrel-file-schemes-"));
    env_.set("HOME", base_.string());
    env_.set("VORREL_APP_HOME", (base_ / "root").string());
    env_.set("TMPDIR", (base_ / "tmp").string());
    fs::create_directories(base_ / "tmp");
    fs::create_directories(base_ / "root" / "attachments");
    // The assignment inside the constructor call stores the path for the tests and opens the file
    // in one step; the temporary stream closes at the end of the statement.
    std::ofstream(svg_ = base_ / "root" / "attachments" / "draw.svg")
        << R"(<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script></svg>)";
    std::ofstream(html_ = base_ / "root" / "attachments" / "page.html")
        << "<!doctype html><script>alert(1)</script>";
    path_scope::reset_for_tests();
    path_scope::refresh_allowed_roots();
    // Has to come before the registration below, which replaces both handlers.
    previous_media_ = platform::schemes::handler("media");
    previous_asset_ = platform::schemes::handler("asset");
    local_servers::register_file_schemes();
  }
  // The folder is removed last, after the handlers, the path scope and the environment have let go
  // of it.
  void TearDown() override {
    platform::schemes::set_handler("media", previous_media_);
    platform::schemes::set_handler("asset", previous_asset_);
    path_scope::reset_for_tests();
    env_.restore();
    fs::remove_all(base_);
  }

  fs::path base_, svg_, html_;
  vorrel::testing::ScopedEnv env_;
  platform::schemes::SchemeHandler previous_media_, previous_asset_;
};

TEST_F(FileSchemesTest, ActiveFilesAreServedUnderTheSandboxPolicy) {
  struct Case {
    std::string scheme;
    fs::path file;
    std::string type;
  };
  // Both schemes are tried with both file types, since each must keep the file's real type and
  // still add the two headers.
  const Case cases[] = {{"media", svg_, "image/svg+xml"},
                        {"media", html_, "text/html"},
                        {"asset", svg_, "image/svg+xml"},
                        {"asset", html_, "text/html"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme + " " + c.file.string());
    const auto r = scheme_get(c.scheme, c.file);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), c.type);
    EXPECT_EQ(r.header("content-security-policy"), "sandbox");
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
  }
  // A refusal carries them too.
  const auto refused = scheme_get("media", base_ / "root" / "settings.json");
  // Only the policy is checked; the file was never written, and the status is left open.
  EXPECT_EQ(refused.header("content-security-policy"), "sandbox");
}

TEST_F(FileSchemesTest, TheLoopbackMediaServerSendsTheSamePolicy) {
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  auto server = media_server::start(runtime);
  ASSERT_TRUE(server) << server.error();
  // The port follows the last colon; searching from the front would stop at the one after the
  // URL's scheme.
  const auto port = (*server)->base_url.substr((*server)->base_url.rfind(':') + 1);
  boost::asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                static_cast<std::uint16_t>(std::stoi(port))));
  // The request carries the server's token as `t` and the encoded path as `p`; 11 is Beast's
  // number for HTTP/1.1.
  bhttp::request<bhttp::string_body> req{
      bhttp::verb::get, "/v1/media?t=" + (*server)->token + "&p=" + slashes_encoded(html_), 11};
  req.set(bhttp::field::host, "127.0.0.1");
  bhttp::write(stream, req);
  beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(stream, buffer, res);
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res["Content-Type"], "text/html");
  EXPECT_EQ(res["Content-Security-Policy"], "sandbox");
  EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
  // Resets the held pointer, not the expected, so the server is let go while its runtime still
  // runs.
  server->reset();
  runtime.stop();
}

}  // namespace
}  // namespace vorrel::file_schemes_test
