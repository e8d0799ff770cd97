// The rules text a local agent is spawned with, and the small checks and row changes connect
// makes on its way.
#include <gtest/gtest.h>

#include "session_manager/connect/road.hpp"
#include "session_manager/connect/support.hpp"
#include "session_manager/connect/system_prompt.hpp"
#include "store/sessions_index.hpp"
#include "support/standin_env.hpp"

namespace vorrel::session_manager::connect_support_test {
namespace {

using connect::ProviderInfo;

// The rules text is built from up to four blocks joined by a blank line: the trimmed extra rules,
// the active provider's append prompt, the path citation rules, and the aux guide when it is
// ready. Only the citation block is present in all five cases.
TEST(SessionRulesTest, BlocksJoinInTheirFixedOrder) {
  const std::string cite(connect::path_citation_rules());
  const std::string aux(connect::official_aux_guide());
  // The expected strings below are built from these same two functions, so an empty or swapped
  // text would pass unnoticed; pinning how each begins rules that out.
  ASSERT_TRUE(cite.starts_with("Path citations (Vorrel App UI — so path cards / previews work):"));
  ASSERT_TRUE(aux.starts_with("Official-aux MCP (server name: official-aux) is the PRIMARY"));
  struct Case {
    const char* name;
    std::optional<std::string> extra;
    std::optional<std::string> active;
    std::optional<std::string> append;
    bool aux_ready;
    std::string expected;
  };
  // Blank extra rules vanish, yet an empty append prompt that is stored still counts as a block:
  // "" joined to the citation text gives the leading "\n\n" in the fourth case.
  const std::vector<Case> cases = {
      {"official route, nothing else", std::nullopt, std::nullopt, std::nullopt, false, cite},
      {"everything", "  be brief  ", "acme", "ACME rules", true,
       "be brief\n\nACME rules\n\n" + cite + "\n\n" + aux},
      {"no provider with the active id", std::nullopt, "gone", "ACME rules", false, cite},
      {"stored empty append prompt", std::nullopt, "acme", "", false, "\n\n" + cite},
      {"blank extra rules", " \n", std::nullopt, std::nullopt, false, cite},
  };
  for (const auto& c : cases) {
    // The provider list holds only "acme", so the active id "gone" matches nothing and its "ACME
    // rules" must not reach the text.
    const connect::ProviderRoutes routes{
        .active_custom_id = c.active,
        .providers = std::vector<ProviderInfo>{{"acme", "m", {}, c.append}}};
    EXPECT_EQ(connect::compose_session_rules(c.extra, routes, c.aux_ready), c.expected) << c.name;
  }
  // A remote session gets just the trimmed extra rules, without the citation block, and blank
  // input yields no value rather than an empty string.
  EXPECT_EQ(connect::remote_session_rules(std::string("  ")), std::nullopt);
  EXPECT_EQ(connect::remote_session_rules(std::string(" only these ")), "only these");
}

TEST(ConnectChecksTest, SshAliasesAndWorkspaces) {
  // A leading dash is refused because ssh would read such an alias as an option. Dots, dashes and
  // underscores are fine further in, and the length limit is inclusive: 255 characters pass, 256
  // do not.
  const std::vector<std::pair<std::string, bool>> aliases = {{"devbox", true},
                                                             {"host-1.example_x", true},
                                                             {"-oProxyCommand=x", false},
                                                             {".hidden", false},
                                                             {"has space", false},
                                                             {"", false},
                                                             {std::string(255, 'a'), true},
                                                             {std::string(256, 'a'), false},
                                                             {"semi;colon", false}};
  for (const auto& [alias, valid] : aliases)
    EXPECT_EQ(connect::is_valid_ssh_alias(alias), valid) << alias;

  // The comparison ignores letter case, outer spaces, a trailing slash and the slash direction.
  // Two empty paths are not the same workspace, so a missing path cannot match another missing
  // one.
  EXPECT_TRUE(connect::same_workspace("/Work/Repo/", " /work/repo"));
  EXPECT_TRUE(connect::same_workspace("C:\\Work\\Repo", "c:/work/repo/"));
  EXPECT_FALSE(connect::same_workspace("", ""));
  EXPECT_FALSE(connect::same_workspace("/work/a", "/work/b"));
}

TEST(ConnectChecksTest, AbandoningAForkDropsTheAgentSessionOnlyWithAPromptIndex) {
  vorrel::testing::StandinEnv env;
  struct Case {
    std::optional<std::uint32_t> prompt_index;
    std::optional<std::string> agent_session;
  };
  // Without a prompt index the row keeps "parent"; with index 2 the agent session id is cleared as
  // well. Both fork fields are reset either way.
  const std::vector<Case> cases = {{std::nullopt, "parent"}, {2u, std::nullopt}};
  for (const auto& c : cases) {
    store::SessionMeta row{.id = "fork-row", .title = "fork"};
    row.agent_session_id = "parent";
    row.fork_agent_session = true;
    row.fork_rewind_prompt_index = c.prompt_index;
    // Both passes write the same id, so this puts the fork fields back before the second one.
    ASSERT_TRUE(store::upsert_session_meta(row));
    auto updated = connect::abandon_pending_fork("fork-row");
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_FALSE(updated->fork_agent_session);
    EXPECT_FALSE(updated->fork_rewind_prompt_index);
    EXPECT_EQ(updated->agent_session_id, c.agent_session);
    ASSERT_FALSE(store::load_sessions_index().empty());
    // The returned row must equal the stored one, so a change made only to the returned copy would
    // fail here.
    EXPECT_EQ(store::load_sessions_index().front(), *updated);
  }
  // An unknown id is an error and not a silent success.
  auto missing = connect::abandon_pending_fork("no-such-row");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "session not found");
}

}  // namespace
}  // namespace vorrel::session_manager::connect_support_test
