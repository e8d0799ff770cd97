// The project list: adding and re-opening folders, SSH rows, renames, pins, the reorder, colours,
// removal, relocation, and the trusted-only permission and sandbox defaults.
#include <gtest/gtest.h>

#include "commands/command_fixture.hpp"
#include "projects/project_list.hpp"

namespace vorrel::commands::project_tests {
namespace {

namespace fs = std::filesystem;
using store::Project;

// Runs the project commands by name through call and ok, then checks the JSON answer and the rows
// that store::load_projects reads back from disk. A test usually seeds the list with save, issues
// commands and compares ids, order or one field. Where a table of cases runs against one seeded
// list, an accepted case leaves its row or value behind for the next, so the order of the cases
// matters. Checks that nothing was written compare the file's time before and after the call. The
// class is also the base for the tests that put a live session in the manager.
class ProjectCommandsTest : public testing::CommandTest {
 protected:
  // Makes the folder beside root(), not inside it, so project folders stay apart from what the
  // store writes there. An existing folder is no error, so a test can call this again with the
  // same name and get the same path. The path may still run through a link; tests that compare
  // exact spellings pass it through fs::canonical first.
  fs::path folder(const std::string& name) {
    const fs::path p = root().parent_path() / "folders" / name;
    fs::create_directories(p);
    return p;
  }
  // Keeps order and duplicates, so comparing the result checks the sequence of rows as well as
  // their presence.
  static std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p["id"].get<std::string>());
    return out;
  }
  // Loads the list afresh on each call, so it shows what a command persisted and not merely what
  // it answered.
  static std::vector<std::string> stored_ids() {
    std::vector<std::string> out;
    for (const auto& p : store::load_projects()) out.push_back(p.id);
    return out;
  }
  // Replaces the whole list, past the checks and path clean-up that project_add makes; tests use
  // this to store rows a command would not write. A failed ASSERT returns from this helper, not
  // from the test that called it.
  static void save(const std::vector<Project>& rows) { ASSERT_TRUE(store::save_projects(rows)); }
  // The id doubles as the folder's name, so the row's path exists on disk.
  Project pinned(std::string id) {
    auto p = project_row(id, folder(id).string());
    p.pinned = true;
    return p;
  }
};

// The first case traced: from C, X, A, C the unknown X and the second C are dropped, leaving C, A;
// the unnamed B is appended; then B, being pinned, moves to the front, which gives B, C, A. Naming
// A before B in the third case does not help A past the pinned row.
TEST_F(ProjectCommandsTest, ReorderPlacesNamedRowsOnceThenTheRestThenPinnedFirst) {
  struct Case {
    std::vector<std::string> ordered;
    std::vector<std::string> want;
  } cases[] = {
      {{"C", "X", "A", "C"}, {"B", "C", "A"}},
      {{}, {"B", "A", "C"}},
      {{"A", "B", "C"}, {"B", "A", "C"}},
  };
  for (const auto& c : cases) {
    // Seeded again for each case because a reorder changes the stored order. If the second case
    // started from B, C, A, an empty request would keep that order and not give the wanted B, A,
    // C.
    save({project_row("A", folder("A").string()), pinned("B"),
          project_row("C", folder("C").string())});
    const Json got = ok("projects_reorder", {{"orderedIds", c.ordered}});
    EXPECT_EQ(ids(got), c.want);
    EXPECT_EQ(stored_ids(), c.want);
  }
}

