// The option id sent back to the agent for a decision, and the texts of an open request.
#include <gtest/gtest.h>

#include "session_manager/registry/permission_options.hpp"

namespace vorrel::session_manager::events {
namespace {

using nlohmann::json;

// Pins down how a permission decision becomes the option id returned to the agent, and what
// preview, path, scope key, JSON and waiting order a request gets. Most tests walk a table of
// cases and print the inputs on failure, so a failing row can be told from its neighbours. The
// option list declared here is shared by many rows and puts the standing grant before the one-time
// grant, so picking the first entry would give the wrong id for a plain allow. The last test
// instead drives one waiting list through a sequence, where an expectation depends on the calls
// before it.
const json kProceed = json::parse(R"([
  {"optionId":"proceed_always","kind":"allow_always","name":"Always"},
  {"optionId":"proceed_once","kind":"allow_once","name":"Allow"}])");

TEST(PermissionOptions, DecisionToAgentOptionId) {
  // A null value, not an empty array. With no list to search, the expected id comes from the
  // decision and the tool's name: allow_always gives allow-always-command for Bash but
  // allow-always-domain for WebFetch.
  const json none = json();
  // These entries carry ids only. Lowercasing and dropping separators turns Allow-Always into
  // allowalways, which still differs from alwaysallow, so the row expecting alwaysAllow needs both
  // word orders read as the same grant.
  const json camel = json::parse(R"([{"optionId":"alwaysAllow"},{"optionId":"once"}])");
  // The first entry has no id to send back, and nothing marks x as a refusal, so a deny with x
  // chosen expects the fixed reject-once.
  const json no_id_first = json::parse(R"([{"kind":"allow_once"},{"optionId":"x"}])");
  // The ids o1 and o2 say nothing about their meaning. They can be reached only through the text,
  // which one entry keeps under label and the other under name.
  const json labelled =
      json::parse(R"([{"id":"o1","label":"Reject this time"},{"id":"o2","name":"Allow once"}])");
  struct Case {
    const char* decision;
    // An empty value means no option was named. A named id can outweigh the decision word: allow
    // with allow_always chosen returns allow_always for Lookup, while Bash turns the same id into
    // its own allow-always-command.
    std::optional<std::string_view> chosen;
    const json& options;
    const char* tool;
    const char* expected;
  };
  const Case cases[] = {
      {"allow_always", std::nullopt, kProceed, "Bash", "proceed_always"},
      {"allow", std::nullopt, kProceed, "Bash", "proceed_once"},
      {"deny", std::nullopt, kProceed, "Bash", "reject-once"},
      {"deny", "proceed_always", kProceed, "Bash", "reject-once"},
      {"allow_always", std::nullopt, none, "Bash", "allow-always-command"},
      {"allow_always", std::nullopt, none, "WebFetch", "allow-always-domain"},
      {"allow_always", std::nullopt, none, "mcp__files__read", "allow-always-mcp"},
      {"allow_always", std::nullopt, none, "Edit", "allow-always"},
      {"allow_always", std::nullopt, none, "Lookup", "always-allow"},
      {"allow", "allow_always", none, "Lookup", "allow_always"},
      {"allow", "allow_always", none, "Bash", "allow-always-command"},
      {"allow", " custom ", none, "Bash", "custom"},
      {"allow", "Allow-Always", camel, "Bash", "alwaysAllow"},
      {"deny", "x", no_id_first, "Bash", "reject-once"},
      {"deny", std::nullopt, labelled, "Bash", "o1"},
      {"allow_once", std::nullopt, labelled, "Bash", "o2"},
      {"something", "zzz", kProceed, "Bash", "zzz"},
      {"something", std::nullopt, kProceed, "Bash", "proceed_once"},
      {"allow_session", std::nullopt, camel, "Bash", "allow-once"},
      {"allow", "proceed_always", kProceed, "Bash", "proceed_always"},
      {"allow_for_session", std::nullopt, labelled, "Bash", "o2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pick_permission_option(c.decision, c.chosen, c.options, c.tool), c.expected)
        << c.decision << " / " << c.chosen.value_or("-") << " / " << c.tool;
}

TEST(PermissionOptions, DenyNeverYieldsAnAllowOption) {
  // A chosen id, a label or a bare id that means "allow" never answers a deny.
  const json mixed = json::parse(R"js([
    {"optionId":"a1","kind":"allow_once","name":"Allow (not deny)"},
    {"optionId":"r1","kind":"reject_once","name":"No"}])js");
  const json allow_only = json::parse(R"([
    {"optionId":"a1","kind":"allow_once","name":"Allow, do not deny"}])");
  // With neither kind nor name, the id is the only evidence. A chosen allow-once is turned down,
  // while a chosen nope is returned as it is.
  const json bare = json::parse(R"([{"optionId":"allow-once"},{"optionId":"nope"}])");
  struct Case {
    std::optional<std::string_view> chosen;
    // Rows that pass json() bind this reference to a temporary. Brace initialisation of an
    // aggregate extends the temporary's life to that of the array; giving Case a constructor would
    // end that and leave the reference dangling.
    const json& options;
    const char* expected;
  };
  const Case cases[] = {
      {std::nullopt, mixed, "r1"},
      {"a1", mixed, "r1"},
      {"r1", mixed, "r1"},
      {std::nullopt, allow_only, "reject-once"},
      {"a1", allow_only, "reject-once"},
      {"allow-once", json(), "reject-once"},
      {"allow_always", json(), "reject-once"},
      {"allow-once", bare, "reject-once"},
      {"nope", bare, "nope"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pick_permission_option("deny", c.chosen, c.options, "Bash"), c.expected)
        << c.chosen.value_or("-");
}

TEST(PermissionOptions, AllowOnceNeverYieldsAStandingGrant) {
  // Offered no one-time option, "Allow once" must not take the option whose label holds "allow".
  const json always_or_reject = json::parse(R"([
    {"optionId":"keep","kind":"allow_always","name":"Always allow"},
    {"optionId":"no","kind":"reject_once","name":"Reject"}])");
  // No kind is given, so the first entry shows itself as a standing grant only through its id and
  // name. Both contain allow, and a search for that word has to pass over them to reach ok.
  const json by_id = json::parse(R"([{"optionId":"allow-always","name":"Allow always"},
    {"optionId":"ok","name":"Allow this time"}])");
  const json once_by_label = json::parse(R"([
    {"optionId":"keep","kind":"allow_always","name":"Always allow"},
    {"optionId":"go","name":"Allow"}])");
  struct Case {
    const char* decision;
    std::optional<std::string_view> chosen;
    const json& options;
    const char* expected;
  };
  const Case cases[] = {
      {"allow", std::nullopt, always_or_reject, "allow-once"},
      {"allow_once", std::nullopt, always_or_reject, "allow-once"},
      {"allow-once", std::nullopt, by_id, "ok"},
      {"allow", std::nullopt, once_by_label, "go"},
      // The page named the option itself: its choice stands.
      {"allow", "keep", always_or_reject, "keep"},
      // A standing grant asked for is still found.
      {"allow_always", std::nullopt, always_or_reject, "keep"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pick_permission_option(c.decision, c.chosen, c.options, "Bash"), c.expected)
        << c.decision << " / " << c.chosen.value_or("-");
}

