// A folder's own git configuration may name programs under many keys. In a folder that is no
// trusted project none of them runs, whatever git does there; in a trusted project the user's
// hooks run, and the program that takes a push on the other side is always git's own.
#include <functional>

#include "core/process.hpp"
#include "git/changes.hpp"
#include "git/git_fixture.hpp"
#include "git/pr_hub.hpp"
#include "git/project_files.hpp"
#include "git/publish.hpp"
#include "git/runner.hpp"
#include "git/worktrees.hpp"
#include "store/projects.hpp"

namespace vorrel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitRepoTest;

// Plants programs that leave a marker file when they run, so a test can tell from the `markers`
// folder which of them git started. The base's protected members are made public because the plant
// and act lambdas of a `KeyCase` are no members of the fixture and reach it through a reference.
class ForeignConfigKeysTest : public GitRepoTest {
 public:
  using GitRepoTest::base;
  using GitRepoTest::git;
  using GitRepoTest::standin;

  void SetUp() override {
    // The base comes first: it sets `base`, under which the markers and scripts are made.
    GitRepoTest::SetUp();
    markers = base / "markers";
    fs::create_directories(markers);
    // Leaves a marker named by its first argument, answers nothing and succeeds.
    mark = base / "mark.sh";
    std::ofstream(mark) << "#!/bin/sh\ntouch '" << markers.string() << "'/\"$1\"\nexit 0\n";
    fs::permissions(mark, fs::perms::owner_all);
    // git prefers these variables to the matching keys, for example GIT_EDITOR to core.editor and
    // GIT_SSH_COMMAND to core.sshCommand. One inherited from the tester's shell would hide the
    // planted key, and its case would pass without having tried it.
    standin.unset_env("GIT_EDITOR");
    standin.unset_env("GIT_PAGER");
    standin.unset_env("GIT_ASKPASS");
    standin.unset_env("SSH_ASKPASS");
    standin.unset_env("GIT_SSH_COMMAND");
    standin.unset_env("GIT_SSH");
    standin.unset_env("GIT_PROXY_COMMAND");
    // Without an answer from a helper or an askpass program, `git credential fill` would wait at
    // the terminal; with 0 it fails at once.
    standin.set_env("GIT_TERMINAL_PROMPT", "0");
  }

  // A program that leaves the marker `name`: a path without blanks, which git runs as a command
  // text through the shell and as a program by itself alike.
  std::string program(const std::string& name) const {
    // The name is written into the script because git passes arguments of its own, which must not
    // reach `mark.sh`. `program("clean")` writes `planted/clean`, which runs `mark.sh clean` and
    // so leaves `markers/clean`. The name stands unquoted in the script and must hold no blanks.
    const fs::path p = base / "planted" / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\nexec '" << mark.string() << "' " << name << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }

  // A repository at `dir`: a.txt committed, then changed to text of the same length (so that a
  // status must read it), and a branch "side" beside main.
  void make_repo(const fs::path& dir) {
    fs::create_directories(dir);
    git({"init", "-q", "-b", "main"}, dir);
    std::ofstream(dir / "a.txt") << "one\n";
    git({"add", "-A"}, dir);
    git({"commit", "-q", "-m", "c"}, dir);
  }

  // Runs git in `dir` through the guard of `dir`, whatever its exit status.
  core::process::Output guarded_git(const fs::path& dir, std::vector<std::string> args,
                                    std::optional<std::string> input = std::nullopt) {
    auto command = git_command();
    command.args = std::move(args);
    command.env.emplace_back("GIT_TERMINAL_PROMPT", "0");
    // Only the guard has to succeed. The exit status of git is left unchecked because several
    // callers ask for something that cannot work, such as a connection to port 1, and look at the
    // markers alone.
    auto guarded = apply_guard(command, dir.string());
    EXPECT_TRUE(guarded.has_value()) << (guarded ? "" : guarded.error());
    // Put in front after the guard has run: `-C` is an option of git itself and has to come before
    // the subcommand.
    command.args.insert(command.args.begin(), {"-C", dir.string()});
    auto out = core::process::run(
        command, {.stdin_data = std::move(input), .deadline = std::chrono::seconds(30)});
    EXPECT_TRUE(out.has_value());
    return out.value_or(core::process::Output{});
  }

  std::vector<std::string> left_markers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(markers)) names.push_back(e.path().filename());
    // A directory is listed in no fixed order, so the names are sorted to compare with a literal
    // list. A program that ran twice still shows once, since `touch` on an existing marker adds
    // nothing.
    std::sort(names.begin(), names.end());
    return names;
  }
  bool marked(const std::string& name) const { return fs::exists(markers / name); }

  fs::path markers;
  fs::path mark;
};