TEST_F(ProjectCommandsTest, ReorderOfAnEmptyListAnswersEmptyAndWritesNothing) {
  // The id A names no row, so there is nothing to place and the answer stays an empty array.
  EXPECT_EQ(ok("projects_reorder", {{"orderedIds", {"A"}}}), Json::array());
  // No row has been saved in this test, so a projects file could exist here only if the reorder
  // had written one.
  EXPECT_FALSE(fs::exists(store::projects_path()));
  // An id that is a number is refused even though the list is empty, and the error names the
  // argument at fault.
  auto bad = call("projects_reorder", {{"orderedIds", {1}}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("orderedIds"), std::string::npos);
}

// Matching ignores case and outer spaces, but a refusal quotes the trimmed text in its own case: "
// grey " is reported as grey and #GGG stays in capitals. Hex colours pass with three or six
// digits, and the four of #abcd are refused. JSON null clears the colour while the string "null"
// is an unknown name.
TEST_F(ProjectCommandsTest, ColoursAreNormalisedOrRefusedBeforeTheLookup) {
  save({project_row("A", folder("A").string())});
  const std::string error =
      "invalid project color (use blue|green|orange|purple|pink|gray or #hex): ";
  struct Case {
    // Held as Json so that one table can carry both strings and a real null.
    Json color;
    std::optional<std::string> stored;  // nothing: cleared
    std::string error;
  } cases[] = {
      {"Blue", "blue", ""},
      {"  #A1B2C3 ", "#a1b2c3", ""},
      {"#ABC", "#abc", ""},
      {"NONE", std::nullopt, ""},
      {"", std::nullopt, ""},
      {" Inherit ", std::nullopt, ""},
      {nullptr, std::nullopt, ""},
      {" grey ", std::nullopt, error + "grey"},
      {"null", std::nullopt, error + "null"},
      {"#abcd", std::nullopt, error + "#abcd"},
      {"#GGG", std::nullopt, error + "#GGG"},
  };
  // The cases share row A. The "#ABC" case leaves a colour stored, so the "NONE" case after it has
  // something to clear.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.color.dump());
    auto got = call("project_set_color", {{"id", "A"}, {"color", c.color}});
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
      // The colour check runs first: an unknown id does not change the answer.
      auto unknown = call("project_set_color", {{"id", "missing"}, {"color", c.color}});
      EXPECT_EQ(unknown.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    // A cleared colour leaves the key out of the answer; it is not sent as null.
    EXPECT_EQ(got->contains("color"), c.stored.has_value());
    if (c.stored) {
      EXPECT_EQ((*got)["color"], *c.stored);
    }
    // front() on an empty vector is undefined, so the test stops here if the row has gone.
    ASSERT_FALSE(store::load_projects().empty());
    EXPECT_EQ(store::load_projects().front().color, c.stored);
  }
  // A missing color argument passes the colour check like null does, so the lookup is reached and
  // its error is the one answered.
  EXPECT_EQ(call("project_set_color", {{"id", "missing"}}).error(), "project not found");
}

TEST_F(ProjectCommandsTest, AddingAKnownFolderReopensItsRowKeepingIdNamePinAndColour) {
  const fs::path a = folder("a");
  const Json first = ok("project_add", {{"path", a.string()}, {"trust", true}});
  // A second row makes the later checks on position and count mean something: a re-opened row must
  // stay first of two.
  ok("project_add", {{"path", folder("b").string()}, {"trust", false}});
  // The spaces around the name are trimmed before it is stored, which is why the re-opened row is
  // called "Mine".
  ok("project_rename", {{"id", first["id"]}, {"name", "  Mine  "}});
  ok("project_set_color", {{"id", first["id"]}, {"color", "pink"}});

  // Sends trust false on purpose, to show that the earlier grant outlasts it.
  const Json again = ok("project_add", {{"path", a.string()}, {"trust", false}});
  EXPECT_EQ(again["id"], first["id"]);
  EXPECT_EQ(again["name"], "Mine");
  EXPECT_EQ(again["trusted"], true);  // trust is never withdrawn
  EXPECT_EQ(again["color"], "pink");
  EXPECT_EQ(again["pathOk"], true);
  ASSERT_FALSE(stored_ids().empty());
  EXPECT_EQ(stored_ids().front(), first["id"].get<std::string>());
  EXPECT_EQ(store::load_projects().size(), 2u);
  // The id looks like a lower-case version 4 UUID.
  const std::string id = first["id"];
  // Stops before the index below could run past the end. With groups of 8 and 4 digits and a
  // hyphen after each, the version digit stands at index 14.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
}

TEST_F(ProjectCommandsTest, AddAcceptsOnlyFoldersAndNamesThemByTheirLastComponent) {
  // Resolved first because the expected paths are compared as text, and the temporary folder may
  // itself be reached through a link.
  const fs::path a = fs::canonical(folder("a"));
  const fs::path parent = a.parent_path();
  // The unnamed stream is destroyed at the end of the statement, so the file is closed before any
  // command looks at it.
  std::ofstream(a / "file.txt") << "x";
  fs::create_directory_symlink(a, parent / "link");
  const fs::path c = fs::canonical(folder("c"));
  fs::create_directory_symlink(c, parent / "c-link");
  // Each folder is stored once, absolute and without "." steps or a trailing slash: another
  // spelling of a listed folder, a link to it included, re-opens its row. A link added first is
  // kept as the user wrote it.
  struct Case {
    std::string path;
    std::string error;   // empty: accepted
    std::string stored;  // the row's path
    std::string name;
    // True for the cases that must create a row; the others either fail or re-open one. The order
    // matters: c-link is added before c, so the later "c/" finds the link's row and answers with
    // the link's path and name.
    bool added = false;
  } cases[] = {
      {(a / "file.txt").string(), "path is not a directory"},
      {(a / "missing").string(), "path is not a directory"},
      {"", "path is not a directory"},
      {".", "path is not absolute"},
      {"folders/a", "path is not absolute"},
      {"~", "path is not absolute"},
      {a.string(), "", a.string(), "a", true},
      {a.string() + "/", "", a.string(), "a"},
      {a.string() + "//./", "", a.string(), "a"},
      {(parent / "link").string(), "", a.string(), "a"},
      {(a / "..").string(), "", parent.string(), parent.filename().string(), true},
      {parent.string() + "/", "", parent.string(), parent.filename().string()},
      {(parent / "c-link").string(), "", (parent / "c-link").string(), "c-link", true},
      {c.string() + "/", "", (parent / "c-link").string(), "c-link"},
      {"/", "", "/", "/", true},
  };
  std::size_t added = 0;
  // Inside the loop c is the case and hides the folder c above. The list is not reset between
  // cases, since re-opening depends on the rows added earlier.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::size_t before = store::load_projects().size();
    auto got = call("project_add", {{"path", c.path}, {"trust", false}});
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
      EXPECT_EQ(store::load_projects().size(), before);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    // The name is the last component of the stored path, not of the path sent: adding "link"
    // answers "a". The root folder has no last component and is named "/".
    EXPECT_EQ((*got)["name"], c.name);
    EXPECT_EQ((*got)["path"], c.stored);
    EXPECT_EQ(store::load_projects().size(), before + (c.added ? 1 : 0));
    if (c.added) {
      ASSERT_FALSE(stored_ids().empty());
      EXPECT_EQ(stored_ids().back(), (*got)["id"].get<std::string>());  // new rows go last
      ++added;
    }
  }
  // Four cases add a row: a, its parent, c-link and "/". A refused or repeated spelling that
  // slipped in a row would make the two counts differ.
  EXPECT_EQ(store::load_projects().size(), added);
}

