/*
 * Checks the store that ties a chat key to a project, a work directory and a local session. Most
 * tests take one path: they put bindings in through a store, or raw bytes straight into the file,
 * then load the same path afresh and compare, so that the result comes from disk and not from
 * memory. A store can also be published as the live one, which lets a session move reach a running
 * bridge's map. Two more tests cover how the agent program is looked up and what saving does over
 * files that cannot be read.
 */
#include "remote_im/bindings.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "remote_im/channels/workplace_common.hpp"
#include "remote_im/engine.hpp"
#include "remote_im/session_move.hpp"
#include "store/store_fixture.hpp"
#include "support/env_edit.hpp"
#include "support/unreadable_places.hpp"

namespace vorrel::remote_im {
namespace {

class ScopeBindingsTest : public store::testing::DataRootTest {};

// Fills most fields with values unlike the defaults, so a field lost in saving breaks the equality
// check. The quotes and the tab in work_dir force escaping on the way out and unescaping on the
// way back.
ScopeBinding sample(std::uint32_t turns = 3) {
  ScopeBinding b;
  b.project_id = "p1";
  b.work_dir = "/work/app \"quoted\"\t";
  b.local_session_id = "11111111-2222-4333-8444-555555555555";
  b.pending_mode = PendingMode::Continue;
  b.turn_count = turns;
  // Positional: 900 is the total, the five empty values are the input, output, system, tools and
  // history counts, and the text is the source.
  b.context_usage = ContextUsageSnapshot{900,          std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt, "agent"};
  b.last_compact = ContextCompactSnapshot{"manual", 900, 300, std::nullopt, "before release"};
  return b;
}

TEST_F(ScopeBindingsTest, EmptyMapIsWrittenExactly) {
  ScopeBindingStore store(scope_bindings_path());
  // Removing a key that is not there still writes the file, which is how an empty map gets to
  // disk.
  store.remove("nothing-there");
  EXPECT_EQ(read_file(root() / "remote" / "scope-bindings.json"), "{\n  \"scopes\": {}\n}");
}

// Two kinds of absence are kept apart. An unset project or agent session is written as null, while
// an unset contextUsage or lastCompact is left out whole. Inside lastCompact the token counts turn
// to null, but its last two fields are left out when empty.
TEST_F(ScopeBindingsTest, BindingIsWrittenInFieldOrderWithNullsAndOmissions) {
  ScopeBinding b;
  b.work_dir = "/w";
  b.local_session_id = "id1";
  ScopeBinding c = b;
  c.context_usage = ContextUsageSnapshot{};
  c.last_compact =
      ContextCompactSnapshot{"auto", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(scope_bindings_text({{"k", b}}),
            "{\n  \"scopes\": {\n    \"k\": {\n      \"projectId\": null,\n      \"workDir\": "
            "\"/w\",\n      \"localSessionId\": \"id1\",\n      \"agentSessionId\": null,\n      "
            "\"pendingMode\": \"new\",\n      \"turnCount\": 0\n    }\n  }\n}");
  const auto text = scope_bindings_text({{"k", c}});
  EXPECT_NE(
      text.find("\"contextUsage\": {\n        \"totalTokens\": null,\n        \"inputTokens\": "
                "null,\n        \"outputTokens\": null,\n        \"systemTokens\": null,\n   "
                "     \"toolsTokens\": null,\n        \"historyTokens\": null,\n        "
                "\"source\": \"\"\n      }"),
      std::string::npos);
  EXPECT_NE(
      text.find("\"lastCompact\": {\n        \"trigger\": \"auto\",\n        \"tokensBefore\": "
                "null,\n        \"tokensAfter\": null\n      }"),
      std::string::npos);
}

TEST_F(ScopeBindingsTest, ReloadGivesBackWhatWasSaved) {
  {
    // The inner block ends this store before the file is loaded, so the equality below rests on
    // the saved text.
    ScopeBindingStore store(scope_bindings_path());
    store.set("telegram:bot:c1:u1", sample());
  }
  const auto loaded = load_scope_bindings(scope_bindings_path());
  EXPECT_EQ(loaded->get("telegram:bot:c1:u1"), sample());
}

TEST_F(ScopeBindingsTest, DamagedOrOutOfRangeFilesReadAsEmpty) {
  const auto path = scope_bindings_path();
  // The first three texts are valid JSON with one fault apiece: a turnCount of 4294967296, one
  // more than 32 unsigned bits hold; no localSessionId; and a pendingMode that is not a known
  // word.
  for (const std::string& bytes :
       {std::string("{\"scopes\":{\"k\":{\"workDir\":\"/w\",\"localSessionId\":\"a\","
                    "\"pendingMode\":\"new\",\"turnCount\":4294967296}}}"),
        std::string(
            "{\"scopes\":{\"k\":{\"workDir\":\"/w\",\"pendingMode\":\"new\",\"turnCount\":1}}}"),
        std::string("{\"scopes\":{\"k\":{\"workDir\":\"/w\",\"localSessionId\":\"a\","
                    "\"pendingMode\":\"later\",\"turnCount\":1}}}"),
        std::string("not json")}) {
    SCOPED_TRACE(bytes);
    write_file(path, bytes);
    EXPECT_TRUE(load_scope_bindings(path)->snapshot().empty());
  }
  // The highest count that fits, 4294967295, is accepted, and a projectId that is missing
  // altogether reads the same as null.
  write_file(path,
             "{\"scopes\":{\"k\":{\"workDir\":\"/w\",\"localSessionId\":\"a\","
             "\"pendingMode\":\"resume\",\"turnCount\":4294967295}}}");
  const auto kept = load_scope_bindings(path)->get("k");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->turn_count, 4294967295u);
  EXPECT_FALSE(kept->project_id);
}

// A damaged file is set aside whole before the next save writes the bindings the bridge made.
TEST_F(ScopeBindingsTest, ADamagedFileIsSetAsideBeforeASaveReplacesIt) {
  const auto path = scope_bindings_path();
  // Cut off before its closing braces, so the text fails to parse although it holds the start of a
  // real binding.
  const std::string damaged = "{\"scopes\":{\"chat:old\":{\"workDir\":\"/w\"";
  write_file(path, damaged);
  auto store = load_scope_bindings(path);
  EXPECT_TRUE(store->snapshot().empty());
  store->set("chat:new", sample());
  std::vector<std::string> kept;
  // The name of the copy is not fixed here, so it is found by content: a file beside the store,
  // other than the store itself, that holds the same bytes.
  for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
    if (entry.path() != path && read_file(entry.path()) == damaged)
      kept.push_back(entry.path().filename().string());
  EXPECT_EQ(kept.size(), 1u) << "the damaged bytes must survive beside the new file";
  EXPECT_TRUE(load_scope_bindings(path)->get("chat:new"));
}

// Every thread saves the whole map under its own key. If an older copy of the map could reach the
// disk after a newer one, the file would lack keys that memory has.
TEST_F(ScopeBindingsTest, ParallelSavesLeaveTheNewestMap) {
  ScopeBindingStore store(scope_bindings_path());
  std::vector<std::thread> threads;
  for (int i = 0; i < 50; ++i)
    threads.emplace_back([&store, i] { store.set("k" + std::to_string(i), sample(i)); });
  for (auto& t : threads) t.join();
  const auto on_disk = load_scope_bindings(scope_bindings_path())->snapshot();
  EXPECT_EQ(on_disk, store.snapshot());
  EXPECT_EQ(on_disk.size(), 50u);
}

TEST_F(ScopeBindingsTest, MoveThroughLiveStoreSurvivesTheNextSave) {
  auto live = std::make_shared<ScopeBindingStore>(scope_bindings_path());
  live->set("a", sample());
  // From here a move can find the store that is in use. A move that changed only the file would be
  // undone by the save of "b", which writes the store's own map, old "a" included.
  publish_live_scope_store(live);
  // Bindings are matched by local session id, not by the scope key "a"; the result is the number
  // rebound.
  EXPECT_EQ(session_move::rebind_im_scopes_file(scope_bindings_path(), sample().local_session_id,
                                                "p2", "/work/other"),
            1u);
  live->set("b", sample());  // the next turn's save
  // Withdrawn before the test ends, so a later move does not go to this store.
  publish_live_scope_store(nullptr);
  const auto moved = load_scope_bindings(scope_bindings_path())->get("a");
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->project_id, "p2");
  EXPECT_EQ(moved->work_dir, "/work/other");
  EXPECT_FALSE(moved->agent_session_id);
  // The sample was waiting to continue; after the move the next turn begins a new session instead.
  EXPECT_EQ(moved->pending_mode, PendingMode::New);
}

// Chats moved at the same time, with no bridge running, rewrite the file one after the other:
// each move reads the map the one before it wrote.
TEST_F(ScopeBindingsTest, ChatsMovedAtOnceAreAllRebound) {
  constexpr int kChats = 16;
  {
    ScopeBindingStore store(scope_bindings_path());
    for (int i = 0; i < kChats; ++i) {
      auto b = sample();
      // A separate session id per chat makes each move match one binding. With the sample's shared
      // id, one move would match all sixteen.
      b.local_session_id = "chat-" + std::to_string(i);
      store.set("k" + std::to_string(i), b);
    }
  }
  std::vector<std::thread> movers;
  for (int i = 0; i < kChats; ++i)
    movers.emplace_back([i] {
      (void)session_move::rebind_im_scopes_file(scope_bindings_path(), "chat-" + std::to_string(i),
                                                "p2", "/work/moved-" + std::to_string(i));
    });
  for (auto& t : movers) t.join();
  const auto on_disk = load_scope_bindings(scope_bindings_path());
  for (int i = 0; i < kChats; ++i) {
    const auto moved = on_disk->get("k" + std::to_string(i));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->work_dir, "/work/moved-" + std::to_string(i)) << "chat " << i;
    EXPECT_EQ(moved->project_id, "p2") << "chat " << i;
  }
}

