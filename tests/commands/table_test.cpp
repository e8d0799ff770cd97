/*
 * Registers small command bodies, calls them through invoke_and_wait and compares the answers,
 * mostly down to the exact error text. The fixture's five bodies read their own arguments, and
 * later tests add typed records beside them and hold both forms to the same errors. Other tests
 * use the table that command_table() returns, for the form of its names and keys and for a few
 * commands run end to end. The resolver tests build a Resolver directly and count how often its
 * callback runs, also when nothing was answered.
 */
#include "commands/table.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "core/logging.hpp"
#include "store/sessions_index.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::commands {
namespace {

// Members are built in the order declared and destroyed in reverse, so app must stay below the
// runtime, states and emitter it is built from. Each test gets a fixture of its own, so a command
// or state added by one is not there for the next.
struct TableTest : ::testing::Test {
  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  CommandTable table;

  void SetUp() override {
    // None of the three reads is checked here, so a failing one has to end the body by itself.
    // Their order therefore decides which error is answered when several keys are bad.
    table.add_sync("session_send", [](Invocation& in) -> Result {
      auto text = in.req<std::string>("text");
      auto count = in.opt<std::uint32_t>("count");
      auto session = in.opt<std::string>("sessionId");
      // A missing optional is written as null, which keeps it apart from a real value such as a
      // count of 0.
      return Json{{"text", text},
                  {"count", count ? Json(*count) : Json()},
                  {"session", session ? Json(*session) : Json()}};
    });
    table.add_async("async_failure", [](Invocation& in) -> boost::asio::awaitable<Result> {
      auto id = in.req<std::string>("id");
      co_return std::unexpected("no session " + id);
    });
    // The answer is the number of items, so it shows that the whole list was converted before the
    // body went on.
    table.add_blocking("blocking_work", [](Invocation& in) -> Result {
      return Json(in.req<std::vector<std::string>>("items").size());
    });
    // The state itself is not used: the call is there for its failure, as the registry starts
    // empty.
    table.add_sync("needs_state", [](Invocation& in) -> Result {
      in.state<int>("manager");
      return Json();
    });
    table.add_sync("no_arguments", [](Invocation&) -> Result { return Json("ran"); });
  }

