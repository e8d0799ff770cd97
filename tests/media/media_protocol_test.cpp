// The "media" scheme through a web-view double: a job with a responder that records the answer.
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/media_file.hpp"
#include "media/media_fixture.hpp"
#include "media/media_protocol.hpp"
#include "support/eventually.hpp"

namespace vorrel::media_protocol {
namespace {

namespace fs = std::filesystem;
using media_testing::MediaTest;

// Sends requests to the media scheme's handler and checks the status, headers and body that reach
// the responder. Most tests use fetch, which turns the callback into a blocking call; the last two
// use respond, which hands jobs to a fixed number of workers behind a bounded queue. Test files
// lie inside or outside the allowed roots, and their bytes follow from their offsets, so that a
// shifted range would show.
Response fetch(Request req) {
  std::promise<Response> done;
  auto answer = done.get_future();
  // The responder holds a reference to the local done, which stays valid because get below blocks
  // until the answer is set. That wait has no time limit.
  handle_request({std::move(req), [&done](Response r) { done.set_value(std::move(r)); }});
  return answer.get();
}

Request get(const fs::path& path, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return {"GET", "media://localhost/" + path.string(), std::move(headers)};
}

class MediaProtocolTest : public MediaTest {};

TEST_F(MediaProtocolTest, RefusalsNameTheirCause) {
  const auto inside = make_file(inside_ / "a.png", 100);
  const auto outside = make_file(outside_ / "b.png", 100);
  fs::create_directories(inside_ / "dir");
  struct Case {
    Request req;
    int status;
    std::string body;
  } cases[] = {
      {get(inside, {{"Origin", "http://evil.example"}}), 403, "origin not allowed"},
      {get(inside, {{"Origin", ""}}), 403, "origin not allowed"},
      {get(inside, {{"Origin", "HTTP://localhost"}}), 403, "origin not allowed"},
      {get(outside), 403, "path not allowed"},
      {get(inside_ / "missing.png"), 403, "path not allowed"},
      {get(inside_ / "dir"), 404, "file not found"},
      {{"GET", "media://localhost/", {}}, 400, "missing path"},
      {{"GET", "media://localhost/?a=1", {}}, 400, "missing path"},
      {{"OPTIONS", "media://localhost/x", {}}, 403, "origin not allowed"},
  };
  for (auto& c : cases) {
    // Copied first, because the request is moved away on the next line and the messages still need
    // its address.
    const std::string url = c.req.url;
    const auto r = fetch(std::move(c.req));
    EXPECT_EQ(r.status, c.status) << url;
    EXPECT_EQ(r.body, c.body) << url;
  }
}

TEST_F(MediaProtocolTest, PercentEncodedAndDoubleSlashPathsBothReachTheFile) {
  const auto file = make_file(inside_ / "clip one.mp4", 10);
  std::string encoded;
  // Slashes are encoded too, so the whole path arrives as one segment that starts with %2F.
  for (char c : file.string())
    encoded += c == '/' ? std::string("%2F") : c == ' ' ? "%20" : std::string(1, c);
  EXPECT_EQ(fetch({"GET", "media://localhost/" + encoded, {}}).status, 200);
  EXPECT_EQ(fetch({"GET", "media://localhost/" + file.string(), {}}).status, 200);
  // Escapes that are not two hex digits stay as they were written.
  EXPECT_EQ(path_of_url("media://localhost/a%zz%4"), "a%zz%4");
  EXPECT_EQ(path_of_url("media://localhost/a+b"), "a b");
  // A lone FF byte is not valid UTF-8 and becomes the replacement character U+FFFD.
  EXPECT_EQ(path_of_url("media://localhost/%FF"), "\xEF\xBF\xBD");
}

TEST_F(MediaProtocolTest, RangesAreBoundedByOneChunk) {
  const std::size_t ten_mib = 10 * 1024 * 1024;
  const auto video = make_file(inside_ / "v.mp4", ten_mib);
  const auto small = make_file(inside_ / "s.bin", 50);
  const auto thousand = make_file(inside_ / "k.bin", 1000);

  auto open = fetch(get(video, {{"Range", "bytes=0-"}}));
  EXPECT_EQ(open.status, 206);
  // Asserted, not just expected, because the test indexes into the body below.
  ASSERT_EQ(open.body.size(), 2097152u);
  // Both ends of a range are inclusive: 2097152 bytes from 0 end at 2097151.
  EXPECT_EQ(open.header("content-range"), "bytes 0-2097151/10485760");
  EXPECT_EQ(open.body[2097150], byte_at(2097150));

  auto whole = fetch(get(video));
  EXPECT_EQ(whole.status, 206) << "a large video comes in its first chunk";
  EXPECT_EQ(whole.body.size(), 2097152u);

  // An end past the file is cut to its last byte, and a suffix longer than the file starts at 0:
  // -500 of 1000 gives 500-999, -5000 gives 0-999. Of several ranges only the first is answered. A
  // range that is malformed, reversed, empty or past the end gets 416 with the file's size.
  struct Case {
    fs::path file;
    std::string range;
    int status;
    std::string content_range;
  } cases[] = {
      {small, "bytes=0-99", 206, "bytes 0-49/50"},
      {small, "bytes=100-", 416, "bytes */50"},
      {small, "bytes=5-2", 416, "bytes */50"},
      {small, "bytes=-0", 416, "bytes */50"},
      {small, "items=0-5", 416, "bytes */50"},
      {small, "bytes=1-x", 416, "bytes */50"},
      {small, "bytes=0-9, 20-29", 206, "bytes 0-9/50"},
      {thousand, "bytes=-500", 206, "bytes 500-999/1000"},
      {thousand, "bytes=-5000", 206, "bytes 0-999/1000"},
  };
  for (const auto& c : cases) {
    const auto r = fetch(get(c.file, {{"Range", c.range}}));
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.header("content-range"), c.content_range) << c.range;
  }
  // A suffix is not cut to one chunk as "bytes=0-" is: 3000000 bytes exceed 2097152, and the
  // request fails.
  const auto suffix = fetch(get(video, {{"Range", "bytes=-3000000"}}));
  EXPECT_EQ(suffix.status, 500);
  EXPECT_EQ(suffix.body, "chunk too large");
}

TEST_F(MediaProtocolTest, ImagesComeWholeUpToTheirLimit) {
  // Larger than the 2 MiB chunk that bounds a video, yet an image is answered whole, with 200 and
  // not 206.
  const auto png = make_file(inside_ / "p.png", 3 * 1024 * 1024);
  auto r = fetch(get(png));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body.size(), 3u * 1024 * 1024);
  const auto huge = make_file(inside_ / "h.png", 50 * 1024 * 1024);
  auto big = fetch(get(huge));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, "file too large");
  // An empty file is a normal answer of length 0, not a range error.
  const auto empty = make_file(inside_ / "e.txt", 0);
  auto e = fetch(get(empty));
  EXPECT_EQ(e.status, 200);
  EXPECT_EQ(e.header("content-length"), "0");
}

