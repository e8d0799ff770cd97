// The sessions a chat may resume: a project's own, not archived, newest first, index order kept
// between equal times.
#include "remote_im/resumable_sessions.hpp"

#include <gtest/gtest.h>

namespace vorrel::remote_im::control_plane {
namespace {

using std::chrono::seconds;

store::SessionMeta row(std::string id, std::optional<std::string> project, int at,
                       bool archived = false) {
  store::SessionMeta m;
  m.id = std::move(id);
  m.title = "t-" + m.id;
  m.project_id = std::move(project);
  m.updated_at = store::TimePoint{} + seconds(1'700'000'000 + at);
  m.archived = archived;
  if (m.id == "b") m.agent_session_id = " agent-b ";
  return m;
}

std::vector<std::string> ids(const std::vector<ResumableSession>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id);
  return out;
}

TEST(ResumableSessions, OnlyTheProjectsLiveSessionsNewestFirstWithTheIndexOrderKeptOnTies) {
  // The index comes pinned first: "pinned" is older than "b" but listed before it.
  const std::vector<store::SessionMeta> rows = {
      row("pinned", "p1", 10),       row("b", "p1", 30),        row("other", "p2", 40),
      row("none", std::nullopt, 50), row("old", "p1", 5, true), row("tie", "p1", 10)};
  const auto list = resumable_sessions_of(rows, "p1");
  EXPECT_EQ(ids(list), (std::vector<std::string>{"b", "pinned", "tie"}));
  EXPECT_EQ(list[0].updated_at, "2023-11-14T22:13:50+00:00");
  EXPECT_EQ(list[0].agent_session_id, " agent-b ") << "kept as stored";
  EXPECT_EQ(list[0].project_id, "p1");
  EXPECT_TRUE(resumable_sessions_of(rows, std::nullopt).empty());
  EXPECT_TRUE(resumable_sessions_of(rows, "p9").empty());
}

}  // namespace
}  // namespace vorrel::remote_im::control_plane
