// "/context": every combination of reported, compacted and estimated figures has its line.
#include <limits>

#include <gtest/gtest.h>

#include "remote_im/engine_fixture.hpp"

namespace vorrel::remote_im::testing {
namespace {

using store::ChatMessageStored;

ChatMessageStored msg(std::string role, std::string content,
                      std::optional<std::string> marker = std::nullopt) {
  ChatMessageStored m;
  m.id = "m";
  m.role = std::move(role);
  m.content = std::move(content);
  m.marker = std::move(marker);
  return m;
}

TEST(ContextReportTest, EachFigureSaysWhereItComesFrom) {
  ScopeBinding bare;
  ScopeBinding with_compact;
  with_compact.last_compact = ContextCompactSnapshot{"manual", 900, 300, {}, {}};
  ScopeBinding reported;
  reported.agent_session_id = "a-1";
  reported.context_usage = ContextUsageSnapshot{1234567, 1200, {}, {}, {}, {}, "agent"};
  ScopeBinding before_only;
  before_only.agent_session_id = "a-2";
  before_only.last_compact = ContextCompactSnapshot{"auto", 5000, {}, {}, {}};
  ScopeBinding partial;
  partial.agent_session_id = "a-3";
  partial.context_usage = ContextUsageSnapshot{{}, {}, 7, {}, {}, {}, "agent"};
  ScopeBinding agent_only;
  agent_only.agent_session_id = "a-4";

  const std::vector<ChatMessageStored> after_marker = {
      msg("user", "old words before the compaction"),
      msg("tool", "context_compact|manual|tokens:80000->12000", "context_compact"),
      msg("user", std::string(400, 'x'))};
  const std::vector<ChatMessageStored> visible = {msg("assistant", "hello"),
                                                  msg("tool", std::string(100, 't')),
                                                  msg("user", "zzzz", "turn_end")};
  struct Case {
    const char* name;
    ScopeBinding binding;
    std::vector<ChatMessageStored> journal;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"new conversation",
       bare,
       {},
       "**Current session context**\n- size: unavailable (no active agent session)"},
      {"no session but a compaction",
       with_compact,
       {},
       "**Current session context**\n- size: unavailable (no active agent session)\n"
       "- last compact: manual (900 → 300 tokens)"},
      {"agent-reported with input only",
       reported,
       {},
       "**Current session context**\n- used: **1,234,567 tokens** (agent-reported)\n"
       "- input / output: 1,200 / -\n- agent session: `a-1`"},
      {"compaction without the after count", before_only, visible,
       "**Current session context**\n- used: unavailable — the last compact event did not "
       "report token counts\n- last compact: auto (before 5,000 tokens)\n- agent session: `a-2`"},
      {"partial report",
       partial,
       {},
       "**Current session context**\n- used: total unavailable (partial agent report)\n"
       "- input / output: - / 7\n- agent session: `a-3`"},
      {"journal marker plus what came after", bare, after_marker,
       "**Current session context**\n- used: **~12,100 tokens** (reported post-compact base + "
       "visible-message estimate)\n- last compact: manual (80,000 → 12,000 tokens)"},
      {"binding's compaction, journal without marker",
       [&] {
         auto b = with_compact;
         b.agent_session_id = "a-5";
         return b;
       }(),
       visible,
       "**Current session context**\n- last known: **300 tokens** after compact (current "
       "growth unavailable)\n- last compact: manual (900 → 300 tokens)\n- agent session: `a-5`"},
      {"journal failed to load",
       agent_only,
       {},
       "**Current session context**\n- used: unavailable (send a message, then retry)\n"
       "- agent session: `a-4`"},
      {"visible-message estimate", bare, visible,
       "**Current session context**\n- used: **~2 tokens** (visible-message estimate, not "
       "model tokenizer output)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engine::context_report(c.binding, c.journal, "en"), c.expected);
  }
  EXPECT_EQ(engine::context_report(bare, {}, "de"),
            "**当前会话上下文**\n- 大小：暂无（当前没有 agent 会话）");
}

TEST(ContextReportTest, MarkersReadBackPieceByPiece) {
  struct Case {
    const char* content;
    ContextCompactSnapshot expected;
  };
  const std::vector<Case> cases = {
      {"context_compact|manual|tokens:900->300|note:before release",
       {"manual", 900, 300, {}, "before release"}},
      {"context_compact|auto|tokens_after:250\n  the preview  ",
       {"auto", {}, 250, "the preview", {}}},
      {"context_compact|tokens:12k->+40", {"auto", {}, 40, {}, {}}},
      {"context_compact|tokens_before:7|tokens:1->2|tokens_before:", {"auto", {}, 2, {}, {}}},
      {"context_compact|tokens:18446744073709551616->1|manual", {"manual", {}, 1, {}, {}}},
      {"context_compact|tokens:5|note:a:b", {"auto", {}, {}, {}, "a:b"}},
      {"context_compact|auto\n   ", {"auto", {}, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(engine::parse_compact_marker(c.content), c.expected);
  }
}

TEST(ContextReportTest, EstimateCountsCharactersOfVisibleMessages) {
  auto thought = msg("assistant", "abc");
  thought.thought = "defgh";
  struct Case {
    const char* name;
    std::vector<ChatMessageStored> journal;
    std::uint64_t expected;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 0},
      {"ten characters", {msg("user", "0123456789")}, 3},
      {"tool row and compact marker",
       {msg("tool", "xxxx"), msg("user", "yyyy", "context_compact")},
       0},
      {"other marker counts", {msg("user", "yyyy", "something_else")}, 1},
      {"Chinese characters count once", {msg("user", "你好世界")}, 1},
      {"thought counts", {thought}, 2},
      {"skipped markers",
       {msg("a", "x", "turn_end"), msg("a", "x", "tool_step"), msg("a", "x", "turn_cancelled")},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engine::estimate_transcript_tokens(c.journal), c.expected);
  }
  EXPECT_EQ(engine::group_thousands(std::numeric_limits<std::uint64_t>::max()),
            "18,446,744,073,709,551,615");
}

TEST_F(EngineTest, ContextReadsTheJournalOfTheConversationsAppSession) {
  send("/ctx");
  ASSERT_EQ(channel_.texts().size(), 1u);
  EXPECT_EQ(channel_.texts()[0],
            "**Current session context**\n- size: unavailable (no active agent session)");
  const auto binding = engine_.bindings->get(key_of(ImChannel::message("")));
  ASSERT_TRUE(binding);
  auto marker = msg("tool", "context_compact|manual|tokens:80000->12000", "context_compact");
  marker.id = "k1";
  auto user = msg("user", std::string(400, 'x'));
  user.id = "k2";
  ASSERT_TRUE(store::upsert_message(binding->local_session_id, marker));
  ASSERT_TRUE(store::upsert_message(binding->local_session_id, user));
  channel_.clear();
  send("/context");
  ASSERT_EQ(channel_.texts().size(), 1u);
  EXPECT_NE(channel_.texts()[0].find("~12,100 tokens"), std::string::npos) << channel_.texts()[0];
  EXPECT_TRUE(runs_.empty());
}

}  // namespace
}  // namespace vorrel::remote_im::testing
