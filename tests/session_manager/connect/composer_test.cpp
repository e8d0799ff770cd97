// Composer preferences: the resolution of model, effort, mode and policy over settings, project
// and session rows; where `composer_prefs_set` stores them at each scope; what it refuses.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/id_limit.hpp"
#include "projects/project_list.hpp"
#include "session_manager/connect/agent_options.hpp"
#include "session_manager/connect/composer.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/file.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"
#include "store/store_fixture.hpp"
#include "support/env_edit.hpp"

namespace vorrel::commands {
namespace {

using session_manager::connect::ComposerPrefsResolved;
using session_manager::connect::resolve_agent_options;
using Opt = std::optional<std::string>;

// The settings half of a case. The defaults are the same values that blank settings resolve to
// (vorrel-4.6, xhigh, agent, ask), so a case that has to tell a stored setting from the built-in
// fallback must store something else, as the gpt-x case does.
struct SettingsPrefs {
  std::string scope = "global";
  Opt model = "vorrel-4.6";
  Opt effort = "xhigh";
  std::string mode = "agent";
  std::string policy = "ask";
};

// Builds a project row in memory; nothing is stored until `write_rows`. An empty optional leaves
// the row without a value of its own, which makes resolution look further, while a blank text such
// as "   " is a stored value that resolution has to recognise as blank.
store::Project project(std::string id, bool trusted, Opt model, Opt effort, Opt mode, Opt policy) {
  store::Project p;
  // The chain runs from right to left: the name takes over the moved text and the id is copied
  // from it. From here on the parameter must not be read, which is why the path is made from
  // `p.id`.
  p.id = p.name = std::move(id);
  p.path = "/nonexistent/" + p.id;
  p.trusted = trusted;
  p.model_id = std::move(model);
  p.effort = std::move(effort);
  p.mode = std::move(mode);
  p.permission_policy = std::move(policy);
  return p;
}

// Takes the optionals in the same order as `project`, with the project link in front. The link
// matters for more than lookup: the trust of the linked project decides whether the session's own
// policy counts.
store::SessionMeta session(std::string id, Opt project_id, Opt model, Opt effort, Opt mode,
                           Opt policy) {
  store::SessionMeta s;
  s.id = std::move(id);
  s.title = "chat";
  s.project_id = std::move(project_id);
  s.model_id = std::move(model);
  s.effort = std::move(effort);
  s.mode = std::move(mode);
  s.permission_policy = std::move(policy);
  return s;
}

// Runs the composer commands through a real command table against settings, projects and a session
// index stored on disk. Tests prepare state by writing the store directly and check results by
// reading it back, so an answer that differs from what was stored is noticed.
class ComposerTest : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // The commands are handed `app` and no manager, so the manager has to be in `states` before
    // the first call.
    states.manage(manager);
    register_settings_composer_commands(table);
  }

  // Starts from the default settings and not from the stored ones, so a call also resets fields
  // that `SettingsPrefs` does not carry. The assertion leaves just this helper when saving fails;
  // the calling test goes on.
  static void write_settings(const SettingsPrefs& p) {
    auto s = store::AppSettings::defaults();
    s.composer_prefs_scope = p.scope;
    s.model_id = p.model;
    s.effort = p.effort;
    s.mode = p.mode;
    s.permission_policy = p.policy;
    ASSERT_TRUE(store::save_settings(s));
  }

  // Projects are saved as one list, sessions are upserted one by one. An assertion that fails here
  // returns to the test without ending it.
  static void write_rows(const std::vector<store::Project>& projects,
                         const std::vector<store::SessionMeta>& sessions) {
    ASSERT_TRUE(store::save_projects(projects));
    for (const auto& s : sessions) ASSERT_TRUE(store::upsert_session_meta(s));
  }