TEST_F(ProjectCommandsTest, RowsStoredInAnotherFormStillMatchTheirFolder) {
  const fs::path a = fs::canonical(folder("a"));
  const fs::path b = fs::canonical(folder("b"));
  fs::create_directory_symlink(b, b.parent_path() / "b-link");
  // The three rows have forms project_add would not store itself: a trailing slash, a link whose
  // target is compared below, and a relative path. They stand for lists that already hold such
  // text.
  save({project_row("A", a.string() + "/"), project_row("B", (b.parent_path() / "b-link").string()),
        project_row("R", "relative/old")});
  ASSERT_EQ(store::load_projects().size(), 3u);  // they load as they were written

  // The match is by folder and not by text: "a" finds the row stored as "a/", and on the next line
  // "b/." finds the row stored as b-link.
  EXPECT_EQ(ok("project_add", {{"path", a.string()}, {"trust", false}})["id"], "A");
  EXPECT_EQ(ok("project_add", {{"path", b.string() + "/."}, {"trust", false}})["id"], "B");
  const auto rows = store::load_projects();
  ASSERT_EQ(rows.size(), 3u) << "no second row for a folder already listed";
  EXPECT_EQ(rows[0].path, a.string() + "/") << "a re-opened row keeps its path as stored";
  EXPECT_EQ(rows[1].path, (b.parent_path() / "b-link").string());

  // A move onto a listed folder is refused in any spelling; a relative target is refused.
  EXPECT_EQ(call("project_relocate", {{"id", "R"}, {"path", b.string()}}).error(),
            "another project already uses this path");
  EXPECT_EQ(call("project_relocate", {{"id", "R"}, {"path", a.string() + "/./"}}).error(),
            "another project already uses this path");
  EXPECT_EQ(call("project_relocate", {{"id", "R"}, {"path", "folders/c"}}).error(),
            "path is not absolute");
  const fs::path c = fs::canonical(folder("c"));
  // Relocating cleans the new path as adding does, so "c/" is stored without its slash. This
  // differs from re-opening, which leaves the stored text as it was.
  EXPECT_EQ(ok("project_relocate", {{"id", "R"}, {"path", c.string() + "/"}})["path"], c.string());
}