// One way for a folder's configuration to name a program. The loop calls `plant` on a new
// repository, checks that the folder is not trusted, then calls `act` and expects no marker.
struct KeyCase {
  std::string name;
  // Plants the key (and what makes git reach it) in the repository at the folder.
  std::function<void(ForeignConfigKeysTest&, const fs::path&)> plant;
  // Makes git do what runs the key's program.
  std::function<void(ForeignConfigKeysTest&, const fs::path&)> act;
};

// `a.txt` under a filter whose `variable` names the marker program.
KeyCase filter_case(const std::string& variable, const std::string& step) {
  // The lambdas take `variable` and `step` by value because they are called long after this
  // function has returned, when references to its parameters would dangle.
  return {"filter." + variable + " on " + step,
          [variable](ForeignConfigKeysTest& t, const fs::path& d) {
            std::ofstream(d / ".gitattributes") << "*.txt filter=evil\n";
            t.git({"config", "filter.evil." + variable, t.program("filter-" + variable)}, d);
            // A required filter without its clean half fails before anything is checked out.
            if (variable != "smudge") t.git({"config", "filter.evil.required", "true"}, d);
          },
          [step](ForeignConfigKeysTest&, const fs::path& d) {
            // "two\n" is as long as the committed "one\n". With a different size git could report
            // the change without reading the file, and the clean filter would not be reached.
            std::ofstream(d / "a.txt") << "two\n";
            if (step == "status") {
              EXPECT_TRUE(
                  vorrel::git::testing::answer_json(git_status_command({d.string()})).has_value());
            } else {
              auto r = vorrel::git::testing::answer_json(
                  git_checkout_file_command({d.string(), "a.txt", false}));
              // A failed ASSERT returns from this lambda only; the loop still goes on to its
              // marker check.
              ASSERT_TRUE(r.has_value()) << r.error();
            }
          }};
}

