// Runtime snapshots of a session in each slot, and the lock-busy object when a lock stays taken.
#include "session_manager/registry/runtime_snapshot.hpp"

#include <gtest/gtest.h>

#include "session_manager/agent_fixture.hpp"

namespace vorrel::session_manager::process {
namespace {

using namespace std::chrono_literals;
using testing_support::AgentFixture;

// Checks the JSON snapshot of a session's runtime state for the live, background and parked slots,
// for a session whose agent is gone, and for a lock that stays taken. Each test places its
// sessions in the fixture's manager and reads them back by session id through
// runtime_snapshot_for_export. An unknown id gives no snapshot, while a taken lock gives a small
// substitute object, so the two outcomes can be told apart. The key helper lists names in
// iteration order, which lets live and parked snapshots be compared with one shared list.
std::vector<std::string> keys_of(const nlohmann::json& j) {
  std::vector<std::string> out;
  for (const auto& [k, _] : j.items()) out.push_back(k);
  return out;
}

// The names stand in byte order because nlohmann::json iterates its keys sorted. A new key has to
// go in at its sorted place, or the comparison fails.
const std::vector<std::string> kSnapshotKeys = {"agentAlive",
                                                "agentSessionId",
                                                "backend",
                                                "effort",
                                                "lastError",
                                                "mode",
                                                "modelId",
                                                "needsHistoryBootstrap",
                                                "openToolCount",
                                                "permissionPolicy",
                                                "pid",
                                                "processId",
                                                "projectPath",
                                                "promptInFlight",
                                                "slot",
                                                "state",
                                                "streamingMessageId",
                                                "toolsThisTurn"};

class RuntimeSnapshotTest : public AgentFixture {};

TEST_F(RuntimeSnapshotTest, LiveBackgroundAndParkedSessionsGiveTheirSlotAndState) {
  auto agent = spawn_agent();
  // The three sessions share one agent and one process key, so the differences between their
  // snapshots come from the slot and the fields set here.
  auto live = record("s-live", agent, "k1");
  live.model_id = "vorrel-4.6";
  live.permission_policy = connect::PermissionPolicy::AcceptEdits;
  live.open_tool_ids = {"t1", "t2"};
  live.prompt_in_flight = true;
  live.last_error = SessionError{SessionErrorCode::AGENT_CRASHED, "gone"};
  manager->set_live_record(std::move(live));
  auto bg = record("s-bg", agent, "k1");
  bg.state = TurnState::Streaming;
  bg.streaming_message_id = "m1";
  put_background(std::move(bg));
  auto p = parked("s-parked", agent, "k1");
  p.agent_session_id = "agent-parked";
  p.needs_history_bootstrap = true;
  put_parked(std::move(p));

  auto l = runtime_snapshot_for_export(manager, "s-live");
  ASSERT_TRUE(l);
  EXPECT_EQ(keys_of(*l), kSnapshotKeys);
  EXPECT_EQ(l->dump(), nlohmann::json::parse(l->dump()).dump());  // keys in byte order
  EXPECT_EQ((*l)["slot"], "live");
  // The state name is capitalised here, unlike the lowercase word in the state payload, and a
  // prompt in flight does not change it from Ready.
  EXPECT_EQ((*l)["state"], "Ready");
  EXPECT_EQ((*l)["agentAlive"], true);
  EXPECT_EQ((*l)["pid"], standin.root().string());
  EXPECT_EQ((*l)["processId"], "k1");
  EXPECT_EQ((*l)["agentSessionId"], "agent-s-live");
  EXPECT_EQ((*l)["permissionPolicy"], "accept_edits");
  EXPECT_EQ((*l)["openToolCount"], 2);
  EXPECT_EQ((*l)["promptInFlight"], true);
  EXPECT_EQ((*l)["lastError"], (nlohmann::json{{"code", "AGENT_CRASHED"}, {"message", "gone"}}));
  EXPECT_EQ((*l)["effort"], nullptr);

  auto b = runtime_snapshot_for_export(manager, "s-bg");
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)["slot"], "background");
  EXPECT_EQ((*b)["state"], "Streaming");
  EXPECT_EQ((*b)["streamingMessageId"], "m1");