TEST_F(ProjectCommandsTest, PinningJoinsThePinnedGroupUnpinningGoesLastAndNoChangeWritesNothing) {
  save({pinned("P"), project_row("A", folder("A").string()), project_row("B", folder("B").string()),
        project_row("C", folder("C").string())});
  // A newly pinned row goes to the end of the pinned group, after P and before the unpinned rows.
  ok("project_set_pinned", {{"id", "C"}, {"pinned", true}});
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"P", "C", "A", "B"}));
  // An unpinned row goes to the end of the whole list, not to the top of the unpinned ones: P
  // lands after B.
  ok("project_set_pinned", {{"id", "P"}, {"pinned", false}});
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"C", "A", "B", "P"}));

  // The file's time is set and read before the call, so that a rewrite with the same content would
  // still show as a changed time.
  age(store::projects_path());
  const long before = mtime_seconds(store::projects_path());
  const Json same = ok("project_set_pinned", {{"id", "C"}, {"pinned", true}});
  EXPECT_EQ(same["pinned"], true);
  EXPECT_EQ(mtime_seconds(store::projects_path()), before);
  EXPECT_EQ(call("project_set_pinned", {{"id", "Z"}, {"pinned", true}}).error(),
            "project not found");
  EXPECT_FALSE(call("project_set_pinned", {{"id", "C"}}));  // `pinned` is required
}

// The table fixes which check wins when several would fail. A blank name is reported before an
// unknown id, and a target that is no folder before both an unknown id and a path taken by another
// row. The id is not trimmed, so " A" is simply not found, while "../A" is refused for its form.
TEST_F(ProjectCommandsTest, SettersAnswerTheirErrorsInOrder) {
  // This path belongs to the remote machine and is not expected on the local one, so revealing the
  // row must report it as not found.
  auto ssh = project_row("S", "/remote/work");
  ssh.ssh_alias = "box";
  save({project_row("A", folder("A").string()), ssh});
  // A real folder, so that relocating an unknown id passes the path check and reaches the lookup.
  const std::string b = folder("B").string();
  struct Case {
    std::string command;
    Json args;
    std::string error;
  } cases[] = {
      {"project_rename", {{"id", "missing"}, {"name", "  \t "}}, "name empty"},
      {"project_rename", {{"id", "missing"}, {"name", "x"}}, "project not found"},
      {"project_rename", {{"id", " A"}, {"name", "x"}}, "project not found"},
      {"project_trust", {{"id", "missing"}}, "project not found"},
      {"project_relocate",
       {{"id", "missing"}, {"path", "/nonexistent/x"}},
       "path is not a directory"},
      {"project_relocate", {{"id", "missing"}, {"path", b}}, "project not found"},
      {"project_relocate", {{"id", "A"}, {"path", "/remote/work"}}, "path is not a directory"},
      {"project_reveal", {{"id", "S"}}, "path not found: /remote/work"},
      {"project_reveal", {{"id", "missing"}}, "project not found"},
      {"project_trust", {{"id", "../A"}}, "invalid project id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto got = call(c.command, c.args);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
  // Relocating onto another row's path is refused, onto its own path accepted.
  ok("project_relocate", {{"id", "A"}, {"path", b}});
  // Replaces the list, so C is set against an A whose path is already b.
  save({project_row("A", b), project_row("C", folder("C").string())});
  EXPECT_EQ(call("project_relocate", {{"id", "C"}, {"path", b}}).error(),
            "another project already uses this path");
  // A row does not clash with itself: moving A to the path it already has succeeds, though C was
  // just refused the same path.
  EXPECT_EQ(ok("project_relocate", {{"id", "A"}, {"path", b}})["path"], b);
}

TEST_F(ProjectCommandsTest, RemoveDropsEveryRowWithTheIdAndLeavesTheGeneralWorkspaceAlone) {
  // Two rows share the id A, in first and last place, so a removal that stopped at the first match
  // would leave one behind.
  save({project_row("A", folder("A").string()), project_row("B", folder("B").string()),
        project_row("A", folder("A2").string())});
  age(store::projects_path());
  const long before = mtime_seconds(store::projects_path());
  // The general workspace answers null like a real removal, but the projects file must not be
  // rewritten for it.
  EXPECT_EQ(ok("project_remove", {{"id", "system:general"}}), Json(nullptr));
  EXPECT_EQ(mtime_seconds(store::projects_path()), before);
  EXPECT_EQ(ok("project_remove", {{"id", "A"}}), Json(nullptr));
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"B"}));
  // Removing an unknown id is no error either; it answers null and the list stays as it was.
  EXPECT_EQ(ok("project_remove", {{"id", "nothing"}}), Json(nullptr));
  EXPECT_EQ(stored_ids(), (std::vector<std::string>{"B"}));
}