TEST_F(ForeignConfigKeysTest, NoKeyOfAFolderThatIsNoTrustedProjectRunsItsProgram) {
  // `base / "tmp"` is the temporary-files folder, an allowed root, so the commands accept folders
  // in it although they are no listed projects.
  const fs::path bare = base / "tmp" / "remote.git";
  git({"init", "-q", "--bare", bare.string()}, base);
  const std::vector<KeyCase> cases = {
      filter_case("clean", "status"),
      filter_case("process", "status"),
      filter_case("smudge", "restore"),
      {"remote.origin.receivepack on push",
       [&](ForeignConfigKeysTest& t, const fs::path& d) {
         t.git({"remote", "add", "origin", "file://" + bare.string()}, d);
         t.git({"config", "remote.origin.receivepack", t.program("receivepack")}, d);
       },
       [](ForeignConfigKeysTest&, const fs::path& d) {
         // Only an answer is asked for, not a push that worked; the marker check after `act`
         // decides the case.
         EXPECT_TRUE(
             vorrel::git::testing::answer_json(git_push_branch_command({d.string()})).has_value());
       }},
      {"protocol.ext.allow on push",
       [](ForeignConfigKeysTest& t, const fs::path& d) {
         // An `ext::` address is itself a command that git runs as the transport. git refuses that
         // transport by default, so the `allow` key is needed for the address to have any effect.
         t.git({"remote", "add", "origin", "ext::" + t.program("ext")}, d);
         t.git({"config", "protocol.ext.allow", "always"}, d);
       },
       [](ForeignConfigKeysTest&, const fs::path& d) {
         EXPECT_TRUE(
             vorrel::git::testing::answer_json(git_push_branch_command({d.string()})).has_value());
       }},
      {"core.sshCommand",
       [](ForeignConfigKeysTest& t, const fs::path& d) {
         t.git({"config", "core.sshCommand", t.program("sshcommand")}, d);
       },
       [](ForeignConfigKeysTest& t, const fs::path& d) {
         // git starts the ssh program before anything connects, so the marker would appear
         // although nothing is expected to answer on port 1.
         t.guarded_git(d, {"ls-remote", "ssh://127.0.0.1:1/x"});
       }},
      {"core.gitProxy",
       [](ForeignConfigKeysTest& t, const fs::path& d) {
         t.git({"config", "core.gitProxy", t.program("gitproxy")}, d);
       },
       [](ForeignConfigKeysTest& t, const fs::path& d) {
         t.guarded_git(d, {"ls-remote", "git://127.0.0.1:1/x"});
       }},
      {"credential.helper",
       [](ForeignConfigKeysTest& t, const fs::path& d) {
         // The leading "!" has git run the rest as shell text. The second helper is bound to the
         // address that `act` asks about, so a guard that emptied just the plain
         // `credential.helper` would leave the `urlhelper` marker.
         t.git({"config", "credential.helper", "!" + t.program("helper")}, d);
         t.git(
             {"config", "credential.https://example.invalid.helper", "!" + t.program("urlhelper")},
             d);
       },
       [](ForeignConfigKeysTest& t, const fs::path& d) {
         // The empty line ends the description. It names no user or password, so git has to go
         // looking for them, first through the helpers.
         t.guarded_git(d, {"credential", "fill"}, "protocol=https\nhost=example.invalid\n\n");
       }},
      {"core.askPass",
       [](ForeignConfigKeysTest& t, const fs::path& d) {
         t.git({"config", "core.askPass", t.program("askpass")}, d);
       },
       [](ForeignConfigKeysTest& t, const fs::path& d) {
         // No helper is set in this repository, so git turns to the askpass program for the user
         // name.
         t.guarded_git(d, {"credential", "fill"}, "protocol=https\nhost=example.invalid\n\n");
       }},
      {"core.editor",
       [](ForeignConfigKeysTest& t, const fs::path& d) {
         t.git({"config", "core.editor", t.program("editor")}, d);
       },
       [](ForeignConfigKeysTest& t, const fs::path& d) {
         // Amending without `-m` makes git open the editor on the old message.
         t.guarded_git(d, {"commit", "--amend", "--allow-empty"});
       }},
      {"gpg.program",
       [](ForeignConfigKeysTest& t, const fs::path& d) {
         t.git({"config", "gpg.program", t.program("gpg")}, d);
       },
       [](ForeignConfigKeysTest& t, const fs::path& d) {
         t.guarded_git(d, {"commit", "-S", "--allow-empty", "-m", "signed"});
       }},
      {"gpg.ssh.program",
       [](ForeignConfigKeysTest& t, const fs::path& d) {
         // The format selects which program signs: with `ssh`, git uses `gpg.ssh.program` instead
         // of `gpg.program`. The `key::` form gives the key in place, so git need not search for
         // one first.
         t.git({"config", "gpg.format", "ssh"}, d);
         t.git({"config", "user.signingKey", "key::ssh-ed25519 AAAA"}, d);
         t.git({"config", "gpg.ssh.program", t.program("gpgssh")}, d);
       },
       [](ForeignConfigKeysTest& t, const fs::path& d) {
         t.guarded_git(d, {"commit", "-S", "--allow-empty", "-m", "signed"});
       }},
      {"merge.<driver>.driver",
       [](ForeignConfigKeysTest& t, const fs::path& d) {
         // A merge driver runs only when both sides changed the file. So `a.txt` goes from "one"
         // to "side" on one branch and to "main" on the other, and the attributes are committed
         // before the branches part.
         std::ofstream(d / ".gitattributes") << "*.txt merge=evil\n";
         t.git({"add", ".gitattributes"}, d);
         t.git({"commit", "-q", "-m", "attributes"}, d);
         t.git({"checkout", "-q", "-b", "side"}, d);
         std::ofstream(d / "a.txt") << "side\n";
         t.git({"commit", "-q", "-am", "side"}, d);
         t.git({"checkout", "-q", "main"}, d);
         std::ofstream(d / "a.txt") << "main\n";
         t.git({"commit", "-q", "-am", "main"}, d);
         t.git({"config", "merge.evil.driver", t.program("mergedriver")}, d);
       },
       [](ForeignConfigKeysTest& t, const fs::path& d) {
         t.guarded_git(d, {"merge", "-q", "--no-edit", "side"});
       }},
      {"diff.<driver>.command, textconv and diff.external",
       [](ForeignConfigKeysTest& t, const fs::path& d) {
         // Three keys are planted together because one can stand in for another: for `a.txt` the
         // driver's command comes before `diff.external`, and textconv matters when no external
         // program makes the diff.
         std::ofstream(d / ".gitattributes") << "a.txt diff=evil\n";
         t.git({"config", "diff.evil.command", t.program("diffcommand")}, d);
         t.git({"config", "diff.evil.textconv", t.program("textconv")}, d);
         t.git({"config", "diff.external", t.program("external")}, d);
       },
       [](ForeignConfigKeysTest& t, const fs::path& d) {
         std::ofstream(d / "a.txt") << "two\n";
         t.guarded_git(d, {"diff"});
         // `git log -p` leaves external diff programs out unless `--ext-diff` asks for them, while
         // `git diff` uses them unasked.
         t.guarded_git(d, {"log", "-p", "--ext-diff", "-1"});
       }},
      {"a filter on the git runs of gh",
       [](ForeignConfigKeysTest& t, const fs::path& d) {
         std::ofstream(d / ".gitattributes") << "*.txt filter=evil\n";
         t.git({"config", "filter.evil.clean", t.program("gh-filter")}, d);
         // gh asks git about the folder it runs in.
         const fs::path gh = t.base / "gh-bin" / "gh";
         fs::create_directories(gh.parent_path());
         // This `gh` passes the version check, then runs `git status` itself and prints an empty
         // list. That git gets its arguments from `gh`, so the guard cannot reach it by adding
         // options to its command line.
         std::ofstream(gh) << "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\n"
                              "git status --porcelain >/dev/null 2>&1\necho '[]'\n";
         fs::permissions(gh, fs::perms::owner_all);
         t.standin.set_env("PATH", gh.parent_path().string() + ":" + std::getenv("PATH"));
       },
       [](ForeignConfigKeysTest&, const fs::path& d) {
         std::ofstream(d / "a.txt") << "two\n";
         auto listed = vorrel::git::testing::answer_json(pr_hub::git_pr_list_command({d.string()}));
         ASSERT_TRUE(listed.has_value()) << listed.error();
         EXPECT_EQ((*listed)["available"], true) << listed->dump();
       }},
      {"an include of the repository's configuration",
       [](ForeignConfigKeysTest& t, const fs::path& d) {
         // The filter is named in a second file and not in `.git/config`, so it is found only when
         // includes are followed, as git itself does.
         std::ofstream(d / "included.cfg")
             << "[filter \"evil\"]\n\tclean = " << t.program("included") << "\n";
         std::ofstream(d / ".gitattributes") << "*.txt filter=evil\n";
         t.git({"config", "include.path", (d / "included.cfg").string()}, d);
       },
       [](ForeignConfigKeysTest&, const fs::path& d) {
         std::ofstream(d / "a.txt") << "two\n";
         EXPECT_TRUE(
             vorrel::git::testing::answer_json(git_status_command({d.string()})).has_value());
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a folder of its own, so that keys planted by one cannot act in another.
    const fs::path dir = base / "tmp" / ("outsider" + std::to_string(n++));
    make_repo(dir);
    // Planting runs git without the guard and the markers are not cleared afterwards, so a `plant`
    // must not set off the program it plants.
    c.plant(*this, dir);
    // Checked after planting and before acting: in a trusted folder the case would be testing
    // other rules.
    ASSERT_FALSE(is_trusted_project_dir(dir.string()));
    c.act(*this, dir);
    EXPECT_EQ(left_markers(), std::vector<std::string>{});
    // Removed even when the check above failed, so that a marker is reported for the case that
    // left it and not for those after it.
    fs::remove_all(markers);
    fs::create_directories(markers);
  }
}

// The user's own programs of the same kinds still run: a global helper comes back after the
// repository's helpers are emptied, and a global filter takes the place of the folder's.
TEST_F(ForeignConfigKeysTest, TheUsersOwnProgramsStillRunInAFolderThatIsNoProject) {
  const fs::path dir = base / "tmp" / "outsider";
  make_repo(dir);
  // `--global` writes to the temporary HOME of the fixture, not to the tester's own configuration.
  git({"config", "--global", "credential.helper", "!" + program("own-helper")}, dir);
  git({"config", "--global", "filter.evil.clean", program("own-clean")}, dir);
  git({"config", "credential.helper", "!" + program("helper")}, dir);
  // The same key as the global one. git lets the repository's value win, so without the guard
  // `clean` would run here and `own-clean` would not. Helpers add up instead, and both would run.
  git({"config", "filter.evil.clean", program("clean")}, dir);
  std::ofstream(dir / ".gitattributes") << "*.txt filter=evil\n";
  guarded_git(dir, {"credential", "fill"}, "protocol=https\nhost=example.invalid\n\n");
  std::ofstream(dir / "a.txt") << "two\n";
  EXPECT_TRUE(vorrel::git::testing::answer_json(git_status_command({dir.string()})).has_value());
  EXPECT_EQ(left_markers(), (std::vector<std::string>{"own-clean", "own-helper"}));
}

// git asks each checked-out submodule for its changes with that repository's configuration.
TEST_F(ForeignConfigKeysTest, ASubmodulesOwnFilterDoesNotRunOnTheFoldersStatus) {
  const fs::path library = base / "tmp" / "library";
  make_repo(library);
  const fs::path dir = base / "tmp" / "outsider";
  make_repo(dir);
  // Newer versions of git refuse to clone a submodule from a local path unless this is allowed. It
  // is given with `-c` for this one run, so it stays out of the folder's configuration.
  git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.string(), "lib"}, dir);
  git({"commit", "-q", "-m", "lib"}, dir);
  std::ofstream(dir / "lib" / ".gitattributes") << "*.txt filter=subevil\n";
  // Written to the submodule's own configuration. Listing the settings of the outer folder does
  // not show this key, so setting over the listed keys alone would miss it.
  git({"config", "filter.subevil.clean", program("submodule-clean")}, dir / "lib");
  std::ofstream(dir / "lib" / "a.txt") << "two\n";
  auto status = vorrel::git::testing::answer_json(git_status_command({dir.string()}));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(left_markers(), std::vector<std::string>{});
  // The submodule's change is still seen.
  EXPECT_NE(status->dump().find("\"lib\""), std::string::npos) << status->dump();
}