  auto pk = runtime_snapshot_for_export(manager, "s-parked");
  ASSERT_TRUE(pk);
  EXPECT_EQ(keys_of(*pk), kSnapshotKeys);
  EXPECT_EQ((*pk)["slot"], "parked");
  EXPECT_EQ((*pk)["state"], "Ready");
  EXPECT_EQ((*pk)["agentSessionId"], "agent-parked");
  EXPECT_EQ((*pk)["needsHistoryBootstrap"], true);
  // A parked session still reports the turn fields, as zero, false or null, so a reader finds the
  // same keys in either slot.
  EXPECT_EQ((*pk)["toolsThisTurn"], 0);
  EXPECT_EQ((*pk)["promptInFlight"], false);
  EXPECT_EQ((*pk)["lastError"], nullptr);

  EXPECT_EQ(runtime_snapshot_for_export(manager, "s-elsewhere"), std::nullopt);
}

TEST_F(RuntimeSnapshotTest, ARecordWithoutItsAgentShowsDisconnectedAndNoProcess) {
  auto r = record("s-live", spawn_agent(), "k1");
  // std::exchange empties the record's handle while passing the agent to the kill, so the record
  // stored below no longer holds an agent.
  run(kill_agent_with_timeout(std::exchange(r.agent, nullptr)));
  r.mark_detached();
  manager->set_live_record(std::move(r));
  auto snap = runtime_snapshot_for_export(manager, "s-live");
  ASSERT_TRUE(snap);
  EXPECT_EQ((*snap)["state"], "Disconnected");
  EXPECT_EQ((*snap)["agentAlive"], false);
  EXPECT_EQ((*snap)["pid"], nullptr);
}

TEST_F(RuntimeSnapshotTest, AStuckLiveLockGivesTheLockBusyObjectWithinTheBudget) {
  // Another thread holds the live session's lock.
  manager->set_live(LiveSession{"s-live", "chat", ""});
  // Both promises are captured by reference, so they are declared before the thread and must
  // outlive it.
  std::promise<void> release;
  std::promise<void> holding;
  std::thread holder([&] {
    manager->with_live([&](SessionRecord*) {
      holding.set_value();
      release.get_future().wait();
    });
  });
  // The holder signals from inside with_live, so once this wait returns the lock is certainly
  // taken and the snapshot cannot get in first.
  holding.get_future().wait();
  const auto started = std::chrono::steady_clock::now();
  // No session has this id, yet the answer is the busy object and not an empty result: with the
  // lock taken, it cannot be known whether the id is live.
  auto snap = runtime_snapshot_for_export(manager, "s-any");
  const auto waited = std::chrono::steady_clock::now() - started;
  // The release has to come before the join, or the holder would wait forever. Both come before
  // the fatal assertion, since returning early with a joinable std::thread would end the process.
  release.set_value();
  holder.join();

  ASSERT_TRUE(snap);
  // The note is taken from lock_busy_snapshot itself, so its wording can change without touching
  // this test.
  EXPECT_EQ(*snap, (nlohmann::json{{"slot", "unknown"},
                                   {"state", "LockBusy"},
                                   {"lockBusy", "inner"},
                                   {"note", lock_busy_snapshot("inner")["note"]}}));
  // The lower bound shows that the call kept trying for its two seconds before giving up; the
  // upper one leaves slack for a slow machine.
  EXPECT_GE(waited, 2s);
  EXPECT_LT(waited, 4s);
  EXPECT_EQ(lock_busy_snapshot("parked")["lockBusy"], "parked");
}

}  // namespace
}  // namespace vorrel::session_manager::process
