// Chat turns land in App sessions the sidebar lists, and say so to the windows.
#include "remote_im/app_sessions.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"

#include "remote_im/engine_fixture.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::remote_im::testing {
namespace {

struct Event {
  std::string name;
  core::json::Json payload;
};

class AppSessionsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    auto hooks = std::make_shared<app_sessions::AppHooks>();
    hooks->emit = [this](core::RawEvent event) {
      auto [name, payload] = std::move(event);
      events_.push_back({std::move(name), std::move(payload)});
    };
    app_sessions::register_app_hooks(std::move(hooks));
    engine_.app_sessions = app_sessions::recorder();
  }
  void TearDown() override {
    app_sessions::register_app_hooks(nullptr);
    EngineTest::TearDown();
  }
  std::vector<Event> events_;
};

TEST_F(AppSessionsTest, FirstTurnMakesATitledSessionAndLaterTurnsJoinIt) {
  const std::string prompt =
      "Überprüfe bitte die Tests im Ordner src und behebe alle Fehler dort\nzweite Zeile";
  send("/p 2");
  send(prompt);
  auto rows = store::load_sessions_index();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].title, "Überprüfe bitte die Tests im Ordner src und behe");
  EXPECT_EQ(core::text::char_count(rows[0].title), 48u);
  EXPECT_EQ(rows[0].project_id, "p2");
  EXPECT_EQ(rows[0].agent_session_id, "agent-1");
  auto journal = store::load_messages(rows[0].id);
  ASSERT_EQ(journal.size(), 2u);
  EXPECT_EQ(journal[0].role, "user");
  EXPECT_EQ(journal[0].content, "[Remote IM · telegram]\n" + prompt);
  EXPECT_FALSE(journal[0].is_error);
  EXPECT_EQ(journal[1].role, "assistant");
  EXPECT_EQ(journal[1].content, "done");
  EXPECT_LE(journal[0].created_at, journal[1].created_at);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].name, "session://index_changed");
  EXPECT_EQ(events_[0].payload.dump(),
            core::json::Json({{"sessionId", rows[0].id}, {"source", "remote_im"}}).dump());

  const auto binding = engine_.bindings->get(key_of(ImChannel::message("")));
  ASSERT_TRUE(binding);
  EXPECT_EQ(binding->local_session_id, rows[0].id);
  EXPECT_EQ(binding->pending_mode, PendingMode::Continue);

  script_ = [](const RunRequest&) {
    RunResult r;
    r.error = "boom";
    return r;
  };
  send("again");
  rows = store::load_sessions_index();
  ASSERT_EQ(rows.size(), 1u);
  journal = store::load_messages(rows[0].id);
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_TRUE(journal[3].is_error);
  EXPECT_FALSE(journal[2].is_error);
  EXPECT_EQ(rows[0].agent_session_id, "agent-1");  // the first turn's agent session
}

TEST_F(AppSessionsTest, AFoundSessionGetsTheTitleOnlyWhenItsOwnIsAPlaceholder) {
  struct Case {
    const char* old_title;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"New chat", "fix it"}, {"Remote IM · feishu", "fix it"}, {"Remote IM notes", "fix it"},
      {"Remote", "Remote"},   {"My own title", "My own title"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.old_title);
    auto row = store::create_session(std::nullopt, c.old_title, false);
    ASSERT_TRUE(row);
    ScopeBinding b = fresh_binding("/work/beta");
    b.local_session_id = row->id;
    b.project_id = "p2";
    b.agent_session_id = "  ";
    const auto out = app_sessions::mirror_turn(b, "  fix it  \r\nmore", "ok", false, "slack");
    EXPECT_EQ(out.local_session_id, row->id);
    for (const auto& r : store::load_sessions_index()) {
      if (r.id != row->id) continue;
      EXPECT_EQ(r.title, c.expected);
      EXPECT_EQ(r.project_id, "p2");
      EXPECT_EQ(r.agent_session_id, std::nullopt);  // blank agent id: not written
    }
  }
  EXPECT_EQ(app_sessions::session_title(" \nsecond", "telegram"), "Remote IM · telegram");
}

TEST_F(AppSessionsTest, ADeletedSessionFallsBackToTheOneOfTheAgentId) {
  auto row = store::create_session(std::string_view("p1"), "Mine", false);
  ASSERT_TRUE(row);
  row->agent_session_id = "agent-9";
  ASSERT_TRUE(store::upsert_session_meta(*row));
  ScopeBinding b = fresh_binding("/work/alpha");
  b.agent_session_id = " agent-9 ";
  EXPECT_EQ(app_sessions::find_app_session(b.local_session_id, "agent-9"), row->id);
  EXPECT_EQ(app_sessions::mirror_turn(b, "p", "r", false, "telegram").local_session_id, row->id);
  EXPECT_EQ(store::load_sessions_index().size(), 1u);
}

TEST_F(AppSessionsTest, CompactMarkersAreWrittenAndAnnounced) {
  struct Case {
    ContextCompactSnapshot compact;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"manual", 900, 300, {}, "  before release "},
       "context_compact|manual|tokens:900->300|note:before release"},
      {{"auto", {}, 250, "  a preview\n", {}}, "context_compact|auto|tokens_after:250\na preview"},
      {{"Manual", 10, {}, {}, "  "}, "context_compact|auto|tokens_before:10"},
      {{"manual", {}, {}, {}, {}}, "context_compact|manual"},
  };
  for (const auto& c : cases) EXPECT_EQ(app_sessions::compact_marker_text(c.compact), c.text);

  ScopeBinding unknown = fresh_binding("/work/alpha");
  EXPECT_EQ(app_sessions::append_compact_marker(unknown, cases[0].compact), std::nullopt);
  EXPECT_TRUE(events_.empty());

  auto row = store::create_session(std::nullopt, "x", false);
  ASSERT_TRUE(row);
  ScopeBinding b = unknown;
  b.local_session_id = row->id;
  const auto id = app_sessions::append_compact_marker(b, cases[2].compact);
  ASSERT_TRUE(id);
  const auto journal = store::load_messages(row->id);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].role, "tool");
  EXPECT_EQ(journal[0].marker, "context_compact");
  EXPECT_EQ(journal[0].content, "context_compact|auto|tokens_before:10");
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[0].name, "session://context_compact");
  EXPECT_EQ(events_[0].payload.dump(),
            core::json::Json({{"content", "context_compact|auto|tokens_before:10"},
                              {"messageId", *id},
                              {"note", "  "},
                              {"sessionId", row->id},
                              {"summaryPreview", nullptr},
                              {"tokensAfter", nullptr},
                              {"tokensBefore", 10},
                              {"trigger", "Manual"}})
                .dump());
  EXPECT_EQ(events_[1].name, "session://index_changed");
}

TEST_F(EngineTest, WithoutRegisteredHooksTheTurnIsStillCopied) {
  engine_.app_sessions = app_sessions::recorder();
  send("hello");
  ASSERT_EQ(store::load_sessions_index().size(), 1u);
  EXPECT_EQ(channel_.texts(), (std::vector<std::string>{"Working…", "done"}));
}

}  // namespace
}  // namespace vorrel::remote_im::testing
