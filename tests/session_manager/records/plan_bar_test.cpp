// The stored plan bar: its file form, the body cap, settling, and the updates from plan events.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "core/clock.hpp"
#include "session_manager/records/plan_bar.hpp"
#include "session_manager/routing/plan_updates.hpp"
#include "store/store_fixture.hpp"
#include "support/plan_bar_edits.hpp"
#include "support/unreadable_places.hpp"

namespace vorrel::session_manager::control {
namespace {

using nlohmann::json;

// Gives the tests the raw path of a stored bar, so they can plant file contents or compare bytes
// without going through load and save.
class PlanBarStore : public store::testing::DataRootTest {
 protected:
  std::filesystem::path file(const char* id = "s1") const {
    return root() / "sessions" / id / "plan_chrome.json";
  }
};

TEST(PlanBody, CapCutsAtACharacterBoundary) {
  const std::string four = "\xF0\x9F\x98\x80";  // one four-byte character
  struct Case {
    std::string in;
    std::string out;
  };
  // The cap is 200000 bytes of text, and the ellipsis is added on top of it. In the third case
  // 199998 + 4 bytes is 200002, and a cut at 200000 would split the character, so the cut moves
  // back to 199998. In the fourth, the NUL is dropped before measuring: 200001 bytes become
  // 200000, which fits, so no ellipsis appears. That input needs its explicit length of 3, since a
  // plain literal would end at the NUL.
  const Case cases[] = {
      {std::string(200000, 'a'), std::string(200000, 'a')},
      {std::string(200001, 'a'), std::string(200000, 'a') + "\u2026"},
      {std::string(199998, 'a') + four, std::string(199998, 'a') + "\u2026"},
      {std::string("a\0b", 3) + std::string(199998, 'c'), "ab" + std::string(199998, 'c')},
  };
  for (const auto& c : cases) EXPECT_EQ(cap_plan_body(c.in), c.out) << c.in.size();
}

TEST_F(PlanBarStore, SavedFileHasItsFourteenKeysInOrder) {
  PlanChromeStored chrome;
  chrome.title = "Plan";
  chrome.entries = json::array();
  // 250 entries go past the stored limit of 200, so the load below shows the cut.
  for (int i = 0; i < 250; ++i) chrome.entries.push_back(i);
  chrome.rpc_id = 7;
  chrome.updated_at = "2026-01-01T00:00:00+00:00";
  ASSERT_TRUE(save_plan_chrome("s1", chrome));
  const auto text = read_file(file());
  EXPECT_EQ(text.back(), '}');
  EXPECT_TRUE(text.starts_with("{\n  \"title\": \"Plan\",\n  \"body\": \"\",\n  \"entries\": [\n"));
  const char* keys[] = {"title",
                        "body",
                        "entries",
                        "waiting",
                        "visible",
                        "rpcId",
                        "toolCallId",
                        "barDismissed",
                        "userClosed",
                        "closedToolCallId",
                        "closedRpcId",
                        "gateStale",
                        "awaitingAgentApproval",
                        "updatedAt"};
  std::size_t at = 0;
  for (const char* key : keys) {
    // Each search starts where the previous key was found, so a key out of order is not found. The
    // newline and exactly two spaces match top-level keys only, as nested ones are indented
    // deeper.
    auto pos = text.find("\n  \"" + std::string(key) + "\": ", at);
    ASSERT_NE(pos, std::string::npos) << key;
    at = pos;
  }
  auto loaded = load_plan_chrome("s1");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->entries.size(), 200u);
  EXPECT_EQ(loaded->rpc_id, 7u);
  EXPECT_EQ(loaded->updated_at, "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(chrome.entries.size(), 250u);  // the caller's record is not changed
}

// A file an earlier build wrote (or the page sent) is read and written back in the stored form:
// every key, in its order, a missing one at its default; a wrong value is refused by its key.
TEST(PlanBarRecord, ReadsOldFilesAndWritesTheStoredForm) {
  struct Case {
    const char* file;
    const char* written;  // nothing: refused with `error`
    const char* error;
  };
  // The second case mixes several rules: keys arrive out of order, `later` is unknown and gets
  // dropped, and missing keys take their defaults. The rpcId is the largest 64-bit unsigned value,
  // which would not survive a trip through a double or a signed integer. The entry's own keys come
  // back sorted, content before status, because nlohmann's default object is a sorted map.
  const Case cases[] = {
      {"{}",
       R"({"title":"","body":"","entries":null,"waiting":false,"visible":false,"rpcId":null,)"
       R"("toolCallId":null,"barDismissed":false,"userClosed":false,"closedToolCallId":null,)"
       R"("closedRpcId":null,"gateStale":false,"awaitingAgentApproval":false,"updatedAt":""})",
       nullptr},
      {R"({"updatedAt":"2026-01-01T00:00:00+00:00","entries":[{"status":"done","content":"a"}],)"
       R"("rpcId":18446744073709551615,"title":"P","toolCallId":null,"closedRpcId":3,)"
       R"("waiting":true,"later":{"x":1}})",
       R"({"title":"P","body":"","entries":[{"content":"a","status":"done"}],"waiting":true,)"
       R"("visible":false,"rpcId":18446744073709551615,"toolCallId":null,"barDismissed":false,)"
       R"("userClosed":false,"closedToolCallId":null,"closedRpcId":3,"gateStale":false,)"
       R"("awaitingAgentApproval":false,"updatedAt":"2026-01-01T00:00:00+00:00"})",
       nullptr},
      {R"({"title":null})", nullptr, "chrome.title: expected a string"},
      {R"({"rpcId":-1})", nullptr, "chrome.rpcId: number out of range"},
      {R"({"closedRpcId":2.5})", nullptr, "chrome.closedRpcId: expected a whole number"},
      {R"({"gateStale":"no"})", nullptr, "chrome.gateStale: expected a boolean"},
      {R"([])", nullptr, "chrome: expected an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto chrome = plan_chrome_from_json(json::parse(c.file));
    if (!c.written) {
      if (chrome) {
        ADD_FAILURE() << "read as it is";
      } else {
        EXPECT_EQ(chrome.error(), c.error);
      }
      continue;
    }
    if (!chrome) {
      ADD_FAILURE() << chrome.error();
      continue;
    }
    // Compared as text, since two equal JSON objects would hide a difference in key order.
    EXPECT_EQ(to_json(*chrome).dump(), c.written);
    // The written form must read back to the same record, so loading and saving again changes
    // nothing.
    EXPECT_EQ(plan_chrome_from_json(json::parse(c.written)), chrome);
  }
}

TEST_F(PlanBarStore, SaveNormalisesAndRefusesBadIds) {
  PlanChromeStored chrome;
  chrome.body = std::string(200001, 'b');
  // An object rather than a list: the entry limit applies to arrays, and other JSON is stored as
  // given.
  chrome.entries = json{{"k", "v"}};
  ASSERT_TRUE(save_plan_chrome("s1", chrome));
  auto loaded = load_plan_chrome("s1");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->body, std::string(200000, 'b') + "\u2026");
  EXPECT_EQ(loaded->entries, (json{{"k", "v"}}));
  // The record was saved with no time, so saving fills one in; a time that is already set is kept,
  // as the key order test shows.
  EXPECT_FALSE(loaded->updated_at.empty());
  EXPECT_EQ(save_plan_chrome("  ", chrome).error(), "empty session id");
  EXPECT_FALSE(save_plan_chrome("../escape", chrome));
  // From the sessions folder, "../escape" would resolve to this path, so its absence shows that
  // the refused save created nothing there.
  EXPECT_FALSE(std::filesystem::exists(root() / "escape"));
}

TEST_F(PlanBarStore, LoadIsStrictAboutTypes) {
  struct Case {
    const char* text;
    bool loads;
  };
  // Null is accepted for the optional toolCallId but not for title, and unknown keys are ignored.
  // Blank text, a non-object and trailing characters after a valid object all fail the load.
  const Case cases[] = {{"{}", true},
                        {R"({"waiting":"yes"})", false},
                        {R"({"title":null})", false},
                        {R"({"rpcId":-1})", false},
                        {R"({"rpcId":1.5})", false},
                        {R"({"toolCallId":5})", false},
                        {R"({"toolCallId":null,"extra":1})", true},
                        {"  ", false},
                        {"[]", false},
                        {"{} x", false}};
  for (const auto& c : cases) {
    write_file(file(), c.text);
    EXPECT_EQ(load_plan_chrome("s1").has_value(), c.loads) << c.text;
  }
  write_file(file(), "{}");
  // An empty object is a valid bar equal to the default record, whereas a session with no file
  // gives no bar at all.
  EXPECT_EQ(*load_plan_chrome("s1"), PlanChromeStored{});
  EXPECT_FALSE(load_plan_chrome("never"));
}

TEST_F(PlanBarStore, SettleTurnsAnOpenGateStale) {
  PlanChromeStored idle;
  idle.updated_at = "2026-01-01T00:00:00+00:00";
  ASSERT_TRUE(save_plan_chrome("s1", idle));
  settle_plan_chrome("s1");
  // With no gate open there is nothing to settle, and the old time shows the record was not
  // stamped again.
  EXPECT_EQ(load_plan_chrome("s1")->updated_at, "2026-01-01T00:00:00+00:00");

  // Settling drops the request id and the waiting flag and marks the gate stale, but leaves
  // visibility and the user's closing alone. The time must move on because the record did change.
  PlanChromeStored gated = idle;
  gated.rpc_id = 4;
  gated.waiting = true;
  gated.visible = true;
  gated.user_closed = true;
  ASSERT_TRUE(save_plan_chrome("s1", gated));
  settle_plan_chrome("s1");
  auto settled = *load_plan_chrome("s1");
  EXPECT_EQ(settled.rpc_id, std::nullopt);
  EXPECT_TRUE(settled.gate_stale);
  EXPECT_FALSE(settled.waiting);
  EXPECT_TRUE(settled.visible);
  EXPECT_TRUE(settled.user_closed);
  EXPECT_NE(settled.updated_at, idle.updated_at);
}

TEST_F(PlanBarStore, PlanEventsUpdateTheBar) {
  using events::update_plan_chrome_from_plan;
  json many = json::array();
  for (int i = 0; i < 250; ++i) many.push_back({{"content", std::to_string(i)}});
  // No request id is passed, so the bar shows as waiting. The body and the call id are trimmed,
  // and the 250 entries are cut to 200.
  update_plan_chrome_from_plan("s1", many, "  body  ", std::nullopt, " call-1 ");
  auto bar = *load_plan_chrome("s1");
  EXPECT_EQ(bar.entries.size(), 200u);
  EXPECT_EQ(bar.body, "body");
  EXPECT_EQ(bar.tool_call_id, "call-1");
  EXPECT_TRUE(bar.waiting);
  EXPECT_TRUE(bar.visible);

  update_plan_chrome_from_plan("s1", json::array(), " ", std::nullopt, std::nullopt);
  bar = *load_plan_chrome("s1");
  EXPECT_EQ(bar.body, "body");          // a blank body keeps the stored one
  EXPECT_EQ(bar.entries.size(), 200u);  // an empty list keeps the stored entries
  EXPECT_TRUE(bar.waiting);

  // A request id turns the event into a gate: the bar stops waiting for the plan and awaits
  // approval instead.
  update_plan_chrome_from_plan("s1", json::array({1}), std::nullopt, 42, std::nullopt);
  bar = *load_plan_chrome("s1");
  EXPECT_EQ(bar.rpc_id, 42u);
  EXPECT_FALSE(bar.waiting);
  EXPECT_TRUE(bar.awaiting_agent_approval);
  EXPECT_FALSE(bar.gate_stale);
}

TEST_F(PlanBarStore, AClosedBarStaysClosedForItsOwnPlan) {
  using events::update_plan_chrome_from_plan;
  PlanChromeStored closed;
  closed.user_closed = true;
  closed.closed_rpc_id = 9;
  closed.closed_tool_call_id = "old";
  closed.updated_at = "2026-01-01T00:00:00+00:00";
  struct Case {
    std::optional<std::uint64_t> gate;
    std::optional<std::string_view> call;
    bool reopens;
  };
  // The bar was closed for request 9 and call "old". An event with either id is about the same
  // plan, and one with no id, or only a blank one, can't prove it is a new plan, so the bar stays
  // closed. The request id is decisive when present: 10 reopens the bar even though the call still
  // matches.
  const Case cases[] = {{9, std::nullopt, false},    {std::nullopt, " old ", false},
                        {std::nullopt, "  ", false}, {std::nullopt, std::nullopt, false},
                        {10, "old", true},           {std::nullopt, "new", true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(save_plan_chrome("s1", closed));
    const auto before = read_file(file());
    update_plan_chrome_from_plan("s1", json::array({"step"}), std::nullopt, c.gate, c.call);
    if (!c.reopens) {
      // Comparing the whole file, time included, shows that an ignored event stores no change.
      EXPECT_EQ(read_file(file()), before);
      continue;
    }
    auto bar = *load_plan_chrome("s1");
    EXPECT_FALSE(bar.user_closed);
    EXPECT_TRUE(bar.visible);
    EXPECT_EQ(bar.closed_rpc_id, std::nullopt);
    EXPECT_EQ(bar.closed_tool_call_id, std::nullopt);
    // Reopening also forgets the closed ids, so they can't hold back later events, and takes the
    // new entries.
    EXPECT_EQ(bar.entries, json::array({"step"}));
  }
}

TEST_F(PlanBarStore, AnAnsweredPlanShowsItsOutcome) {
  struct Case {
    const char* decision;
    std::string body;
    json entries;
    bool waiting, visible, dismissed, closed;
  };
  // The decision is trimmed and matched without regard to case. Both recognised words dismiss the
  // bar, and "abandoned" also marks it closed by the user. Other words leave it waiting, and it is
  // then visible only if there is a body or entries to show: "approve" has one entry, "revise" has
  // neither.
  const Case cases[] = {
      {" APPROVED ", "plan", json::array({1}), false, false, true, false},
      {"abandoned", "plan", nullptr, false, false, true, true},
      // "approve" answers the agent but is not one of the bar's two words: it keeps waiting.
      {"approve", "", json::array({1}), true, true, false, false},
      {"revise", "", nullptr, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decision);
    // `visible` and `waiting` start at false, so a true value below was set by the answer.
    PlanChromeStored open;
    open.body = c.body;
    open.entries = c.entries;
    open.rpc_id = 9;
    open.tool_call_id = "call-1";
    open.awaiting_agent_approval = true;
    ASSERT_TRUE(save_plan_chrome("s1", open));
    plan_chrome_after_answer("s1", c.decision);
    auto bar = load_plan_chrome("s1");
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->rpc_id, std::nullopt);
    EXPECT_FALSE(bar->awaiting_agent_approval);
    EXPECT_EQ(bar->waiting, c.waiting);
    EXPECT_EQ(bar->visible, c.visible);
    EXPECT_EQ(bar->bar_dismissed, c.dismissed);
    EXPECT_EQ(bar->user_closed, c.closed);
    // The open request id, 9, has to be copied to the closed id before it is cleared, so that
    // later events for the same plan can be recognised.
    EXPECT_EQ(bar->closed_rpc_id, c.closed ? std::optional<std::uint64_t>(9) : std::nullopt);
  }
  // A session without a bar gets one from the empty record.
  plan_chrome_after_answer("s2", "approved");
  EXPECT_TRUE(std::filesystem::exists(file("s2")));
}

// The bar's state is built on the one loaded: a file that could not be read stays as it is.
TEST_F(PlanBarStore, AFileThatCannotBeReadIsNotSavedOver) {
  // Tries each kind of unreadable place in turn on the same path. The save must fail too, although
  // it is given a complete record, because writing would replace contents nobody could load.
  for (const auto& place : vorrel::testing::unreadable_places(root() / "scratch")) {
    vorrel::testing::put_unreadable(file(), place);
    EXPECT_FALSE(load_plan_chrome("s1")) << place.kind;
    PlanChromeStored chrome;
    chrome.title = "Plan";
    EXPECT_FALSE(save_plan_chrome("s1", chrome)) << place.kind;
    EXPECT_TRUE(vorrel::testing::left_as_it_was(file(), place));
  }
}
// Each change of the bar reads the bar the one before it stored: a writer beside editors that
// count in the title (a field none of the writers touch) leaves every count in place.
TEST_F(PlanBarStore, ChangesMadeAtOnceAreAllKept) {
  struct Case {
    std::string name;
    std::function<void()> write;
  } cases[] = {
      {"plan event",
       [] { events::update_plan_chrome_from_plan("s1", json::array(), {}, {}, "c1"); }},
      {"answer", [] { plan_chrome_after_answer("s1", "approved"); }},
      {"settle", [] { settle_plan_chrome("s1"); }},
  };
  for (const auto& c : cases) {
    PlanChromeStored start;
    start.gate_stale = true;  // so that settling writes every time
    // Equal counts mean no update was lost. If a writer loaded the bar at count 4, an editor
    // stored 5 and the writer then saved its own copy, the title would fall back to 4 and the
    // stored count could end below the raised one. Load, change and save therefore have to happen
    // as one step for each writer.
    const auto [stored, raised] = vorrel::testing::plan_bar_raises_beside("s1", c.write, start);
    EXPECT_EQ(stored, raised) << c.name;
  }
}

}  // namespace
}  // namespace vorrel::session_manager::control