TEST(PermissionOptions, TokensAndIds) {
  // Trimming, lowercasing and dropping underscores and hyphens make ids written in different
  // styles compare equal.
  EXPECT_EQ(normalize_option_token(" Allow_Always "), "allowalways");
  EXPECT_EQ(normalize_option_token("allow-always"), "allowalways");
  // A key that is present but holds a non-string ends the lookup: the usable text under id is not
  // tried after the number under optionId.
  EXPECT_EQ(option_id(json{{"optionId", 3}, {"id", "later"}}), std::nullopt);
  EXPECT_EQ(option_id(json{{"option_id", "b"}}), "b");
  EXPECT_EQ(option_id(json("a")), std::nullopt);
  // A letter straight after the always wording is no match, whereas a hyphenated tail is, and the
  // id comes back in its own spelling.
  EXPECT_EQ(find_always_option(json::parse(R"([{"id":"allow_alwaysx"}])")), std::nullopt);
  EXPECT_EQ(find_always_option(json::parse(R"([{"id":"allow-always-cmd1"}])")),
            "allow-always-cmd1");
}

TEST(PermissionOptions, RequestTexts) {
  struct Case {
    const char* request;
    const char* title;
    const char* preview;
    const char* path;
  };
  const Case cases[] = {
      {R"({"toolCall":{"rawInput":{"command":" git status "}}})", "", "git status", ""},
      {R"({"toolCall":{"locations":[{"path":"/src/a.rs"}]}})", "", "/src/a.rs", "/src/a.rs"},
      {R"({"title":"Edit src/x.rs"})", "Edit src/x.rs", "Edit src/x.rs", "Edit src/x.rs"},
      {R"({"rawInput":{"query":" needle "}})", "", "needle", ""},
      {R"({"raw_input":"  free text "})", "", "free text", ""},
      {R"({})", "Tool permission", "", ""},
      {R"({})", " Do it ", "Do it", ""},
  };
  for (const auto& c : cases) {
    const auto request = json::parse(c.request);
    EXPECT_EQ(permission_preview(request, c.title), c.preview) << c.request;
    EXPECT_EQ(permission_path(request), c.path) << c.request;
  }
  // 2500 one-byte characters come back as 2000, so an oversized command is shortened, not refused.
  EXPECT_EQ(permission_preview(json{{"command", std::string(2500, 'c')}}, "").size(), 2000u);
}

