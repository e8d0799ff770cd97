// The one-time downloads of the page server: a file offered is served once as an attachment;
// a used, unknown or expired address is 404, and the file leaves with its address.
#include "platform/page_downloads.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::platform::page_downloads {
namespace {

namespace fs = std::filesystem;

// The offers sit behind free functions and the clock is swapped through a global call, so both are
// reset around each test rather than living in the fixture.
class PageDownloads : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    clear();
    // A manual clock lets a test step past the lifetime without waiting; the clock it replaces is
    // kept for TearDown.
    previous_ = core::set_clock(clock_);
  }
  void TearDown() override {
    clear();
    core::set_clock(previous_);
    DataRootTest::TearDown();
  }
  // A file in a folder of its own, as the exports stage theirs.
  fs::path staged(const std::string& name, const std::string& bytes) {
    // The counter gives each call its own folder, so files of one name do not collide and an offer
    // that takes its emptied folder away leaves the others alone.
    const auto dir = root() / ("staged-" + std::to_string(++count_));
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
  static core::net::HttpResponse get(const std::string& url, const std::string& method = "GET") {
    core::net::HttpRequest req;
    req.method = method;
    req.target = url;
    // An empty result means the path is not this route's; the check below then records a failure
    // and hands back a blank response instead of reading an empty optional.
    auto out = route(req);
    EXPECT_TRUE(out);
    if (!out) return {};
    return std::get<core::net::HttpResponse>(*out);
  }
  static std::string header(const core::net::HttpResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
      if (k == name) return v;
    return {};
  }
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  std::shared_ptr<const core::Clock> previous_;
  int count_ = 0;
};

TEST_F(PageDownloads, AFileIsServedOnceAsAnAttachmentAndThenRemoved) {
  // The length is spelled out because the text holds a zero byte: built from the pointer alone it
  // would stop after 8 bytes. Ten take in the zero and the letter after it.
  const auto file = staged("bundle.zip", std::string("PK\x03\x04rest\0of", 10));
  auto offered = offer(file, "bundle.zip", "application/zip");
  ASSERT_TRUE(offered) << offered.error();
  EXPECT_TRUE(offered->url.starts_with(kPrefix));
  EXPECT_EQ(offered->url.size(), kPrefix.size() + 64) << "32 random bytes in hex";
  EXPECT_NE(offer(staged("b.zip", "x"), "b.zip", "application/zip")->url, offered->url);

  // The refused HEAD comes before the GET on purpose: the 200 below shows that a refusal does not
  // use the offer up.
  EXPECT_EQ(get(offered->url, "HEAD").status, 405) << "only a fetch takes the file";
  const auto first = get(offered->url);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, std::string("PK\x03\x04rest\0of", 10));
  EXPECT_EQ(header(first, "Content-Type"), "application/zip");
  EXPECT_EQ(header(first, "Content-Disposition"), "attachment; filename=\"bundle.zip\"");
  EXPECT_EQ(header(first, "Cache-Control"), "no-store");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file.parent_path())) << "the emptied staging folder goes too";

  EXPECT_EQ(get(offered->url).status, 404) << "a handle is good once";
  for (const std::string& bad : {std::string(kPrefix), std::string(kPrefix) + "../bundle.zip",
                                 std::string(kPrefix) + std::string(64, '0')})
    EXPECT_EQ(get(bad).status, 404) << bad;
  core::net::HttpRequest other;
  other.method = "GET";
  other.target = "/__vorrel/asset/x";
  EXPECT_FALSE(route(other)) << "other paths are not this route's";
}

TEST_F(PageDownloads, AnExpiredOrPushedOutOfferIsGoneWithItsFile) {
  const auto old = staged("old.tar.gz", "old");
  auto expiring = offer(old, "old.tar.gz", "application/gzip");
  ASSERT_TRUE(expiring);
  // One second past the lifetime, so the test does not depend on how the exact boundary counts.
  clock_->advance(kLifetime + std::chrono::seconds(1));
  EXPECT_EQ(get(expiring->url).status, 404);
  EXPECT_FALSE(fs::exists(old));

  const auto first = staged("first.zip", "1");
  auto oldest = offer(first, "first.zip", "application/zip");
  std::string newest;
  // With the first offer already held, kMaxOffers more make one too many, so the oldest has to go
  // while the newest still answers.
  for (std::size_t i = 0; i < kMaxOffers; ++i)
    newest = offer(staged("n.zip", "n"), "n.zip", "application/zip")->url;
  EXPECT_FALSE(fs::exists(first)) << "the oldest offer made room";
  EXPECT_EQ(get(oldest->url).status, 404);
  EXPECT_EQ(get(newest).status, 200);
}

// Quotes, line breaks and slashes each become an underscore, and leading dots go: "../x/.hidden"
// turns to ".._x_.hidden" and then "_x_.hidden". A name with nothing left, such as "..", becomes
// "download".
TEST_F(PageDownloads, TheProposedNameKeepsToPlainCharacters) {
  struct Case {
    std::string given, proposed;
  } cases[] = {{"vorrel-trace-ab_12.tar.gz", "vorrel-trace-ab_12.tar.gz"},
               {"a\"b\r\nc.zip", "a_b__c.zip"},
               {"../x/.hidden", "_x_.hidden"},
               {"..", "download"},
               {"", "download"}};
  for (const auto& c : cases) {
    auto offered = offer(staged("f", "x"), c.given, "application/octet-stream");
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->name, c.proposed) << c.given;
  }
}

}  // namespace
}  // namespace vorrel::platform::page_downloads