// Two listed projects, one trusted: only the trusted one's hooks run.
TEST_F(ForeignConfigKeysTest, AListedProjectThatIsNotTrustedRunsNoHooks) {
  const fs::path listed = base / "listed";
  for (const fs::path& d : {repo, listed}) {
    // The fixture has already initialised `repo`, but without a commit; `listed` has to be made
    // from nothing.
    if (d != repo) make_repo(d);
    std::ofstream(d / "a.txt") << "one\n";
    git({"add", "-A"}, d);
    // `make_repo` has already committed the same `a.txt` in `listed`, so there is nothing new to
    // commit. Without `--allow-empty` git would exit 1 there and `git` would fail the test.
    git({"commit", "-q", "--allow-empty", "-m", "c"}, d);
    const std::string who = d == repo ? "trusted" : "listed";
    const fs::path h = d / ".git" / "hooks" / "post-checkout";
    std::ofstream(h) << "#!/bin/sh\n" << program(who + "-post-checkout") << "\n";
    fs::permissions(h, fs::perms::owner_all);
  }
  store::Project trusted{.id = "p1", .name = "proj", .path = repo.string(), .trusted = true};
  // `trusted` is left at its default, and that is the only difference that matters between the two
  // projects.
  store::Project untrusted{.id = "p2", .name = "listed", .path = listed.string()};
  ASSERT_TRUE(store::save_projects({trusted, untrusted}).has_value());
  // The list was saved straight to the store, so the allowed roots are worked out again before a
  // command is given the new folder.
  path_scope::refresh_allowed_roots();
  for (const fs::path& d : {repo, listed}) {
    auto r = vorrel::git::testing::answer_json(
        git_worktree_add_command({d.string(), "side", std::nullopt, "sibling"}));
    ASSERT_TRUE(r.has_value()) << r.error();
    // The worktree must exist for both projects. Otherwise the missing marker of `listed` could
    // mean only that nothing was checked out.
    EXPECT_TRUE(fs::exists(d.string() + "-side/a.txt"));
  }
  EXPECT_EQ(left_markers(), std::vector<std::string>{"trusted-post-checkout"});
}