TEST_F(MediaProtocolTest, AnAllowedOriginIsEchoedOnSuccessAndErrorsButHeadCarriesNoBody) {
  const auto file = make_file(inside_ / "v.mp4", 3 * 1024 * 1024);
  const std::vector<std::pair<std::string, std::string>> origin = {{"Origin", "http://localhost"}};
  auto ok = fetch(get(file, origin));
  EXPECT_EQ(ok.header("access-control-allow-origin"), "http://localhost");
  // The error has to carry the origin as well as the status.
  auto missing = fetch(get(outside_ / "x.png", origin));
  EXPECT_EQ(missing.status, 403);
  EXPECT_EQ(missing.header("access-control-allow-origin"), "http://localhost");
  auto head = fetch({"HEAD", "media://localhost/" + file.string(), origin});
  // HEAD reports the same status and range as GET would: the first 2 MiB of 3145728 bytes.
  EXPECT_EQ(head.status, 206);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(head.header("content-range"), "bytes 0-2097151/3145728");
  EXPECT_EQ(head.header("cache-control"), "");
  auto pre = fetch({"OPTIONS", "media://localhost/x", origin});
  // The preflight succeeds although no file x exists; only its origin decides, as the 403 without
  // one shows in the refusals above.
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.headers.size(), 8u);  // with the sandbox pair every answer carries
}

TEST_F(MediaProtocolTest, AFileTheScopeGrantsLaterIsServed) {
  const auto outside = make_file(outside_ / "later.png", 10);
  // The first refusal must not be remembered: the same address succeeds after the grant.
  EXPECT_EQ(fetch(get(outside)).status, 403);
  path_scope::grant_user_path(outside.string());
  EXPECT_EQ(fetch(get(outside)).status, 200);
}

TEST_F(MediaProtocolTest, FourBusyWorkersAndAFullQueueAnswerBusyAtOnce) {
  const auto file = make_file(inside_ / "a.png", 10);
  std::promise<void> release;
  // Shared, because several workers wait for the one release at the same time.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> answered{0};
  std::mutex m;
  std::vector<int> statuses;
  auto blocking = [&](Response r) {
    {
      // The lock ends with its block, before the wait. Held any longer, it would keep the other
      // workers from recording their status, and the count below would never reach kWorkers.
      std::lock_guard lock(m);
      statuses.push_back(r.status);
    }
    released.wait();
    // Counted as the responder's last use of the test's locals, so that the wait for this count
    // also tells when they are no longer needed.
    answered.fetch_add(1);
  };
  // As many jobs as the workers can hold plus as many as the queue can take; one more has no
  // place.
  const int held = kWorkers + kQueueCap;
  for (int i = 0; i < held; ++i) respond({get(file), blocking});
  // Every worker is inside a responder that waits; the rest wait in the queue.
  (void)vorrel::testing::eventually([&] {
    std::lock_guard lock(m);
    return statuses.size() == static_cast<std::size_t>(kWorkers);
  });
  std::promise<Response> busy;
  auto busy_answer = busy.get_future();
  respond({get(file), [&](Response r) { busy.set_value(std::move(r)); }});
  // The workers are all blocked, so this answer has to come without them. The limited wait lets
  // the test fail instead of hanging.
  ASSERT_EQ(busy_answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto r = busy_answer.get();
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "media busy");
  EXPECT_EQ(r.header("cache-control"), "no-store");
  release.set_value();
  (void)vorrel::testing::eventually([&] { return answered.load() >= held; });
  EXPECT_EQ(answered.load(), held);
  std::lock_guard lock(m);
  // The queued jobs were served normally after the release; none was turned into a busy answer.
  EXPECT_TRUE(std::all_of(statuses.begin(), statuses.end(), [](int s) { return s == 200; }));
}

TEST_F(MediaProtocolTest, AResponderThatThrowsDoesNotEndTheWorker) {
  const auto file = make_file(inside_ / "a.png", 10);
  // One more than there are workers: if a throw ended its worker, none would be left for the job
  // below, and its answer would never come.
  for (int i = 0; i < kWorkers + 1; ++i)
    respond({get(file), [](Response) { throw std::runtime_error("web view gone"); }});
  // Shared with the worker: an answer later than the wait must not reach a promise that is gone.
  auto done = std::make_shared<std::promise<Response>>();
  auto answer = done->get_future();
  respond({get(file), [done](Response r) { done->set_value(std::move(r)); }});
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(answer.get().status, 200);
}

}  // namespace
}  // namespace vorrel::media_protocol