TEST_F(ScopeBindingsTest, FreshBindingsAreNotWrittenUntilASave) {
  {
    ScopeBindingStore store(scope_bindings_path());
    // The insert stays in memory, and neither it nor the end of the store writes the file. The 36
    // characters checked below are the length of a UUID in text form.
    const auto fresh = store.get_or_insert("k", fresh_binding("/w"));
    EXPECT_EQ(fresh.local_session_id.size(), 36u);
  }
  EXPECT_TRUE(load_scope_bindings(scope_bindings_path())->snapshot().empty());
}

}  // namespace
}  // namespace vorrel::remote_im

namespace vorrel::remote_im {
namespace {

// Sets an environment variable for the test's lifetime.
class ScopedImEnv {
 public:
  ScopedImEnv(const char* name, const std::string& value) : name_(name) {
    // Copied into a string before the variable changes, because the pointer from getenv may not
    // stay valid after that.
    if (const char* old = ::getenv(name)) old_ = old;
    vorrel::testing::set_env(name, value.c_str());
  }
  ~ScopedImEnv() {
    // A variable that was unset before is removed again, not left behind as an empty string.
    if (old_) {
      vorrel::testing::set_env(name_, old_->c_str());
    } else {
      vorrel::testing::unset_env(name_);
    }
  }