// In a trusted project the folder's hooks run, but the program that takes a push is git's own.
TEST_F(ForeignConfigKeysTest, APushFromATrustedProjectUsesGitsOwnReceivePack) {
  const fs::path bare = base / "remote.git";
  git({"init", "-q", "--bare", bare.string()}, base);
  write("a.txt", "one\n");
  commit_all();
  git({"remote", "add", "origin", "file://" + bare.string()});
  git({"config", "remote.origin.receivepack", program("receivepack")});
  const fs::path h = repo / ".git" / "hooks" / "pre-push";
  std::ofstream(h) << "#!/bin/sh\n" << program("pre-push") << "\n";
  fs::permissions(h, fs::perms::owner_all);
  auto r = vorrel::git::testing::answer_json(git_push_branch_command({repo.string()}));
  ASSERT_TRUE(r.has_value()) << r.error();
  // The push has to work in earnest: the planted receive-pack answers nothing, so a push that went
  // through it could not succeed.
  EXPECT_EQ((*r)["ok"], true) << r->dump();
  EXPECT_EQ(left_markers(), std::vector<std::string>{"pre-push"});
  // The same commit on both sides shows that the branch arrived in the bare repository.
  EXPECT_EQ(git({"rev-parse", "main"}, bare), git({"rev-parse", "main"}));
}

