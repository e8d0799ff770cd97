// One owner per session: what a session holds beside its record (open gate details, allowed
// scopes, tool identities, turn scratch) follows it between the live slot and the background and
// goes when the session is deleted.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "session_manager/connect/disconnect.hpp"
#include "session_manager/gates/answers.hpp"
#include "session_manager/registry/session_owner.hpp"
#include "session_manager/road_fixture.hpp"

namespace vorrel::session_manager {
namespace {

using nlohmann::json;

class SessionOwnerTest : public RoadTest {
 protected:
  SessionRecord stored_session() {
    auto row = store::create_session(std::nullopt, "chat", false);
    EXPECT_TRUE(row);
    return SessionRecord::for_row(*row);
  }
  void own(const std::string& id, const std::string& scope) {
    manager->owners().with(id, [&](SessionOwner& o) {
      o.gates.session_allowed_scopes.insert(scope);
      o.tools.remember("t1", "Read a file", "read", json{{"toolName", "read_file"}});
      o.turn.pending_text = "partial";
    });
  }
  struct Seen {
    std::set<std::string> scopes;
    std::string tool_name, pending_text;
  };
  // What the road's session access finds of the session's owner; none when no record holds it.
  std::optional<Seen> seen_through_road(const std::string& id) {
    std::optional<Seen> out;
    road->with_session(id, [&](SessionRecord&, SessionOwner& o) {
      out = Seen{o.gates.session_allowed_scopes, o.tools.resolve("t1", "", "").tool_name,
                 o.turn.pending_text};
    });
    return out;
  }
};

TEST_F(SessionOwnerTest, TheOwnerFollowsTheRecordFromTheLiveSlotToTheBackground) {
  auto record = stored_session();
  const std::string id = record.session_id;
  manager->set_live_record(std::move(record));
  own(id, "bash:/tmp");
  auto live = seen_through_road(id);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->scopes, std::set<std::string>{"bash:/tmp"});
  EXPECT_EQ(live->tool_name, "read_file");
  EXPECT_EQ(live->pending_text, "partial");

  auto moved = manager->set_live_record(std::nullopt);
  ASSERT_TRUE(moved);
  (void)manager->put_background(std::move(*moved));
  auto background = seen_through_road(id);
  ASSERT_TRUE(background);
  EXPECT_EQ(background->scopes, live->scopes);
  EXPECT_EQ(background->tool_name, "read_file");
  EXPECT_EQ(background->pending_text, "partial");
  // A new turn's scratch starts afresh; the session's scopes and tool names stay.
  road->owners().erase(id);
  EXPECT_EQ(seen_through_road(id)->pending_text, "");
  EXPECT_EQ(seen_through_road(id)->scopes, live->scopes);
}

TEST_F(SessionOwnerTest, ADeletedSessionTakesItsOwnerAlongAndLeavesTheOthers) {
  auto gone_record = stored_session(), kept_record = stored_session();
  const std::string gone = gone_record.session_id, kept = kept_record.session_id;
  manager->set_live_record(std::move(gone_record));
  (void)manager->put_background(std::move(kept_record));
  own(gone, "bash:/gone");
  own(kept, "bash:/kept");
  ASSERT_EQ(manager->owners().size(), 2u);

  EXPECT_TRUE(run(forget_deleted_session(app, manager, gone)));
  EXPECT_EQ(manager->owners().size(), 1u);
  std::set<std::string> scopes;
  gates::with_gate_extras(*manager, gone,
                          [&](gates::GateExtras& g) { scopes = g.session_allowed_scopes; });
  EXPECT_TRUE(scopes.empty());
  EXPECT_EQ(seen_through_road(kept)->scopes, std::set<std::string>{"bash:/kept"});
}

// A step over the session's record that another thread holds open until released.
class HeldStep {
 public:
  HeldStep(SessionManager& manager, const std::string& id)
      : thread_([this, &manager, id] {
          manager.with_record(id, [&](SessionRecord&, SessionOwner&) {
            held_.set_value();
            release_.get_future().wait();
          });
        }) {
    held_.get_future().wait();
  }
  ~HeldStep() {
    release_.set_value();
    thread_.join();
  }

 private:
  std::promise<void> held_, release_;
  std::thread thread_;
};

TEST_F(SessionOwnerTest, ASessionsStepDoesNotWaitOnAnotherSessionsLock) {
  auto held = stored_session(), other = stored_session(), live = stored_session();
  const std::string held_id = held.session_id, other_id = other.session_id,
                    live_id = live.session_id;
  (void)manager->put_background(std::move(held));
  (void)manager->put_background(std::move(other));
  manager->set_live_record(std::move(live));
  HeldStep holding(*manager, held_id);

  // Where each session is stays known while one of them runs a step.
  EXPECT_TRUE(manager->in_background(held_id));
  EXPECT_EQ(manager->background_ids().size(), 2u);
  // The other background session and the live one run their steps meanwhile.
  EXPECT_TRUE(manager->with_background(other_id, [](SessionRecord* r) {
    if (r) r->meta.title = "changed";
    return r != nullptr;
  }));
  EXPECT_TRUE(road->with_session(other_id, [](SessionRecord& r, SessionOwner& o) {
    EXPECT_EQ(r.meta.title, "changed");
    o.turn.pending_text = "more";
  }));
  EXPECT_TRUE(manager->with_live_record(
      [&](SessionRecord& r, SessionOwner&) { EXPECT_EQ(r.session_id, live_id); }));
  // A move of another session goes on too.
  EXPECT_TRUE(manager->demote_live_to_background());
  EXPECT_TRUE(manager->promote_background_to_live(other_id));
  EXPECT_EQ(manager->live_session_ids().session_id, other_id);
}

TEST_F(SessionOwnerTest, LockingAnOwnerInsideAStepAbortsInsteadOfRiskingAWait) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto live = stored_session();
  auto background = stored_session();
  const std::string live_id = live.session_id, background_id = background.session_id;
  manager->set_live_record(std::move(live));
  manager->put_background(std::move(background));
  struct Case {
    std::string inner;  // the session whose record the live session's step reaches for
    const char* said;
  };
  for (const auto& c :
       {Case{live_id, "locked again"}, Case{background_id, "locked inside a step"}}) {
    SCOPED_TRACE(c.said);
    EXPECT_DEATH(manager->with_live([&](SessionRecord*) {
      (void)manager->with_record(c.inner, [](SessionRecord&, SessionOwner&) {});
    }),
                 c.said);
  }
  // One after the other is fine.
  EXPECT_TRUE(manager->with_record(live_id, [](SessionRecord&, SessionOwner&) {}));
  EXPECT_TRUE(manager->with_record(background_id, [](SessionRecord&, SessionOwner&) {}));
}

}  // namespace
}  // namespace vorrel::session_manager
