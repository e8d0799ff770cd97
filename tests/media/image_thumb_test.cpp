// Thumbnails of local files, and of remote images fetched through a loopback forward proxy
// with an injected resolver.
#include <gtest/gtest.h>

#include "core/net/server.hpp"
#include "core/runtime.hpp"
#include "media/image_thumb.hpp"
#include "media/media_fixture.hpp"
#include "media/png_fixture.hpp"
#include "platform/proxy.hpp"

namespace vorrel::image_thumb {
namespace {

namespace fs = std::filesystem;

// Checks which images may become thumbnails, how they are scaled and what the cache keeps, for
// local files first and then for web addresses. The remote tests do not leave the machine: a
// loopback server acts as the forward proxy, and an injected resolver gives invented hosts their
// addresses, so a test decides both whether a host is public and what it answers. Resolver and
// proxy are process-wide hooks, which is why the base fixture clears them after local tests as
// well.
class ImageThumbTest : public media_testing::MediaTest {
 protected:
  void TearDown() override {
    set_resolver_for_tests(nullptr);
    proxy::set_effective_proxy_resolver(nullptr);
    MediaTest::TearDown();
  }
};

TEST_F(ImageThumbTest, ALargePngBecomesA480WideJpegThatKnowsItsSource) {
  const std::string png = media_testing::make_png(1000, 500);
  // A small file would be returned as its own thumbnail and no JPEG made. This stops the test
  // early if the generated PNG ever compresses too well.
  ASSERT_GT(png.size(), 200u * 1024);
  write_file(inside_ / "wide.png", png);
  auto made = thumbnail_for((inside_ / "wide.png").string());
  ASSERT_TRUE(made) << made.error();
  EXPECT_FALSE(made->from_cache);
  EXPECT_FALSE(made->is_original);
  // Width and height describe the source, not the JPEG, which is measured separately below.
  EXPECT_EQ(made->width, 1000);
  EXPECT_EQ(made->height, 500);
  const std::string jpeg = read_file(made->thumb_path);
  ASSERT_GE(jpeg.size(), 32u);
  // FF D8 is the marker that opens a JPEG.
  EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  auto dims = image_size(jpeg);
  ASSERT_TRUE(dims) << dims.error();
  // The ratio is kept: 500 × 480 / 1000 = 240.
  EXPECT_EQ(*dims, (std::pair{480, 240}));
  EXPECT_EQ(fs::path(made->thumb_path).parent_path(), root() / "cache" / "image-thumbs");
  // The source's size is kept beside the thumbnail, since the JPEG itself tells only 480×240.
  EXPECT_EQ(read_file(fs::path(made->thumb_path).replace_extension(".dims")), "1000 500\n");

  auto again = thumbnail_for((inside_ / "wide.png").string());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->from_cache);
  EXPECT_EQ(again->thumb_path, made->thumb_path);
  EXPECT_EQ(again->width, 1000);
}

TEST_F(ImageThumbTest, ASmallImageIsItsOwnThumbnail) {
  std::string png = media_testing::make_png(10, 5);
  // Zero bytes after the image bring the file to 96 KiB, which still counts as small.
  png.resize(98304, '\0');
  write_file(outside_ / "small.png", png);
  // outside_ lies beyond the allowed roots; without the grant the answer would be the refusal that
  // LocalRefusals expects for o.png.
  path_scope::grant_user_path((outside_ / "small.png").string());
  auto r = thumbnail_for((outside_ / "small.png").string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_original);
  // Nothing had to be made, so the answer counts as cached even on the first call.
  EXPECT_TRUE(r->from_cache);
  EXPECT_EQ(r->thumb_path, (outside_ / "small.png").string());
}

TEST_F(ImageThumbTest, LocalRefusals) {
  write_file(inside_ / "notes.txt", "x");
  // A real image with an image's extension, so that only its place can be the reason for the
  // refusal.
  write_file(outside_ / "o.png", media_testing::make_png(4, 4));
  EXPECT_EQ(thumbnail_for("  ").error(), "empty path");
  EXPECT_EQ(thumbnail_for((inside_ / "notes.txt").string()).error(), "not an image file");
  EXPECT_EQ(thumbnail_for((outside_ / "o.png").string()).error(),
            "path not allowed: outside trusted project or app data roots");
}

TEST_F(ImageThumbTest, AddressesOfTheLocalMachineAndPrivateNetworksAreNotPublic) {
  for (const char* a :
       {"127.0.0.1", "10.0.0.5", "169.254.169.254", "192.168.1.1", "172.16.0.1", "100.64.0.1",
        "0.0.0.0", "224.0.0.1", "::1", "::", "::ffff:127.0.0.1", "fe80::1", "fd00::1", "ff02::1"})
    EXPECT_FALSE(is_public_address(a)) << a;
  for (const char* a : {"93.184.216.34", "8.8.8.8", "2606:4700::1111"})
    EXPECT_TRUE(is_public_address(a)) << a;
}

class RemoteThumbTest : public ImageThumbTest {
 protected:
  void SetUp() override {
    ImageThumbTest::SetUp();
    png_ = media_testing::make_png(800, 400);
    auto server = core::net::Server::listen_loopback(
        runtime_.io(), [this](const core::net::HttpRequest& req) -> core::net::Outcome {
          core::net::HttpResponse r;
          // The proxy's absolute target reaches the handler as its path, with its authority as
          // the host.
          const std::string target = "http://" + std::string(req.header("host")) + req.target;
          if (target == "http://img.example/ok.png") {
            r.headers = {{"Content-Type", "image/png"}};
            r.body = png_;
          } else if (target == "http://img.example/to-loopback") {
            // The first hop is public and passes; only a check of the redirect's target can refuse
            // this one and the next.
            r.status = 302;
            r.headers = {{"Location", "http://127.0.0.1/secret.png"}};
          } else if (target == "http://img.example/to-private") {
            r.status = 302;
            r.headers = {{"Location", "http://private.example/x.png"}};
          } else if (target == "http://img.example/huge.png") {
            r.body = std::string(13000000, 'x');
          } else {
            r.status = 404;
          }
          return r;
        });
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    const std::string url = "http://127.0.0.1:" + std::to_string(server_->port());
    // url is captured by value because the resolver is called after SetUp has returned.
    proxy::set_effective_proxy_resolver([url] {
      return proxy::EffectiveProxy{proxy::ProxyDecision::Use, proxy::ProxySource::Manual, url, {}};
    });
    set_resolver_for_tests([](const std::string& host) -> std::vector<std::string> {
      if (host == "img.example") return {"93.184.216.34"};
      if (host == "private.example") return {"10.0.0.5"};
      if (host == "meta.example") return {"169.254.169.254"};
      // One public address does not make a host public: the loopback address beside it must lead
      // to a refusal.
      if (host == "mixed.example") return {"93.184.216.34", "127.0.0.1"};
      return {};
    });
  }
  void TearDown() override {
    // The handler reads png_, which is destroyed before server_, so the server is stopped here and
    // not left to its destructor.
    server_->stop();
    ImageThumbTest::TearDown();
  }
  // Declared before server_ and so destroyed after it: the server uses this runtime's io.
  core::Runtime runtime_{{.workers = 1, .blocking_threads = 1}};
  std::unique_ptr<core::net::Server> server_;
  std::string png_;
};

TEST_F(RemoteThumbTest, APublicImageIsFetchedOnceThenServedFromTheCache) {
  auto made = thumbnail_for("http://img.example/ok.png");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->width, 800);
  EXPECT_EQ(made->height, 400);
  EXPECT_FALSE(made->from_cache);
  // With the proxy gone, the second call can succeed only from the cache.
  server_->stop();
  auto again = thumbnail_for("http://img.example/ok.png");
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->from_cache);
}

TEST_F(RemoteThumbTest, EveryHopMustBePublic) {
  // The first address has a public host and is refused for the localhost in its query. The last
  // one shows that capitals and a trailing dot do not hide the name.
  for (const char* url :
       {"http://img.example/ok.png?next=localhost", "http://private.example/a.png",
        "http://meta.example/latest", "http://mixed.example/a.png",
        "http://img.example/to-loopback", "http://img.example/to-private", "http://[::1]/a.png",
        "http://LOCALHOST./a.png"}) {
    auto r = thumbnail_for(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error(), "loopback url not allowed here") << url;
  }
}

TEST_F(RemoteThumbTest, SizeAndStatusRefusals) {
  EXPECT_EQ(thumbnail_for("http://img.example/huge.png").error(), "remote image too large");
  EXPECT_EQ(thumbnail_for("http://img.example/missing.png").error(),
            "download status 404 Not Found");
}

}  // namespace
}  // namespace vorrel::image_thumb