  // Reads the index from the store on each call, so a test sees what a command saved. The result
  // is empty when no row has the id, and callers that dereference it rely on having written the
  // row first.
  static std::optional<store::SessionMeta> session_row(const std::string& id) {
    for (auto& m : store::load_sessions_index())
      if (m.id == id) return m;
    return std::nullopt;
  }
  // The same lookup for projects, with an empty result for an unknown id.
  static std::optional<store::Project> project_row(const std::string& id) {
    for (auto& p : store::load_projects())
      if (p.id == id) return p;
    return std::nullopt;
  }

  // Blocks until the command has answered, so the store can be read directly afterwards.
  Result call(std::string name, Json payload) {
    return invoke_and_wait(table, app, std::move(name), std::move(payload));
  }

  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  // Built from the three members above. Members are initialised in the order of their declaration
  // and destroyed in reverse, so runtime, states and emitter have to stay in front of `app`.
  App app{runtime, states, emitter};
  std::shared_ptr<SessionManager> manager = SessionManager::create();
  CommandTable table;
};

// One set of rows serves the whole table, and just the settings change between cases. Model and
// mode come from the level the scope names, but a session's effort and policy count even in global
// scope: s-full there keeps the model of the settings, while its " high " and "auto" come through.
// Trust overrides the rest: p-untrusted holds "yolo" and its session "auto", and the result is
// still ask.
TEST_F(ComposerTest, ResolutionFollowsScopeProjectTrustAndTheModelsEffortLevels) {
  write_rows(
      {
          project("p-trusted", true, "vorrel-4.5", std::nullopt, "Ask", "accept-edits"),
          project("p-blank", true, std::nullopt, "low", "   ", std::nullopt),
          project("p-untrusted", false, std::nullopt, std::nullopt, std::nullopt, "yolo"),
      },
      {
          session("s-full", "p-trusted", "custom-x", " high ", "plan", "auto"),
          session("s-bare", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
          session("s-linked", "p-trusted", std::nullopt, std::nullopt, "", std::nullopt),
          session("s-untrusted", "p-untrusted", std::nullopt, std::nullopt, std::nullopt, "auto"),
          session("s-45", std::nullopt, "vorrel-4.5", "XHigh ", std::nullopt, std::nullopt),
      });
  SettingsPrefs defaults;
  // Gives a copy of the default preferences with the scope set and one change applied. The scope
  // is stored as written, so a case can pass " GLOBAL " to show that blanks and capitals do not
  // matter.
  auto with = [](std::string scope, auto&& change) {
    SettingsPrefs p;
    p.scope = std::move(scope);
    change(p);
    return p;
  };
  // For cases that change nothing but the scope.
  auto plain = [](SettingsPrefs&) {};
  struct Case {
    std::string name;
    SettingsPrefs settings;
    Opt project_id, session_id;
    // `source` names the most specific row that was found within the scope, not where each value
    // came from. s-bare holds no values and takes its model from p-trusted, yet the source is
    // "session"; with the unknown s-missing the same values come back with the source "project".
    ComposerPrefsResolved want;  // model, effort, mode, policy, scope, source
  } cases[] = {
      {"defaults, nothing named",
       defaults,
       {},
       {},
       {"vorrel-4.6", "xhigh", "agent", "ask", "global", "global"}},
      {"global scope ignores the rows' model and mode; a plan default becomes agent",
       with(" GLOBAL ", [](auto& p) { p.mode = " Plan "; }),
       "p-trusted",
       "s-full",
       {"vorrel-4.6", " high ", "agent", "auto", "global", "global"}},
      {"project scope takes the project's model and mode; xhigh on vorrel-4.5 becomes high",
       with("project", plain),
       "p-trusted",
       {},
       {"vorrel-4.5", "high", "Ask", "accept_edits", "project", "project"}},
      {"a blank project mode normalises to agent; the project effort beats the global one",
       with("Project", plain),
       "p-blank",
       {},
       {"vorrel-4.6", "low", "agent", "ask", "project", "project"}},
      {"project scope with an unknown project",
       with("project", plain),
       "p-missing",
       {},
       {"vorrel-4.6", "xhigh", "agent", "ask", "project", "global"}},
      {"session scope takes the row's values, plan kept; the row's project is used",
       with(" Session ", plain),
       {},
       "s-full",
       {"custom-x", " high ", "plan", "auto", "session", "session"}},
      {"session row without values falls back to the given project",
       with("session", plain),
       "p-trusted",
       "s-bare",
       {"vorrel-4.5", "high", "Ask", "accept_edits", "session", "session"}},
      {"the row's own project replaces the caller's; an empty row mode is not taken",
       with("session", plain),
       "p-blank",
       "s-linked",
       {"vorrel-4.5", "high", "Ask", "accept_edits", "session", "session"}},
      {"unknown session, known project",
       with("session", plain),
       "p-trusted",
       "s-missing",
       {"vorrel-4.5", "high", "Ask", "accept_edits", "session", "project"}},
      {"session scope with nothing named",
       with("session", plain),
       {},
       {},
       {"vorrel-4.6", "xhigh", "agent", "ask", "session", "global"}},
      {"an untrusted project forces ask",
       with("session", plain),
       {},
       "s-untrusted",
       {"vorrel-4.6", "xhigh", "agent", "ask", "session", "session"}},
      {"xhigh with blanks and capitals on vorrel-4.5 becomes high",
       with("session", plain),
       {},
       "s-45",
       {"vorrel-4.5", "high", "agent", "ask", "session", "session"}},
      {"an effort outside vorrel-4.5's levels passes through",
       with("global",
            [](auto& p) {
              p.model = "vorrel-4.5";
              // Of the efforts tried here on vorrel-4.5, xhigh is the one rewritten, to high.
              // "minimal" must come back as it is, so the rule is no general clamp to the known
              // levels.
              p.effort = "minimal";
            }),
       {},
       {},
       {"vorrel-4.5", "minimal", "agent", "ask", "global", "global"}},
      {"other models keep xhigh",
       with("global", [](auto& p) { p.model = "gpt-x"; }),
       {},
       {},
       {"gpt-x", "xhigh", "agent", "ask", "global", "global"}},
      {"blank settings values fall back to the defaults",
       with("global",
            [](auto& p) {
              // All four fields are blank at once, with both empty text and spaces, so each has to
              // fall back by itself.
              p.model = "  ";
              p.effort = "";
              p.mode = " ";
              p.policy = " ";
            }),
       {},
       {},
       {"vorrel-4.6", "xhigh", "agent", "ask", "global", "global"}},
      {"policy spellings reach their canonical text",
       with("global", [](auto& p) { p.policy = "Bypass_Permissions"; }),
       {},
       {},
       {"vorrel-4.6", "xhigh", "agent", "always_approve", "global", "global"}},
      {"hyphens stand for underscores",
       with("global", [](auto& p) { p.policy = "Allow-For-Session"; }),
       {},
       {},
       {"vorrel-4.6", "xhigh", "agent", "allow_for_session", "global", "global"}},
      {"unknown policy words are ask",
       with("global", [](auto& p) { p.policy = "sometimes"; }),
       {},
       {},
       {"vorrel-4.6", "xhigh", "agent", "ask", "global", "global"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings are replaced before each resolution, which therefore has to work from the
    // stored file; preferences kept from the previous case would give wrong answers here.
    write_settings(c.settings);
    // Comparing the JSON form covers the six fields together, and a mismatch prints both records
    // whole.
    EXPECT_EQ(resolve_agent_options(c.project_id, c.session_id).to_ipc_json(),
              c.want.to_ipc_json());
  }
}

// Resolution must not fill in the live chat when the caller names none. s1 is live and has a model
// of its own, so an answer of "m-row" to the empty request would mean that the live session had
// leaked in.
TEST_F(ComposerTest, ResolveCommandAnswersTheRecordInKeyOrderWithoutTheLiveSession) {
  write_settings({.scope = "session"});
  write_rows({}, {session("s1", std::nullopt, "m-row", std::nullopt, std::nullopt, std::nullopt)});
  manager->set_live(session_manager::LiveSession{"s1", "chat", ""});
  auto got = call("composer_prefs_resolve", Json::object());
  ASSERT_TRUE(got) << got.error();
  // Compared as text and not as JSON, because the order of the keys is part of what is checked.
  // Scope and source differ on purpose: the chosen scope is session, but no row was named, so the
  // values are the global ones.
  EXPECT_EQ(got->dump(),
            R"({"modelId":"vorrel-4.6","effort":"xhigh","mode":"agent","permissionPolicy":"ask",)"
            R"("scope":"session","source":"global"})");
  // A null project id has to count as absent and must not be refused as a wrong type.
  auto named = call("composer_prefs_resolve", Json{{"sessionId", "s1"}, {"projectId", nullptr}});
  ASSERT_TRUE(named) << named.error();
  EXPECT_EQ((*named)["modelId"], "m-row");
}

// No settings are written first, so this runs on the scope of a fresh store. The model is set
// through s1, and s2 and a request without any id must resolve to it as well.
TEST_F(ComposerTest, WithoutAChosenScopeAChatsModelServesEveryChat) {
  write_rows({}, {session("s1", {}, {}, {}, {}, {}), session("s2", {}, {}, {}, {}, {})});
  auto set = call("composer_prefs_set", {{"sessionId", "s1"}, {"modelId", "vorrel-4.6-mini"}});
  ASSERT_TRUE(set) << set.error();
  for (Json args : {Json{{"sessionId", "s1"}}, Json{{"sessionId", "s2"}}, Json::object()}) {
    auto got = call("composer_prefs_resolve", args);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["modelId"], "vorrel-4.6-mini") << args.dump();
  }
}

// The counterpart of the test before: once the scope is session, a value set through s1 must show
// for s1 and nowhere else.
TEST_F(ComposerTest, WithTheChatScopeStoredAChatsModelAndModeStayWithThatChat) {
  write_settings({.scope = "session"});
  write_rows({}, {session("s1", {}, {}, {}, {}, {}), session("s2", {}, {}, {}, {}, {})});
  auto set = call("composer_prefs_set",
                  {{"sessionId", "s1"}, {"modelId", "vorrel-4.6-mini"}, {"mode", "plan"}});
  ASSERT_TRUE(set) << set.error();
  // The lambda returns a value, so it cannot use the fatal assertions, which need a void function.
  // A failed call gives a pair of empty texts, which then fails the comparison too.
  const auto resolved = [&](Json args) {
    auto got = call("composer_prefs_resolve", std::move(args));
    EXPECT_TRUE(got);
    return got ? std::pair{(*got)["modelId"].get<std::string>(), (*got)["mode"].get<std::string>()}
               : std::pair<std::string, std::string>{};
  };
  using Prefs = std::pair<std::string, std::string>;
  EXPECT_EQ(resolved({{"sessionId", "s1"}}), (Prefs{"vorrel-4.6-mini", "plan"}));
  EXPECT_EQ(resolved({{"sessionId", "s2"}}), (Prefs{"vorrel-4.6", "agent"}));
  EXPECT_EQ(resolved(Json::object()), (Prefs{"vorrel-4.6", "agent"}));  // a new chat
}

// Follows one value into three places: settings, project p1 and session s1. Project scope writes
// two of them, the project and the settings. Global scope splits a request: the model goes to the
// settings, while the effort for the known s1 goes to its row and the settings keep xhigh.
TEST_F(ComposerTest, SetStoresAtTheChosenScope) {
  // The value expected in each store after the call. An empty optional means that the row must
  // have no value; the settings start with one, so they are always named.
  struct Where {
    Opt settings, project, session;
  };
  struct Case {
    std::string name;
    std::string scope;
    // The ids may name rows that do not exist; "nope" has to fall back to the settings without
    // creating a row or returning an error.
    Json args;
    Where model;   // where "m-new" must be, elsewhere the value stays
    Where effort;  // where "medium" must be
    std::string source;
    std::string mode;  // answered
  } cases[] = {
      {"session scope writes the row only, plan mode included",
       " Session ",
       {{"sessionId", "s1"}, {"modelId", "m-new"}, {"effort", "medium"}, {"mode", "Plan"}},
       {"vorrel-4.6", {}, "m-new"},
       {"xhigh", {}, "medium"},
       "session",
       "Plan"},
      {"session scope, unknown session: the settings",
       "session",
       {{"sessionId", "nope"}, {"modelId", "m-new"}, {"mode", "Plan"}},
       {"m-new", {}, {}},
       {"xhigh", {}, {}},
       "global",
       "agent"},
      {"session scope, nothing named and nothing live: the settings",
       "session",
       {{"modelId", "m-new"}},
       {"m-new", {}, {}},
       {"xhigh", {}, {}},
       "global",
       "agent"},
      {"project scope writes the project and the settings, but no plan mode",
       "project",
       {{"projectId", "p1"}, {"modelId", "m-new"}, {"effort", "medium"}, {"mode", "PLAN"}},
       {"m-new", "m-new", {}},
       {"medium", "medium", {}},
       "project",
       "agent"},
      {"project scope, unknown project: the settings only",
       "project",
       {{"projectId", "nope"}, {"modelId", "m-new"}},
       {"m-new", {}, {}},
       {"xhigh", {}, {}},
       "global",
       "agent"},
      {"global scope: an effort for a known session goes to its row only",
       "global",
       {{"projectId", "p1"}, {"sessionId", "s1"}, {"modelId", "m-new"}, {"effort", "medium"}},
       {"m-new", {}, {}},
       {"xhigh", {}, "medium"},
       "global",
       "agent"},
      {"an unknown scope word is global",
       "Projects",
       {{"projectId", "p1"}, {"modelId", "m-new"}},
       {"m-new", {}, {}},
       {"xhigh", {}, {}},
       "global",
       "agent"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a home of its own, case-0, case-1 and so on, so a value stored by one case
    // cannot satisfy the next. The variable has to be set before the settings and rows are
    // written.
    vorrel::testing::set_env("VORREL_APP_HOME", (root() / ("case-" + std::to_string(n++))).c_str());
    write_settings({.scope = c.scope});
    // s1 belongs to p1 and neither row has a preference, so any value found in them later was put
    // there by the call.
    write_rows({project("p1", true, {}, {}, {}, {})}, {session("s1", "p1", {}, {}, {}, {})});
    auto got = call("composer_prefs_set", c.args);
    ASSERT_TRUE(got) << got.error();
    // The answer is the resolution after the write. For an unknown id it therefore says "global"
    // even though the scope is session or project.
    EXPECT_EQ((*got)["source"], c.source);
    EXPECT_EQ((*got)["mode"], c.mode);
    const auto settings = store::load_settings();
    const auto p1 = project_row("p1");
    const auto s1 = session_row("s1");
    // Fatal, because the checks below dereference both rows.
    ASSERT_TRUE(p1 && s1);
    EXPECT_EQ(settings.model_id, c.model.settings);
    EXPECT_EQ(p1->model_id, c.model.project);
    EXPECT_EQ(s1->model_id, c.model.session);
    EXPECT_EQ(settings.effort, c.effort.settings);
    EXPECT_EQ(p1->effort, c.effort.project);
    EXPECT_EQ(s1->effort, c.effort.session);
    // Holds for every case, including those that ask for plan in project scope or for an unknown
    // session: plan mode may live in a session row but never in the settings or a project.
    EXPECT_EQ(settings.mode, "agent");
    EXPECT_EQ(p1->mode, std::nullopt);
  }
}

// Naming a known session is enough to touch its row, even when the request carries no preference.
// The policy is kept in the caller's spelling and turned into its canonical form when it is
// resolved. The session has no project, so trust does not force ask here.
TEST_F(ComposerTest, SessionRowIsStampedEvenWithoutValuesAndThePolicyIsStoredAsReceived) {
  write_settings({.scope = "session"});
  auto row = session("s1", std::nullopt, {}, {}, {}, {});
  write_rows({}, {row});
  const auto before = session_row("s1")->updated_at;
  ASSERT_TRUE(call("composer_prefs_set", Json{{"sessionId", "s1"}}));
  // Strictly greater, so a row written back with its old stamp fails.
  EXPECT_GT(session_row("s1")->updated_at, before);
  auto got = call("composer_prefs_set", Json{{"sessionId", "s1"}, {"permissionPolicy", "YOLO"}});
  ASSERT_TRUE(got) << got.error();
  // The store keeps "YOLO" while the answer in the next line says "always_approve"; a store that
  // normalised on writing would fail here.
  EXPECT_EQ(session_row("s1")->permission_policy, "YOLO");
  EXPECT_EQ((*got)["permissionPolicy"], "always_approve");
}

// Efforts are judged by shape, not against a list of known words. Together the two halves pin the
// length limits: one character and 33 are refused, two and 32 are accepted.
TEST_F(ComposerTest, WordsTheAgentCannotTakeAreRefusedBeforeAnythingIsStored) {
  write_settings({.scope = "session"});
  write_rows({}, {session("s1", std::nullopt, {}, {}, {}, {})});
  // The files are compared as bytes, so even a rewrite that changed just a stamp would be noticed.
  const auto settings_before = read_file(root() / "settings.json");
  const auto index_before = read_file(store::sessions_index_path());
  struct Case {
    Json args;
    // The message shows the cleaned word: " very high " loses its outer blanks, and " Turbo " is
    // lowercased as well. That last case also carries a valid model, which must not be stored when
    // the mode is refused.
    std::string error;
  } refused[] = {
      {{{"sessionId", "s1"}, {"effort", "x"}}, "invalid effort: x"},
      {{{"sessionId", "s1"}, {"effort", " very high "}}, "invalid effort: very high"},
      {{{"sessionId", "s1"}, {"effort", std::string(33, 'a')}},
       "invalid effort: " + std::string(33, 'a')},
      {{{"sessionId", "s1"}, {"modelId", "m"}, {"mode", " Turbo "}}, "invalid mode: turbo"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args.dump());
    auto got = call("composer_prefs_set", c.args);
    // Fatal, since `error()` may be read only from a failed result.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
  EXPECT_EQ(read_file(root() / "settings.json"), settings_before);
  EXPECT_EQ(read_file(store::sessions_index_path()), index_before);

  // Words that no listed level contains are still accepted and have to reach the row unchanged.
  for (const std::string& word :
       std::vector<std::string>{"-_", "max", std::string(32, 'z'), "high-1_5"}) {
    SCOPED_TRACE(word);
    auto got = call("composer_prefs_set", Json{{"sessionId", "s1"}, {"effort", word}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(session_row("s1")->effort, word);
  }
}

// A text past the settings record's limit for its field is refused by name and limit at every
// scope, before the settings, a chat's row or a project is written.
TEST_F(ComposerTest, TextsPastTheirFieldsLimitAreRefusedAtEveryScope) {
  // The rows are written once for all scopes; just the settings change in the loop.
  write_rows({project("p1", true, {}, {}, {}, {})}, {session("s1", "p1", {}, {}, {}, {})});
  for (const std::string scope : {"session", "project", "global"}) {
    write_settings({.scope = scope});
    // The snapshots are taken after the scope has been stored, otherwise that write itself would
    // show up as a difference.
    const auto settings_before = read_file(root() / "settings.json");
    const auto index_before = read_file(store::sessions_index_path());
    const auto projects_before = read_file(store::projects_path());
    // Each field is tried alone at 1048576 and 10485760 bytes, both far past the limits, so the
    // error can be tied to one key.
    for (const char* key : {"modelId", "permissionPolicy", "effort", "mode"})
      for (const std::size_t size : {std::size_t{1} << 20, std::size_t{10} << 20}) {
        SCOPED_TRACE(fmt::format("{} {} of {} bytes", scope, key, size));
        auto got =
            call("composer_prefs_set",
                 Json{{"projectId", "p1"}, {"sessionId", "s1"}, {key, std::string(size, 'x')}});
        ASSERT_FALSE(got);
        // An id's key meets the one length rule of ids where the arguments are read.
        EXPECT_EQ(got.error(),
                  core::limits::is_id_key(key)
                      ? fmt::format("invalid args `{}` for command `composer_prefs_set`: id too "
                                    "long ({} bytes, at most {})",
                                    key, size, core::limits::kMaxIdBytes)
                      : fmt::format("settings field `{}` is too long ({} bytes, at most 4096)", key,
                                    size));
        // All three files are checked at each scope, because a project-scope call that got through
        // would write both the project and the settings.
        EXPECT_EQ(read_file(root() / "settings.json"), settings_before);
        EXPECT_EQ(read_file(store::sessions_index_path()), index_before);
        EXPECT_EQ(read_file(store::projects_path()), projects_before);
      }
  }
}

// Preferences stored while other edits of the settings and the project list run: each store
// reads what the one before it wrote, so no other edit is undone by a stale copy.
TEST_F(ComposerTest, PrefsStoredBesideOtherEditsUndoNone) {
  constexpr int kEditors = 8;
  constexpr int kRounds = 12;
  // In project scope one call writes both the project list and the settings, so it competes with
  // both kinds of edit made below.
  write_settings({.scope = "project"});
  write_rows({project("p0", true, "m-0", {}, {}, {})}, {});
  auto start = store::load_settings();
  // A known base for the counter. The settings are loaded first and changed in place, which keeps
  // the project scope stored just above.
  start.max_concurrent_agents = 1000;
  ASSERT_TRUE(store::save_settings(start));
  // Gives each editor and round a path of its own, 96 in all, so a lost project can be named
  // exactly.
  auto folder = [this](int editor, int round) {
    return (root() / "folders" / (std::to_string(editor) + "-" + std::to_string(round))).string();
  };
  // The folders are created before any thread starts, so the editors have nothing but store edits
  // to do.
  for (int i = 0; i < kEditors; ++i)
    for (int r = 0; r < kRounds; ++r) std::filesystem::create_directories(folder(i, r));

  std::atomic<bool> done{false};
  std::vector<std::thread> composers;
  for (int c = 0; c < 4; ++c)
    composers.emplace_back([&] {
      // The composers keep writing until the editors have finished, so the edits meet competing
      // writes all the way. The model changes from m-0 to m-6 and round again, so successive
      // writes differ.
      for (int n = 0; !done.load(); ++n)
        (void)session_manager::persist_composer_prefs(
            {.project_id = "p0", .model_id = "m-" + std::to_string(n % 7)});
    });
  std::vector<std::thread> editors;
  for (int i = 0; i < kEditors; ++i)
    editors.emplace_back([&, i] {
      // The results are ignored here; a failed or overwritten edit shows up in the totals below.
      for (int r = 0; r < kRounds; ++r) {
        (void)store::update_settings([](store::AppSettings& s) { ++s.max_concurrent_agents; });
        (void)projects::add_project_for_path(folder(i, r), false);
      }
    });
  // The order matters: the composers run until `done` is set, so joining them before that would
  // never return.
  for (auto& t : editors) t.join();
  done = true;
  for (auto& t : composers) t.join();

  // Each editor adds one per round, so 1000 + 8 * 12 gives 1096. A write from a stale copy would
  // lose increments and leave less.
  EXPECT_EQ(store::load_settings().max_concurrent_agents, 1000 + kEditors * kRounds);
  const auto rows = store::load_projects();
  for (int i = 0; i < kEditors; ++i)
    for (int r = 0; r < kRounds; ++r)
      EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const store::Project& p) {
        // The path has to be stored exactly as it was passed in; a folder that is missing here was
        // dropped by an overlapping write of the list.
        return p.path == folder(i, r);
      })) << folder(i, r);
}

}  // namespace
}  // namespace vorrel::commands
