#include "remote_im/limiter.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"

namespace vorrel::remote_im {
namespace {

using namespace std::chrono_literals;

class InboundLimiterTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = core::set_clock(clock_); }
  void TearDown() override { core::set_clock(previous_); }
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  std::shared_ptr<const core::Clock> previous_;
};

TEST_F(InboundLimiterTest, ChatBurstIsEightThenAnHonestWait) {
  InboundRateLimiter limiter;
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(limiter.check("tg:bot:c1")) << i;
  const auto wait = limiter.check("tg:bot:c1");
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait_seconds(*wait), 7u);
  // A refusal by the chat's own bucket gives the global token back: 31 more chats still fit.
  for (int i = 0; i < 31; ++i) EXPECT_FALSE(limiter.check("tg:bot:other" + std::to_string(i)));
}

TEST_F(InboundLimiterTest, RefillsOverTheMinute) {
  InboundRateLimiter limiter;
  for (int i = 0; i < 8; ++i) ASSERT_FALSE(limiter.check("k"));
  clock_->advance(30s);
  int allowed = 0;
  while (!limiter.check("k")) ++allowed;
  EXPECT_EQ(allowed, 4);
  clock_->advance(60s);
  allowed = 0;
  while (!limiter.check("k")) ++allowed;
  EXPECT_EQ(allowed, 8);
}

TEST_F(InboundLimiterTest, GlobalBucketLimitsManyChats) {
  InboundRateLimiter limiter;
  for (int i = 0; i < 40; ++i) ASSERT_FALSE(limiter.check("chat" + std::to_string(i)));
  const auto wait = limiter.check("fresh");
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait_seconds(*wait), 1u);
}

TEST_F(InboundLimiterTest, PastTheTableLimitEveryChatStartsAgainFull) {
  InboundRateLimiter limiter;
  for (int i = 0; i < 4095; ++i) {
    if (i % 40 == 0) clock_->advance(61s);  // the global bucket refills
    ASSERT_FALSE(limiter.check("idle" + std::to_string(i)));
  }
  clock_->advance(61s);
  for (int i = 0; i < 8; ++i) ASSERT_FALSE(limiter.check("busy"));
  limiter.prune();
  EXPECT_EQ(limiter.tracked_chats(), 4096u);
  EXPECT_TRUE(limiter.check("busy"));  // at the limit nothing is dropped
  clock_->advance(61s);
  ASSERT_FALSE(limiter.check("one more"));
  limiter.prune();
  EXPECT_EQ(limiter.tracked_chats(), 0u);
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(limiter.check("busy")) << i;
  EXPECT_TRUE(limiter.check("busy"));
}

}  // namespace
}  // namespace vorrel::remote_im