  Result call(std::string name, Payload payload) {
    return invoke_and_wait(table, app, std::move(name), std::move(payload));
  }
};

TEST_F(TableTest, ArgumentFailuresAnswerTheReaderReasonForTheFirstBadKey) {
  // An array payload is expected to fail like an empty object, while bytes get a message of their
  // own. 4294967296 is 2^32, one more than std::uint32_t holds, and must be refused, not wrapped
  // to 0.
  struct Case {
    Payload payload;
    std::string expected_error;
  } cases[] = {
      {Json::object(),
       "invalid args `text` for command `session_send`: command session_send missing required "
       "key text"},
      {Json::array(),
       "invalid args `text` for command `session_send`: command session_send missing required "
       "key text"},
      {Json{{"text", nullptr}},
       "invalid args `text` for command `session_send`: invalid type: null, expected a string"},
      {Json{{"text", "hi"}, {"count", -1}},
       "invalid args `count` for command `session_send`: invalid value: integer `-1`, expected "
       "u32"},
      {Json{{"text", "hi"}, {"count", 1.5}},
       "invalid args `count` for command `session_send`: invalid type: floating point `1.5`, "
       "expected u32"},
      {Json{{"text", "hi"}, {"count", 4294967296ULL}},
       "invalid args `count` for command `session_send`: invalid value: integer `4294967296`, "
       "expected u32"},
      // Both wrong: only the first in parameter order is reported.
      {Json{{"text", 5}, {"count", "x"}},
       "invalid args `text` for command `session_send`: invalid type: integer `5`, expected a "
       "string"},
      {Bytes{"\x01\x02"},
       "invalid args `text` for command `session_send`: command session_send expected a value "
       "for key text but the IPC call used a bytes payload"},
  };
  for (auto& c : cases) {
    auto result = call("session_send", c.payload);
    // error() may only be read when there is no value, so this has to stop the test before the
    // comparison.
    ASSERT_FALSE(result) << c.expected_error;
    EXPECT_EQ(result.error(), c.expected_error);
  }
}

TEST_F(TableTest, OptionalNullOrAbsentIsNoneAndExtraMembersAreIgnored) {
  auto result = call("session_send", Json{{"text", "hi"}, {"count", nullptr}, {"extra", 1}});
  ASSERT_TRUE(result) << result.error();
  // The whole object is compared, so `extra` must not show up in it, and the null count and the
  // absent sessionId must both come out as null.
  EXPECT_EQ(*result, (Json{{"text", "hi"}, {"count", nullptr}, {"session", nullptr}}));
  // A bytes payload is an error only once a key is read from it, and this body reads none.
  auto bytes_ok = call("no_arguments", Bytes{"raw"});
  ASSERT_TRUE(bytes_ok);
  EXPECT_EQ(*bytes_ok, "ran");
}

TEST_F(TableTest, LookupIsExactAndUnknownNamesAreNotFound) {
  // Near misses of a registered name: another case, a trailing space, a cut-off start. The last
  // has 38 characters, more than the 36 a registered name may have.
  for (std::string name :
       {"Session_send", "session_send ", "sessio", "x_very_long_command_name_over_36_bytes"}) {
    auto result = call(name, Json::object());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Command " + name + " not found");
  }
  // The request is dropped at the end of the test with its resolver still pending, and a dropped
  // resolver calls its callback, so it is given one that does nothing.
  Request untouched{
      "unknown_command", Json::object(), {}, Resolver([](bool, std::string, bool) {})};
  EXPECT_FALSE(table.dispatch(untouched, app));
  EXPECT_TRUE(untouched.resolver.pending()) << "an unknown name leaves the answer to the shell";
}

TEST_F(TableTest, AsyncAndBlockingBodiesAnswerFromTheirTasks) {
  auto failed = call("async_failure", Json{{"id", "abc"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no session abc");
  auto missing = call("async_failure", Json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `id` for command `async_failure`: command async_failure missing "
            "required key id");
  auto counted = call("blocking_work", Json{{"items", {"a", "b", "c"}}});
  ASSERT_TRUE(counted) << counted.error();
  EXPECT_EQ(*counted, 3);
  // The inner braces make a list of two entries, since the JSON library builds an object only when
  // every entry is itself a pair led by a text. One wrong entry refuses the whole call.
  auto bad_item = call("blocking_work", Json{{"items", {"a", 2}}});
  ASSERT_FALSE(bad_item);
  EXPECT_EQ(bad_item.error(),
            "invalid args `items` for command `blocking_work`: invalid type: integer `2`, "
            "expected a string");
}

TEST_F(TableTest, MissingStateNamesParameterAndCommand) {
  auto result = call("needs_state", Json::object());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("field `manager` on command `needs_state`"), std::string::npos);
}

// The typed form of `session_send` above: a state, then the same three keys.
struct TypedSendArgs {
  std::shared_ptr<int> manager;
  std::string text;
  std::optional<std::uint32_t> count;
  std::optional<std::string> session_id;
  // Ties each name to the member it fills. The order of the tuple is the order in which failures
  // are answered and keys are listed, so moving an entry changes both.
  static constexpr auto fields() {
    return std::tuple{state("manager", &TypedSendArgs::manager), arg("text", &TypedSendArgs::text),
                      arg("count", &TypedSendArgs::count),
                      arg("sessionId", &TypedSendArgs::session_id)};
  }
};

// Takes the state from the registry and not from the record. The pointer is dereferenced
// unchecked, which holds because a missing state is answered before the body runs.
Result typed_send(App& app, const TypedSendArgs& a) {
  return Json{{"text", a.text},
              {"count", a.count ? Json(*a.count) : Json()},
              {"session", a.session_id ? Json(*a.session_id) : Json()},
              {"state", *app.states().get<int>()}};
}

// The record is taken by value so that it lives in the coroutine's frame; a reference could
// outlive what it refers to once the coroutine is suspended.
boost::asio::awaitable<Result> typed_async(TypedSendArgs a) {
  co_return Json(*a.manager + 1);
}

TEST_F(TableTest, TypedRecordsAnswerTheSameFirstFailureAsTheInvocation) {
  table.add_sync("typed_send", &typed_send);
  table.add_blocking("typed_blocking", &typed_send);
  table.add_async("typed_async", &typed_async);
  const Payload payloads[] = {Json::object(),
                              Json::array(),
                              Json{{"text", nullptr}},
                              Json{{"text", "hi"}, {"count", -1}},
                              Json{{"text", "hi"}, {"count", 1.5}},
                              Json{{"text", 5}, {"count", "x"}},
                              Json{{"text", "hi"}, {"sessionId", 3}},
                              Bytes{"\x01"}};
  // Without the state the state's error comes first, whatever the payload.
  for (const char* name : {"typed_send", "typed_blocking", "typed_async"}) {
    auto result = call(name, Json{{"text", 5}});
    ASSERT_FALSE(result) << name;
    EXPECT_NE(result.error().find(fmt::format("field `manager` on command `{}`", name)),
              std::string::npos)
        << result.error();
  }
  // Must come after the loop above, which needs the registry empty. From here on only the payload
  // can fail.
  states.manage(std::make_shared<int>(41));
  for (const auto& payload : payloads) {
    auto legacy = call("session_send", payload);
    ASSERT_FALSE(legacy);
    for (const char* name : {"typed_send", "typed_blocking", "typed_async"}) {
      auto typed = call(name, payload);
      ASSERT_FALSE(typed) << name;
      auto expected = legacy.error();
      // A missing key's message names the command twice, hence the loop. 12 is the length of
      // `session_send`; the search goes on from the replaced spot and ends because no new name
      // contains the old one.
      for (auto pos = expected.find("session_send"); pos != std::string::npos;
           pos = expected.find("session_send", pos))
        expected.replace(pos, 12, name);
      EXPECT_EQ(typed.error(), expected);
    }
  }
  auto ok = call("typed_blocking", Json{{"text", "hi"}, {"count", nullptr}, {"extra", 1}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (Json{{"text", "hi"}, {"count", nullptr}, {"session", nullptr}, {"state", 41}}));
  auto async_ok = call("typed_async", Json{{"text", "hi"}});
  ASSERT_TRUE(async_ok) << async_ok.error();
  EXPECT_EQ(*async_ok, 42);
}

TEST_F(TableTest, TheListGivesKindsAndJsonKeysInParameterOrder) {
  table.add_blocking("typed_blocking", &typed_send);
  // The lambda's parameter ends when it returns, so the record is moved on into the coroutine,
  // which keeps it.
  table.add_as<Kind::Async, TypedSendArgs>(
      "typed_bound", [](TypedSendArgs a) { return typed_async(std::move(a)); });
  std::map<std::string, CommandInfo> rows;
  for (auto& row : table.list()) rows.emplace(std::string(row.name), row);
  // Five commands from SetUp and two added here. A name listed twice would collapse in the map and
  // make the count fall short.
  ASSERT_EQ(rows.size(), 7u);
  const std::vector<std::string_view> keys{"text", "count", "sessionId"};
  EXPECT_EQ(rows.at("typed_blocking").kind, Kind::Blocking);
  EXPECT_EQ(rows.at("typed_blocking").keys, keys) << "the state is not a key";
  EXPECT_TRUE(rows.at("typed_blocking").typed);
  EXPECT_EQ(rows.at("typed_bound").kind, Kind::Async);
  EXPECT_EQ(rows.at("typed_bound").keys, keys);
  EXPECT_FALSE(rows.at("session_send").typed) << "a body reading its own arguments";
  EXPECT_EQ(kind_name(rows.at("no_arguments").kind), "sync");
}

TEST(CommandTable, EveryRegisteredNameAndKeyHasTheFrontEndsForm) {
  // Lowercase words joined by single underscores, two at least: `session_fork` matches, `session`
  // or `session__fork` does not.
  const std::regex name("[a-z][a-z0-9]*(_[a-z0-9]+)+");
  const std::regex key("[a-z][a-zA-Z0-9]*");
  for (const auto& row : command_table().list()) {
    const std::string n(row.name);
    EXPECT_TRUE(std::regex_match(n, name) && n.size() >= 7 && n.size() <= 36) << n;
    for (auto k : row.keys) EXPECT_TRUE(std::regex_match(std::string(k), key)) << n << ": " << k;
  }
}

TEST(CommandTable, BuiltInAnswersAreTrueWhateverThePayload) {
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  // desktop_notify_available asks the session bus: its checks start a bus of their own.
  for (const char* name : {"is_updater_plugin_enabled", "is_auto_update_supported"}) {
    for (Payload p : {Payload(Json::object()), Payload(Json("x")), Payload(Bytes{"b"})}) {
      auto result = invoke_and_wait(command_table(), app, name, p);
      ASSERT_TRUE(result) << name;
      EXPECT_EQ(*result, true);
    }
  }
}

TEST(Resolver, AnswersExactlyOnceEvenWhenDropped) {
  int answers = 0;
  std::string last;
  {
    Resolver r([&](bool ok, std::string body, bool) {
      ++answers;
      last = (ok ? "ok:" : "err:") + body;
    });
    r.ok(Json{{"a", 1}});
    r.err("second");
  }
  // Looked at after the block so that the destructor has run too: a second answer from it would
  // make this 2.
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(last, "ok:{\"a\":1}");
  {
    // The weights tell the outcomes apart: a refusal brings the count from 1 to 11, a success
    // would make it 101.
    Resolver dropped([&](bool ok, std::string, bool) { answers += ok ? 100 : 10; });
  }
  EXPECT_EQ(answers, 11);
}

// A command still running when the host ends is dropped with the runtime: that is the end of the
// process, not a fault, and the log says so without an error. Before the end it is one.
TEST(Resolver, ADropAtTheHostsEndIsNoError) {
  auto dropped_once = [] {
    // Starts before the resolver exists and is counted after the inner block, so what the
    // destructor logs is caught.
    logging::Capture capture;
    int answers = 0;
    {
      Resolver dropped([&](bool ok, std::string, bool) { answers += ok ? 100 : 1; });
    }
    return std::tuple{answers, capture.count("command dropped without an answer"),
                      capture.count("command left unanswered at exit")};
  };
  EXPECT_EQ(dropped_once(), std::tuple(1, 1u, 0u));
  // The exit state cannot be undone: it is looked at in a child of its own.
  const pid_t pid = ::fork();
  // The child works on its own copy of the process, so the exit state never reaches the tests that
  // follow. It leaves through _exit, which skips exit handlers and keeps it from running the
  // remaining tests.
  if (pid == 0) {
    note_host_exiting();
    const auto [answers, errors, at_exit] = dropped_once();
    ::_exit(answers == 1 && errors == 0 && at_exit == 1 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal fails WIFEXITED, so a crash counts as a failure as well.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "one answer, logged as the end";
}

}  // namespace
}  // namespace vorrel::commands

namespace vorrel::commands {
namespace {

class StoreCommandsTest : public store::testing::DataRootTest {
 protected:
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
};

TEST_F(StoreCommandsTest, SessionForkAnswersTheNewRowOrTheStoreError) {
  // A damaged file another test set aside leaves a notice in this process: take it first.
  (void)invoke_and_wait(command_table(), app, "store_take_quarantine", Json::object());
  auto source = store::create_session(std::nullopt, "Plan", false);
  ASSERT_TRUE(source);
  // With a null title the new one is made from the source's: `Plan` gives `Fork of Plan`.
  auto forked = invoke_and_wait(command_table(), app, "session_fork",
                                Json{{"sourceId", source->id}, {"title", nullptr}});
  ASSERT_TRUE(forked) << forked.error();
  EXPECT_EQ((*forked)["title"], "Fork of Plan");
  EXPECT_NE((*forked)["id"], source->id);
  // An id shaped like a path gets the plain not-found answer, with the id quoted as it was sent.
  auto bad = invoke_and_wait(command_table(), app, "session_fork", Json{{"sourceId", "../x"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "session not found: ../x");
  // As the notice was emptied at the start, null here shows that neither the fork nor the refused
  // id left a new one.
  auto none = invoke_and_wait(command_table(), app, "store_take_quarantine", Json::object());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
}

}  // namespace
}  // namespace vorrel::commands
