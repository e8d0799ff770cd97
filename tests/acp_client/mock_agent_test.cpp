// The in-process mock agent's reply: its text, its six-character chunks, and the stop chunk.
#include <chrono>
#include <mutex>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "acp_client/mock_agent.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"

namespace vorrel::acp_client::mock_acp {
namespace {

using namespace std::chrono_literals;

struct Seen {
  std::string text;
  bool done;
};

// Runs one reply to its end and returns the sink calls in order. The caller blocks in get(), which
// also rethrows whatever the coroutine threw, so the locals captured by reference outlive every
// sink call made before the reply ends. after_chunk gets the number of chunks so far, counted from
// 1, and runs with the mutex held, so it must not lock it again.
std::vector<Seen> stream(core::Runtime& runtime, MockReply reply,
                         std::function<void(std::size_t)> after_chunk = {}) {
  std::mutex mutex;
  std::vector<Seen> seen;
  auto sink = [&](const MockReply&, const std::string& text, bool done) {
    std::lock_guard lock(mutex);
    seen.push_back({text, done});
    if (after_chunk) after_chunk(seen.size());
  };
  boost::asio::co_spawn(runtime.executor(), run_reply(std::move(reply), sink),
                        boost::asio::use_future)
      .get();
  return seen;
}

TEST(MockAgentTest, RepliesInSixCharacterChunksAndMarksOnlyTheLast) {
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  struct Case {
    std::string prompt;
    std::size_t chars;
    std::size_t chunks;
    std::size_t last_chars;
  };
  // 139 characters make 23 full chunks and one of a single character, 24 in all; 138 divide evenly
  // into 23, so the last chunk is a full one and no empty chunk follows it.
  for (const auto& c : std::vector<Case>{{"hello", 139, 24, 1}, {"four", 138, 23, 6}}) {
    const auto text = reply_text(c.prompt);
    EXPECT_EQ(core::text::char_count(text), c.chars) << c.prompt;
    auto seen = stream(runtime, {.prompt = c.prompt, .chunk_delay = 1ms});
    ASSERT_EQ(seen.size(), c.chunks) << c.prompt;
    std::string joined;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      joined += seen[i].text;
      EXPECT_EQ(seen[i].done, i + 1 == seen.size()) << c.prompt << " chunk " << i;
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(core::text::char_count(seen.back().text), c.last_chars);
  }
  // rfind with position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(reply_text("x").rfind("Mock ACP reply: I received «x».", 0), 0u);
}

TEST(MockAgentTest, CancellingEndsWithOneEmptyFinalChunk) {
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  MockReply reply{.prompt = "stop me", .chunk_delay = 5ms};
  // The flag is reached through a pointer that the copy of the reply shares, so storing here is
  // seen by the running coroutine.
  auto cancel = reply.cancel;
  auto seen = stream(runtime, reply, [&](std::size_t n) {
    if (n == 3) cancel->store(true);
  });
  // Three chunks came before the flag was seen; the fourth is the empty one that carries done.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_FALSE(seen[2].done);
  EXPECT_EQ(seen[3].text, "");
  EXPECT_TRUE(seen[3].done);
}

TEST(MockAgentTest, ChunkRecordsCarryTheirKeysInOrder) {
  EXPECT_EQ(chunk_json("s1", "m1", "abc", false).dump(),
            R"({"sessionId":"s1","messageId":"m1","text":"abc","done":false,"kind":"assistant"})");
}

}  // namespace
}  // namespace vorrel::acp_client::mock_acp
