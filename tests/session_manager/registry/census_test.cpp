// Counting agent processes, dropping dead entries, the process-limit event and the list of agents
// a connect started but did not hand to a session yet.
#include "core/results/session.hpp"
#include "session_manager/registry/capacity.hpp"
#include "session_manager/registry/events.hpp"
#include "session_manager/registry/pool.hpp"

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
  // Each entry is a process key and whether the process is alive. Dead entries are left out first,
  // then equal keys count once. Blank keys cannot show that two entries share a process, so "", "
  // " and "k1" give 3.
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
  // The limit is held within 1 to 32 for display: 0 shows as 1 and 40 as 32. The space after each
  // number keeps "max 1 " from matching a longer number such as "max 10".
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "max 1 "}, {8, "max 8 "}, {32, "max 32 "}, {40, "max 32 "}};
  for (const auto& [limit, shown] : cases) {
    const auto text = process_limit_message(limit);
    EXPECT_NE(text.find(shown), std::string::npos) << limit << ": " << text;
    EXPECT_TRUE(text.starts_with("Agent process limit reached")) << text;
  }
}

TEST(ProcessCensus, SpawningAgentsAreTakenPerSessionAndForgottenPerKeyInOrder) {
  auto manager = SessionManager::create();
  // The key k2 is listed twice, once with no session and once for s3, so that forgetting by key
  // has two entries to remove.
  for (auto [key, session] : {std::pair<const char*, const char*>{"k1", "s1"},
                              {"k2", nullptr},
                              {"k3", "s2"},
                              {"k4", "s1"},
                              {"k2", "s3"}})
    register_spawning_agent(
        *manager, {key, session ? std::optional<std::string>(session) : std::nullopt, nullptr});

  // Taking also removes: k1 and k4 come out in the order they were registered, and k2, k3 and k2
  // remain.
  auto taken = take_entries_for_session(*manager, "s1");
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].process_key, "k1");
  EXPECT_EQ(taken[1].process_key, "k4");
  EXPECT_TRUE(take_entries_for_session(*manager, "").empty());  // entries without a session stay

  // Removes both k2 entries, whatever session they belong to. Only k3 is left, and taking it for
  // s2 empties the list.
  forget_spawning_agents(*manager, "k2");
  auto rest = take_entries_for_session(*manager, "s2");
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].process_key, "k3");
  EXPECT_TRUE(manager->with_spawning([](auto& list) { return list.empty(); }));
}

class CensusTest : public AgentFixture {};

TEST_F(CensusTest, LiveAndBackgroundOnOneProcessCountOnceAndDeadEntriesAreDropped) {
  auto shared = spawn_agent(), parked_agent = spawn_agent(), dying = spawn_agent();
  manager->set_live_record(record("s-live", shared, "k-shared"));
  put_background(record("s-bg", shared, "k-shared"));
  auto orphan = record("s-noagent", shared, "k-none");
  // A background record without an agent adds nothing to the count, and pruning removes it as a
  // dead one.
  orphan.agent.reset();
  put_background(std::move(orphan));
  put_parked(parked("s-parked", parked_agent, "k-parked"));
  put_parked(parked("s-dead", dying, ""));
  // Three processes: k-shared once for its two sessions, k-parked, and the agent with the blank
  // key.
  EXPECT_EQ(count_live_agent_processes(*manager), 3u);

  run(kill_agent_with_timeout(dying.handle));
  // The count falls before any pruning, so counting looks at whether each process is alive and
  // does not depend on dead entries having been dropped.
  EXPECT_EQ(count_live_agent_processes(*manager), 2u);

  prune_dead_parked(*manager);
  prune_dead_background(*manager);
  EXPECT_FALSE(is_parked("s-dead"));
  EXPECT_TRUE(is_parked("s-parked"));
  EXPECT_FALSE(manager->in_background("s-noagent"));
  EXPECT_TRUE(manager->in_background("s-bg"));
  EXPECT_TRUE(named(core::events::kSessionProcessLimit.name).empty());
}

// All three sessions share one process, so the choice rests on the state of each record: the two
// that are ready are parked, and the streaming one stays in the background.
TEST_F(CensusTest, FinishedBackgroundSessionsAreParkedAndRunningOnesStay) {
  auto agent = spawn_agent();
  put_background(record("s-a", agent, "k"));
  put_background(record("s-b", agent, "k"));
  auto streaming = record("s-streaming", agent, "k");
  streaming.state = TurnState::Streaming;
  streaming.streaming_message_id = "m1";
  put_background(std::move(streaming));
  park_finished_background(*manager);
  EXPECT_TRUE(is_parked("s-a"));
  EXPECT_TRUE(is_parked("s-b"));
  EXPECT_FALSE(is_parked("s-streaming"));
  EXPECT_TRUE(manager->in_background("s-streaming"));
}

TEST_F(CensusTest, ProcessLimitEventGoesToTheWindowsWithTheLimitAsGiven) {
  emit_process_limit(app, "s1", 0);
  auto sent = named(core::events::kSessionProcessLimit.name);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].mirror);
  EXPECT_EQ(sent[0].payload["sessionId"], "s1");
  // The payload keeps the limit as given, 0, while the message text shows it raised to 1.
  EXPECT_EQ(sent[0].payload["maxConcurrentAgents"], 0);
  EXPECT_EQ(sent[0].payload["code"], "PROCESS_LIMIT");
  EXPECT_EQ(sent[0].payload["message"], process_limit_message(1));
}

}  // namespace
}  // namespace vorrel::session_manager::process
