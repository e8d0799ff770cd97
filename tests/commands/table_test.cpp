#include "commands/table.hpp"

#include <gtest/gtest.h>

#include "store/sessions_index.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::commands {
namespace {

struct TableTest : ::testing::Test {
  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  CommandTable table;

  void SetUp() override {
    table.add_sync("session_send", [](Invocation& in) -> Result {
      auto text = in.req<std::string>("text");
      auto count = in.opt<std::uint32_t>("count");
      auto session = in.opt<std::string>("sessionId");
      return Json{{"text", text}, {"count", count ? Json(*count) : Json()},
                  {"session", session ? Json(*session) : Json()}};
    });
    table.add_async("async_failure", [](Invocation& in) -> boost::asio::awaitable<Result> {
      auto id = in.req<std::string>("id");
      co_return std::unexpected("no session " + id);
    });
    table.add_blocking("blocking_work", [](Invocation& in) -> Result {
      return Json(in.req<std::vector<std::string>>("items").size());
    });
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
    ASSERT_FALSE(result) << c.expected_error;
    EXPECT_EQ(result.error(), c.expected_error);
  }
}

TEST_F(TableTest, OptionalNullOrAbsentIsNoneAndExtraMembersAreIgnored) {
  auto result = call("session_send", Json{{"text", "hi"}, {"count", nullptr}, {"extra", 1}});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (Json{{"text", "hi"}, {"count", nullptr}, {"session", nullptr}}));
  auto bytes_ok = call("no_arguments", Bytes{"raw"});
  ASSERT_TRUE(bytes_ok);
  EXPECT_EQ(*bytes_ok, "ran");
}

TEST_F(TableTest, LookupIsExactAndUnknownNamesAreNotFound) {
  for (std::string name : {"Session_send", "session_send ", "sessio", "x_very_long_command_name_over_36_bytes"}) {
    auto result = call(name, Json::object());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Command " + name + " not found");
  }
  Request untouched{"unknown_command", Json::object(), {}, Resolver([](bool, std::string, bool) {})};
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

TEST(CommandTable, BuiltInAnswersAreTrueWhateverThePayload) {
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  for (const char* name :
       {"is_updater_plugin_enabled", "desktop_notify_available", "is_auto_update_supported"}) {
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
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(last, "ok:{\"a\":1}");
  { Resolver dropped([&](bool ok, std::string, bool) { answers += ok ? 100 : 10; }); }
  EXPECT_EQ(answers, 11);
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
  auto source = store::create_session(std::nullopt, "Plan", false);
  ASSERT_TRUE(source);
  auto forked = invoke_and_wait(command_table(), app, "session_fork",
                                Json{{"sourceId", source->id}, {"title", nullptr}});
  ASSERT_TRUE(forked) << forked.error();
  EXPECT_EQ((*forked)["title"], "Fork of Plan");
  EXPECT_NE((*forked)["id"], source->id);
  auto bad = invoke_and_wait(command_table(), app, "session_fork", Json{{"sourceId", "../x"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "session not found: ../x");
  auto none = invoke_and_wait(command_table(), app, "store_take_quarantine", Json::object());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
}

}  // namespace
}  // namespace vorrel::commands
