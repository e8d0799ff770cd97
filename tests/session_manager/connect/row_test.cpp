// What a connect writes to the session's index row: only the fields the open of the agent session
// settles. A connect reads its copy of the row before the agent session opens; a rename, pin or
// archive made while it opens survives the connect's write.
#include <gtest/gtest.h>

#include "session_manager/connect/road.hpp"
#include "store/sessions_index.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::session_manager::connect {
namespace {

class ConnectRowTest : public store::testing::DataRootTest {
 protected:
  std::optional<store::SessionMeta> row(const std::string& id) {
    for (auto& r : store::load_sessions_index())
      if (r.id == id) return r;
    return std::nullopt;
  }
};

TEST_F(ConnectRowTest, TheOpenedRowKeepsWhatChangedMeanwhileAndTakesTheAgentSession) {
  auto created = store::create_session(std::nullopt, "New chat", false);
  ASSERT_TRUE(created);
  const std::string id = created->id;
  // The connect's copy, taken before the agent session opened, with a fork requested.
  store::SessionMeta copy = *created;
  ASSERT_TRUE(store::patch_session_meta(id, [] {
    store::SessionMetaPatch fork;
    fork.fork_agent_session = true;
    fork.fork_rewind_prompt_index = std::uint32_t{3};
    return fork;
  }()));
  // Meanwhile the user renames and pins the chat.
  ASSERT_TRUE(store::rename_session(id, "Renamed while connecting"));
  ASSERT_TRUE(store::update_sessions_index([&](std::vector<store::SessionMeta>& rows) {
    for (auto& r : rows)
      if (r.id == id) r.pinned = true;
    return std::expected<void, std::string>{};
  }));

  copy.agent_session_id = "agent-7";
  copy.model_id = "model-b";
  copy.effort = "high";
  copy.mode = "plan";
  copy.permission_policy = "ask";
  copy.fork_agent_session = false;
  copy.fork_rewind_prompt_index.reset();
  patch_row(id, opened_row_patch(copy));

  const auto stored = row(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->title, "Renamed while connecting");
  EXPECT_TRUE(stored->pinned);
  EXPECT_EQ(stored->agent_session_id, "agent-7");
  EXPECT_EQ(stored->model_id, "model-b");
  EXPECT_EQ(stored->effort, "high");
  EXPECT_EQ(stored->mode, "plan");
  EXPECT_EQ(stored->permission_policy, "ask");
  EXPECT_FALSE(stored->fork_agent_session);
  EXPECT_EQ(stored->fork_rewind_prompt_index, std::nullopt);
}

TEST_F(ConnectRowTest, APatchOfAMissingRowAddsNoRow) {
  store::SessionMeta gone;
  gone.id = "gone";
  gone.agent_session_id = "agent-1";
  patch_row(gone.id, opened_row_patch(gone));
  EXPECT_TRUE(store::load_sessions_index().empty());
}

}  // namespace
}  // namespace vorrel::session_manager::connect