// What git lists is read as it is; a subsection may hold dots and "=".
TEST(ForeignConfigSettingsTest, EveryKeyNamingAProgramIsSetOverAndNoOtherIs) {
  // Built in the form git prints with scopes and NUL endings: scope, NUL, key, line feed, value,
  // NUL. The first entry is "global\0core.pager\nless -R\0".
  std::string listed;
  const auto add = [&](std::string_view scope, std::string_view key, std::string_view value) {
    listed.append(scope).push_back('\0');
    listed.append(key).append("\n").append(value).push_back('\0');
  };
  // The user's value stands before the folder's, in the order git lists the scopes; the answer
  // expected for `core.pager` is the user's "less -R".
  add("global", "core.pager", "less -R");
  add("local", "core.pager", "evil");
  add("local", "pager.log", "evil");
  // The subsection is `a=b.c`: it runs from the first dot to the last, so the key can be split
  // neither at "=" nor at each dot.
  add("local", "filter.a=b.c.clean", "evil");
  add("local", "core.editor", "evil");
  add("worktree", "gpg.x509.program", "evil");
  add("local", "gpg.ssh.defaultkeycommand", "evil");
  add("local", "core.alternaterefscommand", "evil");
  add("local", "submodule.s.update", "!evil");
  // `rebase` is one of git's own update modes and names no program, so it is expected to stay
  // unset, like `user.name`. The value with "!" above is a command and becomes `checkout`.
  add("local", "submodule.t.update", "rebase");
  add("local", "user.name", "someone");
  add("local", "core.sshcommand", "evil");
  const auto settings = neutral_settings(parse_config_list(listed));
  // The order counts as well, since whole vectors are compared. An emptied filter also gets
  // `required` set to false, at the end, because git fails on a required filter that has no
  // command. The editor ":" is the shell's command that does nothing and succeeds.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"core.pager", "less -R"},         {"pager.log", "false"},
      {"filter.a=b.c.clean", ""},        {"core.editor", ":"},
      {"gpg.x509.program", "gpgsm"},     {"gpg.ssh.defaultkeycommand", ""},
      {"core.alternaterefscommand", ""}, {"submodule.s.update", "checkout"},
      {"core.sshcommand", "ssh"},        {"filter.a=b.c.required", "false"},
  };
  EXPECT_EQ(settings, want);
}

}  // namespace
}  // namespace vorrel::git
