// The give-up rule for the agent's provider retries, the error and texts a give-up produces, and
// the compaction marker's content.
#include <gtest/gtest.h>

#include "session_manager/routing/turn_end_events.hpp"
#include "session_manager/turn/failure.hpp"

namespace vorrel::session_manager::events {
namespace {

// Each row gives the attempt number, the reported maximum, the status and the reason. Rows come in
// pairs around a threshold, so a shifted limit fails one of the two: "error sending request" goes
// on at attempt 2 of 10 and gives up at 3, and "failed" goes on at 4 of 8 and gives up at 5.
// "operation timed out" is not cut short like "connect timeout": it runs to 8 of 8.
TEST(ProviderFailureTest, GiveUpFollowsStatusQuotaNetworkAndBudget) {
  struct Case {
    std::uint32_t attempt, max;
    const char* status;
    const char* reason;
    bool give_up;
  };
  const Case cases[] = {
      {1, 10, "gave_up", "", true},
      {1, 10, "Retries EXHAUSTED", "", true},
      {1, 10, "retrying", "You've used all the included usage", true},
      {2, 10, "retrying", "error sending request for url", false},
      {3, 10, "retrying", "error sending request for url", true},
      {5, 8, "retrying", "operation timed out", false},
      {8, 8, "retrying", "operation timed out", true},
      {3, 10, "retrying", "connect timeout", true},
      {4, 8, "failed", "", false},
      {5, 8, "failed", "", true},
      {1, 1, "error", "", true},
      {1, 0, "retrying", "", true},
      {14, 40, "retrying", "", false},
      {15, 40, "retrying", "", true},
      {9, 15, "retrying", "", false},
  };
  // A row has no name, so the streamed text identifies the one that failed.
  for (const auto& c : cases)
    EXPECT_EQ(retry_should_give_up(c.attempt, c.max, c.status, c.reason), c.give_up)
        << c.attempt << "/" << c.max << " " << c.status << " " << c.reason;
}

TEST(ProviderFailureTest, BudgetIsCappedAndNeverZero) {
  // A reported maximum of 0 still allows one attempt, which is why the 1/0 row above gives up at
  // attempt 1.
  EXPECT_EQ(effective_retry_budget(0), 1u);
  EXPECT_EQ(effective_retry_budget(8), 8u);
  // The cap decides the 14/40 and 15/40 rows above: 40 becomes 15, so attempt 15 is the last.
  EXPECT_EQ(effective_retry_budget(40), 15u);
}

TEST(ProviderFailureTest, ErrorsAndPromptTextsOfAGiveUp) {
  const auto network = provider_failure_error(3, 10, "connection refused");
  EXPECT_EQ(network.code_text(), "NETWORK_PROVIDER");
  EXPECT_EQ(network.message,
            "Provider request failed after 3 attempts (budget 10): connection refused");
  // A reason of blanks counts as none, so the message ends without a colon.
  EXPECT_EQ(provider_failure_error(2, 5, "  ").message,
            "Provider request failed after 2 attempts (budget 5)");
  EXPECT_EQ(retries_exhausted_text("connection refused"),
            "provider retries exhausted (host cap 15)");

  const std::string quota = "quota exceeded: you have used all of this month's tokens";
  const auto q = provider_failure_error(1, 15, quota);
  EXPECT_EQ(q.code_text(), "QUOTA_EXCEEDED");
  EXPECT_FALSE(q.message.empty());
  // The quota text embeds the message of provider_failure_error, so a new wording there changes
  // both.
  EXPECT_EQ(retries_exhausted_text(quota), "included usage exhausted: " + q.message);
}

TEST(ProviderFailureTest, CompactionMarkerContent) {
  struct Case {
    acp_client::CompactionSnapshot snap;
    const char* content;
  };
  // The snapshot's fields are tokens before, tokens after, trigger, summary and note. The trigger
  // is matched exactly: "manual" is kept, while "Manual" becomes auto. A blank summary and an
  // empty note add nothing.
  const Case cases[] = {
      {{std::nullopt, 1200, "auto", std::nullopt, std::nullopt},
       "context_compact|auto|tokens_after:1200"},
      {{5000, 1200, "manual", std::nullopt, std::nullopt},
       "context_compact|manual|tokens:5000->1200"},
      {{5000, std::nullopt, "Manual", std::nullopt, "kept tools"},
       "context_compact|auto|tokens_before:5000|note:kept tools"},
      {{std::nullopt, std::nullopt, "auto", "  the summary \n", ""},
       "context_compact|auto\nthe summary"},
      {{std::nullopt, std::nullopt, "auto", "   ", std::nullopt}, "context_compact|auto"},
  };
  for (const auto& c : cases) EXPECT_EQ(context_compact_content(c.snap), c.content);
}

}  // namespace
}  // namespace vorrel::session_manager::events