TEST_F(ProjectCommandsTest, SshProjectsCheckAliasAndPathAndReopenByAliasAndPath) {
  struct Case {
    // The remote path made of spaces is empty once trimmed. The last path is built with its length
    // of 4 because a plain C string would end at the zero byte and arrive as the valid "/w".
    std::string alias, path, error;
  } refused[] = {
      {"-box", "/w", "invalid SSH alias"},
      {".box", "/w", "invalid SSH alias"},
      {"my box", "/w", "invalid SSH alias"},
      {std::string(256, 'a'), "/w", "invalid SSH alias"},
      {"box", "   ", "invalid remote path"},
      {"box", std::string("/w\0x", 4), "invalid remote path"},
  };
  for (const auto& c : refused) {
    auto got = call("project_add_ssh", {{"alias", c.alias}, {"path", c.path}, {"trust", true}});
    EXPECT_EQ(got.error(), c.error) << c.alias;
  }
  // The path is trimmed before it is stored, and the default name joins the alias and the last
  // path component: box and /srv/app give box:app.
  const Json first =
      ok("project_add_ssh", {{"alias", "box"}, {"path", " /srv/app "}, {"trust", false}});
  EXPECT_EQ(first["name"], "box:app");
  EXPECT_EQ(first["path"], "/srv/app");
  EXPECT_EQ(first["sshAlias"], "box");
  // The same alias and path find the first row, and trust true raises it from untrusted; a later
  // add can grant trust.
  const Json again =
      ok("project_add_ssh", {{"alias", "box"}, {"path", "/srv/app"}, {"trust", true}});
  EXPECT_EQ(again["id"], first["id"]);
  EXPECT_EQ(again["trusted"], true);
  // One row in all also shows that none of the six refused calls stored anything.
  EXPECT_EQ(store::load_projects().size(), 1u);
}

TEST_F(ProjectCommandsTest, TheFolderDialogAnswersNullWhenCancelledAndAddsThePickedFolder) {
  // No picker has been put in place by this test yet, and the command answers null without an
  // error.
  EXPECT_EQ(ok("project_add_dialog", {{"trust", true}}), Json(nullptr));
  const std::string picked = folder("picked").string();
  // The lambda holds its own copy of the path, so the picker does not depend on the local string.
  states.manage(std::make_shared<projects::FolderPicker>(
      projects::FolderPicker{.pick = [picked] { return std::optional<std::string>(picked); }}));
  const Json added = ok("project_add_dialog", {{"trust", true}});
  EXPECT_EQ(added["path"], picked);
  EXPECT_EQ(added["trusted"], true);
  // The count of one shows that the dialog which answered null added no row.
  EXPECT_EQ(ok("projects_list").size(), 1u);
}