 private:
  // Borrowed, not copied: the name must outlive this object, as the string literals used here do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(ScopeBindingsTest, AgentCliPathTakesOnlyProgramsThatCanStart) {
  const auto home = root() / "home";
  const auto bin = root() / "bin";
  std::filesystem::create_directories(bin);
  // Replaces the whole search path, so a copy installed on the machine cannot be found through it.
  ScopedImEnv path("PATH", bin.string());
  ScopedImEnv home_env("HOME", home.string());
  const auto local = home / ".vorrel/bin/vorrel";
  write_file(local, "#!/bin/sh\n");
  // A real program in either system folder could be the answer here, so the fallback to the bare
  // name is checked only when both are absent.
  if (!std::filesystem::exists("/usr/local/bin/vorrel") &&
      !std::filesystem::exists("/opt/homebrew/bin/vorrel")) {
    EXPECT_EQ(engine::agent_cli_path(), "vorrel");  // not executable: skipped
  }
  std::filesystem::permissions(local, std::filesystem::perms::owner_all);
  EXPECT_EQ(engine::agent_cli_path(), local.string());
  // Both copies can start now, and the one on PATH wins over the one under HOME.
  write_file(bin / "vorrel", "#!/bin/sh\n");
  std::filesystem::permissions(bin / "vorrel", std::filesystem::perms::owner_all);
  EXPECT_EQ(engine::agent_cli_path(), (bin / "vorrel").string());
}

// Chat stores that are there but cannot be read are never saved over with only the new entry.
TEST_F(ScopeBindingsTest, StoresThatCannotBeReadAreNotSavedOver) {
  const auto path = root() / "remote" / "store.json";
  struct Writer {
    const char* name;
    std::function<void()> write;
  } writers[] = {
      {"scope bindings", [&] { load_scope_bindings(path)->set("chat:1", sample()); }},
      {"string map", [&] { channels::workplace_common::put_string(path, "k", "v", true); }},
  };
  for (const auto& writer : writers)
    for (const auto& place : vorrel::testing::unreadable_places(root() / "scratch")) {
      // The place is prepared again for each writer, so neither inherits what the other left.
      vorrel::testing::put_unreadable(path, place);
      writer.write();
      EXPECT_TRUE(vorrel::testing::left_as_it_was(path, place)) << writer.name;
    }
}
}  // namespace
}  // namespace vorrel::remote_im