TEST(PermissionOptions, ScopeKeys) {
  struct Case {
    const char* tool;
    const char* target;
    const char* key;
  };
  const Case cases[] = {
      {"Bash", "git status --short", "Bash:git"},
      {"Read", "C:\\\\src\\\\a.rs", "Read:C:/src/a.rs"},
      {"Read", "  ", "Read:*"},
      {"WebFetch", "https://example.com//a", "WebFetch:https:/example.com/a"},
  };
  for (const auto& c : cases) EXPECT_EQ(permission_scope_key(c.tool, c.target), c.key) << c.target;
}

TEST(PermissionOptions, PendingRecordsKeepTheirKeyOrder) {
  PendingPermission p{.rpc_id = 7,
                      .session_id = "s",
                      .tool_call_id = "c",
                      .tool_name = "Bash",
                      .title = "t",
                      .preview = "ls",
                      .scope_key = "Bash:ls",
                      .options = json::array()};
  // Comparing dumped text makes the key order part of the check; the expected order is not
  // alphabetical, as title comes before preview.
  EXPECT_EQ(core::records::to_json(p).dump(),
            R"({"rpcId":7,"sessionId":"s","toolCallId":"c","toolName":"Bash","title":"t",)"
            R"("preview":"ls","scopeKey":"Bash:ls","options":[]})");
  PendingAskUser q{.rpc_id = 9,
                   .session_id = "s",
                   .tool_call_id = std::nullopt,
                   .questions = {{"q1", "Which?", {{"a", "A", std::nullopt}}, true}}};
  // An unset tool call id or option description is written as null, but an unset header leaves no
  // key.
  EXPECT_EQ(core::records::to_json(q).dump(),
            R"({"rpcId":9,"sessionId":"s","toolCallId":null,"questions":[{"id":"q1",)"
            R"("question":"Which?","options":[{"id":"a","label":"A","description":null}],)"
            R"("multiSelect":true}]})");
  // a question's header goes with it, after its other keys
  q.questions[0].header = "Auth method";
  EXPECT_EQ(
      core::records::to_json(q)["questions"][0].dump(),
      R"({"id":"q1","question":"Which?","options":[{"id":"a","label":"A","description":null}],)"
      R"("multiSelect":true,"header":"Auth method"})");
}

// The requests waiting on the user keep the order they came in: a request refreshed, or taken for
// an answer that then failed and put back, keeps its place; past the bound the oldest goes.
TEST(PermissionOptions, WaitingRequestsKeepTheOrderTheyCameIn) {
  auto ask = [](std::uint64_t id, std::string title = "t") {
    return PendingPermission{.rpc_id = id, .session_id = "s", .title = std::move(title)};
  };
  auto ids = [](const WaitingPermissions& w) {
    std::vector<std::uint64_t> out;
    for (const auto& r : w.oldest_first()) out.push_back(r.rpc_id);
    return out;
  };
  WaitingPermissions w;
  EXPECT_EQ(w.newest(), nullptr);
  // The ids are out of numeric order, so a list sorted by id would fail the comparison below.
  for (std::uint64_t id : {9, 3, 5}) w.add(ask(id));
  w.add(ask(9, "again"));
  EXPECT_EQ(ids(w), (std::vector<std::uint64_t>{9, 3, 5}));
  EXPECT_EQ(w.oldest_first().front().title, "again");
  auto taken = w.take(3);
  ASSERT_TRUE(taken);
  EXPECT_FALSE(w.take(3));
  // Request 7 arrives while 3 is out. Appending 3 on its return would give 9, 5, 7, 3, so its old
  // place has to be remembered.
  w.add(ask(7));
  w.put_back(*taken);
  w.put_back(*taken);  // once only
  EXPECT_EQ(ids(w), (std::vector<std::uint64_t>{9, 3, 5, 7}));
  EXPECT_EQ(w.newest()->rpc_id, 7u);

  WaitingPermissions full;
  // The loop runs to the bound inclusive and adds one request too many. That pushes out id 0,
  // leaving 1 as the oldest and the bound itself as the newest id.
  for (std::uint64_t id = 0; id <= WaitingPermissions::kMaxWaiting; ++id) full.add(ask(id));
  EXPECT_EQ(full.oldest_first().size(), WaitingPermissions::kMaxWaiting);
  EXPECT_EQ(full.oldest_first().front().rpc_id, 1u);
  EXPECT_EQ(full.newest()->rpc_id, WaitingPermissions::kMaxWaiting);
}

}  // namespace
}  // namespace vorrel::session_manager::events