TEST_F(ProjectCommandsTest, GeneralWorkspacePathIsCreated) {
  const Json got = ok("general_workspace_path");
  EXPECT_EQ(got, (root() / "workspaces" / "general").string());
  EXPECT_TRUE(fs::is_directory(got.get<std::string>()));
}

TEST_F(ProjectCommandsTest, PermissionPoliciesAreStoredInTheirCanonicalForm) {
  save({project_row("T", folder("T").string())});
  struct Case {
    // Case, outer spaces and the choice of hyphen or underscore do not matter, and some names are
    // aliases: "yolo" becomes always_approve. An unknown word is not refused but stored as "ask".
    // That differs from "Default", a blank or null, which store nothing.
    Json policy;
    std::optional<std::string> stored;
  } cases[] = {
      {"ALWAYS-APPROVE", "always_approve"},
      {"yolo", "always_approve"},
      {"  bypass_permissions  ", "always_approve"},
      {"allow-for-session", "allow_for_session"},
      {"AllowSession", "allow_for_session"},
      {"dont_ask", "dont_ask"},
      {"Accept-Edits", "accept_edits"},
      {"whatever", "ask"},
      {"Default", std::nullopt},
      {" INHERIT ", std::nullopt},
      {"app_default", std::nullopt},
      {"   ", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy.dump());
    const Json got = ok("project_set_permission_policy", {{"id", "T"}, {"policy", c.policy}});
    // A policy that is not set is left out of the answer. "Default" follows "whatever", so it has
    // a stored "ask" to clear.
    EXPECT_EQ(got.contains("permissionPolicy"), c.stored.has_value());
    ASSERT_FALSE(store::load_projects().empty());
    EXPECT_EQ(store::load_projects().front().permission_policy, c.stored);
  }
}

TEST_F(ProjectCommandsTest, SandboxProfilesAreCheckedAfterTheProjectAndItsTrust) {
  // The false makes U an untrusted row, placed last, so back() reaches it and front() reaches T.
  save({project_row("T", folder("T").string()), project_row("U", folder("U").string(), false)});
  struct Case {
    std::string id;
    // The checks run in the order project, trust, profile, so "missing" with "bogus" answers that
    // the project is not found. An untrusted project may not even clear its profile with null.
    // Unlike permission policies, an unknown profile is an error, and Read_Only with an underscore
    // counts as unknown.
    Json profile;
    std::optional<std::string> stored;
    std::string error;
  } cases[] = {
      {"T", "READ-ONLY", "read-only", ""},
      {"T", " Strict ", "strict", ""},
      {"T", "Default", std::nullopt, ""},
      {"T", nullptr, std::nullopt, ""},
      {"T", " Read_Only ", std::nullopt, "unknown sandbox profile: Read_Only"},
      {"T", "none", std::nullopt, "unknown sandbox profile: none"},
      {"U", "strict", std::nullopt, "trust this project before setting a sandbox profile"},
      {"U", nullptr, std::nullopt, "trust this project before setting a sandbox profile"},
      {"missing", "bogus", std::nullopt, "project not found"},
      {"system:general", "off", std::nullopt, "project not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.profile.dump());
    auto got = call("project_set_sandbox_profile", {{"id", c.id}, {"profile", c.profile}});
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    ASSERT_FALSE(store::load_projects().empty());
    // The accepted cases all name T, the first row, so front() is the row that was changed.
    EXPECT_EQ(store::load_projects().front().sandbox_profile, c.stored);
  }
  EXPECT_EQ(call("project_set_permission_policy", {{"id", "U"}, {"policy", "auto"}}).error(),
            "trust this project before setting a permission tier");
  ASSERT_FALSE(store::load_projects().empty());
  // U is the last row, and the refused policy must not have reached the store.
  EXPECT_FALSE(store::load_projects().back().permission_policy);
}

TEST_F(ProjectCommandsTest, ArchivingAProjectsSessionsCountsOnlyNewlyArchivedOnes) {
  auto done = session_row("s3", "p");
  done.archived = true;
  // The four rows cover two sessions still to archive, one archived already and one outside the
  // project. The answer counts the first two only.
  write_sessions({session_row("s1", "p"), session_row("s2", "p"), done, session_row("s4")});
  EXPECT_EQ(ok("project_archive_sessions", {{"id", "p"}}), 2);
  for (const auto& row : store::load_sessions_index()) {
    EXPECT_EQ(row.archived, row.id != "s4") << row.id;
    if (row.id == "s3") {
      // A session archived before the call keeps its time; touching it would make it look recently
      // used.
      EXPECT_EQ(row.updated_at, done.updated_at);
    }
  }
  age(store::sessions_index_path());
  const long before = mtime_seconds(store::sessions_index_path());
  // With nothing left to archive the count is 0 and the index file is not rewritten, and the same
  // holds for the general workspace.
  EXPECT_EQ(ok("project_archive_sessions", {{"id", "p"}}), 0);
  EXPECT_EQ(ok("project_archive_sessions", {{"id", "system:general"}}), 0);
  EXPECT_EQ(mtime_seconds(store::sessions_index_path()), before);
}

}  // namespace
}  // namespace vorrel::commands::project_tests

