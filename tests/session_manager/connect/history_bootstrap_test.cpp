// A chat whose agent session is new carries its earlier conversation with its next prompt, but
// an agent command typed first reaches the agent unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "session_manager/registry/manager.hpp"
#include "session_manager/registry/scratch.hpp"
#include "session_manager/turn/prepare.hpp"
#include "store/journal.hpp"
#include "store/sessions_index.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::session_manager {
namespace {

// Passes one record through turn preparation twice, first with an agent command and then with an
// ordinary question, and checks which prompt carries the stored conversation. The earlier message
// is written to the journal first, and the record is marked as needing its history. Both calls
// share that record, so the mark left by the first decides what the second produces.
class HistoryBootstrapTest : public store::testing::DataRootTest {
 protected:
  turn::PreparedTurn prepare(SessionRecord& record, const std::string& text) {
    // Reset on each call, so that the second prompt of a test does not meet the state the first
    // one left behind.
    record.state = TurnState::Ready;
    record.prompt_in_flight = false;
    TurnScratch scratch;
    AfterLock after;
    turn::TurnRequest request;
    request.text = text;
    auto prepared = turn::prepare_turn(request, record, scratch, after);
    EXPECT_TRUE(prepared) << prepared.error();
    // After a failure an empty turn is returned, so the caller's text checks fail instead of
    // reading a missing value.
    return prepared ? *prepared : turn::PreparedTurn{};
  }
};

TEST_F(HistoryBootstrapTest, AnAgentCommandGoesAsTypedAndTheHistoryWaitsForTheNextPrompt) {
  auto row = store::create_session(std::nullopt, "chat", false);
  ASSERT_TRUE(row);
  store::ChatMessageStored earlier;
  earlier.id = "m1";
  earlier.role = "user";
  earlier.content = "the earlier question";
  earlier.created_at = std::chrono::system_clock::now();
  ASSERT_TRUE(store::upsert_message(row->id, earlier));

  SessionRecord record;
  record.session_id = row->id;
  record.meta = *row;
  record.needs_history_bootstrap = true;

  EXPECT_EQ(prepare(record, "/compact").prompt_text, "/compact");
  EXPECT_TRUE(record.needs_history_bootstrap);

  const std::string next = prepare(record, "and now?").prompt_text;
  // The checks fix the order: context heading first, typed text last.
  EXPECT_TRUE(next.starts_with("[Prior conversation context")) << next;
  EXPECT_NE(next.find("the earlier question"), std::string::npos);
  EXPECT_TRUE(next.ends_with("and now?"));
  EXPECT_FALSE(record.needs_history_bootstrap);
}

}  // namespace
}  // namespace vorrel::session_manager
