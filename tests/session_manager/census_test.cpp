// Counting agent processes, dropping dead entries, the process-limit event and the list of agents
// a connect started but did not hand to a session yet.
#include "session_manager/census.hpp"

#include <gtest/gtest.h>

#include "session_manager/agent_fixture.hpp"

namespace vorrel::session_manager::process {
namespace {

using testing_support::AgentFixture;

TEST(ProcessCensus, CountsAliveEntriesWithEqualKeysOnce) {
  struct Case {
    const char* name;
    std::vector<CensusEntry> entries;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"empty", {}, 0},
      {"shared key counts once", {{"k1", true}, {"k1", true}}, 1},
      {"distinct keys", {{"k1", true}, {"k2", true}}, 2},
      {"dead entries do not count", {{"k1", false}, {"", false}}, 0},
      {"blank keys count per entry", {{"", true}, {"  ", true}, {"k1", true}}, 3},
      {"a dead co-tenant does not hide a live one", {{"k1", false}, {"k1", true}}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(count_distinct_processes(c.entries), c.expected) << c.name;
}

TEST(ProcessCensus, LimitMessageHoldsTheShownLimitBetweenOneAndThirtyTwo) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "max 1 "}, {8, "max 8 "}, {32, "max 32 "}, {40, "max 32 "}};
  for (const auto& [limit, shown] : cases) {
    const auto text = process_limit_message(limit);
    EXPECT_NE(text.find(shown), std::string::npos) << limit << ": " << text;
    EXPECT_TRUE(text.starts_with("Agent process limit reached")) << text;
  }
}

TEST(ProcessCensus, SpawningAgentsAreTakenPerSessionAndForgottenPerKeyInOrder) {
  SpawningAgents list;
  list.register_spawning_agent({"k1", "s1", nullptr});
  list.register_spawning_agent({"k2", std::nullopt, nullptr});
  list.register_spawning_agent({"k3", "s2", nullptr});
  list.register_spawning_agent({"k4", "s1", nullptr});
  list.register_spawning_agent({"k2", "s3", nullptr});

  auto taken = list.take_entries_for_session("s1");
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].process_key, "k1");
  EXPECT_EQ(taken[1].process_key, "k4");
  EXPECT_TRUE(list.take_entries_for_session("").empty());  // entries without a session stay

  list.forget_spawning_agents("k2");
  auto rest = list.take_entries_for_session("s2");
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].process_key, "k3");
  EXPECT_EQ(list.size(), 0u);
}

class CensusTest : public AgentFixture {};

TEST_F(CensusTest, LiveAndBackgroundOnOneProcessCountOnceAndDeadEntriesAreDropped) {
  auto shared = spawn_agent(), parked_agent = spawn_agent(), dying = spawn_agent();
  manager->set_live_record(record("s-live", shared, "k-shared"));
  put_background(record("s-bg", shared, "k-shared"));
  auto orphan = record("s-noagent", shared, "k-none");
  orphan.agent.reset();
  put_background(std::move(orphan));
  put_parked(parked("s-parked", parked_agent, "k-parked"));
  put_parked(parked("s-dead", dying, ""));
  EXPECT_EQ(count_live_agent_processes(*manager), 3u);

  run(kill_agent_with_timeout(dying.handle));
  EXPECT_EQ(count_live_agent_processes(*manager), 2u);

  prune_dead_parked(*manager);
  prune_dead_background(*manager);
  EXPECT_FALSE(is_parked("s-dead"));
  EXPECT_TRUE(is_parked("s-parked"));
  manager->with_background([](BackgroundSessions& b) {
    EXPECT_EQ(b.find("s-noagent"), nullptr);
    EXPECT_NE(b.find("s-bg"), nullptr);
  });
  EXPECT_TRUE(named(kProcessLimitEvent).empty());
}

TEST_F(CensusTest, FinishedBackgroundSessionsAreOfferedToParkingOneByOne) {
  auto agent = spawn_agent();
  put_background(record("s-a", agent, "k"));
  put_background(record("s-b", agent, "k"));
  std::vector<std::string> offered;
  park_finished_background(*manager, [&](const std::string& id) {
    // The background lock is free while parking runs.
    manager->with_background([](BackgroundSessions&) {});
    offered.push_back(id);
  });
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(offered, (std::vector<std::string>{"s-a", "s-b"}));
}

TEST_F(CensusTest, ProcessLimitEventGoesToTheWindowsWithTheLimitAsGiven) {
  emit_process_limit(app, "s1", 0);
  auto sent = named(kProcessLimitEvent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].mirror);
  EXPECT_EQ(sent[0].payload["sessionId"], "s1");
  EXPECT_EQ(sent[0].payload["maxConcurrentAgents"], 0);
  EXPECT_EQ(sent[0].payload["code"], "PROCESS_LIMIT");
  EXPECT_EQ(sent[0].payload["message"], process_limit_message(1));
}

}  // namespace
}  // namespace vorrel::session_manager::process