namespace vorrel::commands::project_tests {
namespace {

// Adds a live session to the project fixture, so a test can see whether a change to the project
// reaches the manager as well as the stored list.
class ProjectPolicyLiveTest : public ProjectCommandsTest {
 protected:
  // Makes a session of `project` live, with its own policy and a soft respawn noted for it.
  void make_live(const std::string& id, const std::string& project,
                 std::optional<std::string> own_policy) {
    // The stored row and the live record are built from the same value, so they agree on project
    // and own policy when the command runs.
    auto row = session_row(id, project);
    row.permission_policy = std::move(own_policy);
    write_sessions({row});
    manager->set_live_record(session_manager::SessionRecord::for_row(row));
    // The note serves as a marker: the sandbox test tells whether the command acted on a session
    // by whether its note is still there afterwards.
    manager->with_pending_soft_respawns([&](auto& m) { m[id] = "noted"; });
  }
  // Reads through the live record without a test for none, so make_live must have run first.
  session_manager::connect::PermissionPolicy live_policy() {
    return manager->with_live([](auto& live) { return live->permission_policy; });
  }
};

TEST_F(ProjectPolicyLiveTest, ThePermissionTierReachesTheLiveSessionWithItsOwnPolicyFirst) {
  using session_manager::connect::PermissionPolicy;
  save({project_row("T", folder("T").string()), project_row("O", folder("O").string())});
  // The session has its own "auto", so the project's "deny" is stored on the row but does not
  // replace the live policy.
  make_live("s1", "T", "auto");
  ok("project_set_permission_policy", {{"id", "T"}, {"policy", "deny"}});
  EXPECT_EQ(live_policy(), PermissionPolicy::Auto);
  ASSERT_FALSE(store::load_projects().empty());
  EXPECT_EQ(store::load_projects().front().permission_policy, "deny");

  // This session belongs to O and has no policy of its own, so it would show a change if the tier
  // set on T were applied to whichever session is live.
  make_live("s2", "O", std::nullopt);
  ok("project_set_permission_policy", {{"id", "T"}, {"policy", "yolo"}});
  EXPECT_EQ(live_policy(), PermissionPolicy::Ask);  // another project's session is left alone
}

TEST_F(ProjectPolicyLiveTest, ASandboxChangeRestartsOnlyTheProjectsLiveAgent) {
  save({project_row("T", folder("T").string()), project_row("O", folder("O").string())});
  make_live("s2", "O", std::nullopt);
  // The live session belongs to O while T is changed, so its note must survive.
  ok("project_set_sandbox_profile", {{"id", "T"}, {"profile", "strict"}});
  EXPECT_TRUE(manager->pending_soft_respawn("s2"));
  // Makes a session of T the live one. T already holds "strict" from the call above, so the next
  // call repeats a value that is set, and the note must go all the same.
  make_live("s1", "T", std::nullopt);
  ok("project_set_sandbox_profile", {{"id", "T"}, {"profile", "strict"}});  // unchanged value too
  EXPECT_FALSE(manager->pending_soft_respawn("s1"));
}

}  // namespace
}  // namespace vorrel::commands::project_tests
