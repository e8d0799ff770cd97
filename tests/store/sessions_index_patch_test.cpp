// A field patch of a sessions index row: each member sets its own field of the row, and a patch
// taken from a row carries that row's values of the members named.
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>

#include <gtest/gtest.h>

#include "store/sessions_index.hpp"
#include "store/sessions_index_patch.hpp"

namespace vorrel::store {
namespace {

using P = SessionMetaPatch;

TEST(SessionMetaPatchTest, EachMemberSetsItsOwnFieldOfTheRowTakenFromAnother) {
  SessionMeta full{.id = "s"};
  full.model_id = "m";
  full.effort = "high";
  full.mode = "plan";
  full.permission_policy = "ask";
  full.agent_session_id = "a-1";
  full.project_id = "p-1";
  full.ssh_alias = "box";
  full.ssh_path = "/srv/x";
  full.fork_agent_session = true;
  full.fork_rewind_prompt_index = 4;
  const SessionMeta blank{.id = "s"};
  // Each member of the patch and the key of the row it sets, taken from `full` alone.
  const struct {
    const char* key;
    P patch;
  } cases[] = {
      {"modelId", P::of_row(full, &P::model_id)},
      {"effort", P::of_row(full, &P::effort)},
      {"mode", P::of_row(full, &P::mode)},
      {"permissionPolicy", P::of_row(full, &P::permission_policy)},
      {"agentSessionId", P::of_row(full, &P::agent_session_id)},
      {"projectId", P::of_row(full, &P::project_id)},
      {"sshAlias", P::of_row(full, &P::ssh_alias)},
      {"sshPath", P::of_row(full, &P::ssh_path)},
      {"forkAgentSession", P::of_row(full, &P::fork_agent_session)},
      {"forkRewindPromptIndex", P::of_row(full, &P::fork_rewind_prompt_index)},
  };
  // Every member but the stamp has its case and its entry in the patch's list: a member added
  // to the patch fails this binding until both are there.
  [[maybe_unused]] const auto& [m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, stamp] = P{};
  EXPECT_EQ(std::size(cases), std::tuple_size_v<decltype(kPatchedFields)>);

  const auto was = session_meta_to_json(blank), wanted = session_meta_to_json(full);
  const auto at = [](const auto& j, const std::string& key) {
    return j.contains(key) ? j.at(key) : std::remove_cvref_t<decltype(j)>();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    SessionMeta row = blank;
    c.patch.apply_to(row);
    const auto now = session_meta_to_json(row);
    std::set<std::string> keys;
    for (const auto& j : {was, now})
      for (const auto& [key, value] : j.items()) keys.insert(key);
    for (const auto& key : keys)
      EXPECT_EQ(at(now, key), at(key == c.key ? wanted : was, key)) << key;
  }

  // Taken together, the members make one patch; an inner nothing clears the field.
  SessionMeta row = full;
  P::of_row(blank, &P::model_id, &P::ssh_path).apply_to(row);
  SessionMeta cleared = full;
  cleared.model_id.reset();
  cleared.ssh_path.reset();
  EXPECT_EQ(row, cleared);
  EXPECT_FALSE(P::of_row(full, &P::mode).only_touches());
}

}  // namespace
}  // namespace vorrel::store
