#include "accounts/account_commands.hpp"

#include <sys/stat.h>

#include <fstream>
#include <utility>

#include <gtest/gtest.h>

#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/emitter.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "settings/secrets.hpp"
#include "support/standin_env.hpp"

namespace vorrel::commands {
namespace {

namespace fs = std::filesystem;

// The order of the members matters: app is built from runtime, states and emitter, so they must be
// declared before it, and they are destroyed after it. The constructor body runs once all of them
// exist.
class AccountCommandsTest : public testing::StandinTest {
 protected:
  AccountCommandsTest() {
    secrets::forget_cached_secrets();  // another test may have left a key in the cache
    states.manage(session_manager::SessionManager::create());
    register_account_commands(table);
  }
  // Waits for the command to finish, so a test can check its effects on the next line. Without
  // args the command receives an empty object.
  Result call(const std::string& name, Json args = Json::object()) {
    return invoke_and_wait(table, app, name, args);
  }
  core::Runtime runtime{{.workers = 1, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  CommandTable table;
};

TEST_F(AccountCommandsTest, ListRenameRemoveAndSwitchAnswerTheirForms) {
  auto list = call("accounts_list");
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->dump(), R"({"profiles":[],"activeId":null})");
  // Pairs of a request and its full error text. The " x " row shows that the id is trimmed, since
  // the message names x without spaces, and a label of two spaces counts as empty.
  const std::pair<std::pair<const char*, Json>, const char*> failures[] = {
      {{"account_rename", {{"id", "x"}, {"label", "  "}}}, "label empty"},
      {{"account_rename", {{"id", "x"}, {"label", "L"}}}, "account not found: x"},
      {{"account_remove", {{"id", " x "}}}, "account not found: x"},
      {{"account_switch", {{"id", "../../etc"}}}, "account snapshot not found: ../../etc"},
      {{"account_login_submit_code", {{"code", " "}}}, "verification code is empty"},
      {{"account_save_current", Json::object()}, "No auth.json found. Sign in first."},
      {{"session_import_transcript", {{"text", "[]"}}},
       "JSON array had no user/assistant messages"},
  };
  for (const auto& [request, message] : failures) {
    auto got = call(request.first, request.second);
    // Must be an ASSERT: error() may only be read when the result holds no value.
    ASSERT_FALSE(got) << request.first;
    EXPECT_EQ(got.error(), message) << request.first;
  }
  // A number where text is expected fails while the arguments are read. Only the start of the
  // message is compared, which leaves the wording of the detail free.
  auto bad = call("account_rename", {{"id", "x"}, {"label", 3}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid args `label` for command `account_rename`"))
      << bad.error();
}

TEST_F(AccountCommandsTest, StatusWithoutArgumentsAndTheCancel) {
  // With both flags off, the answer shows the resting values: billing is "idle", the heatmap is
  // empty and the channel is "none".
  auto status = call("account_status", {{"refreshBilling", false}, {"includeLocalUsage", false}});
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["billing"]["source"], "idle");
  EXPECT_EQ((*status)["heatmap"].size(), 0u);
  EXPECT_EQ((*status)["channel"], "none");
  auto cancelled = call("account_login_cancel");
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->is_null());
}

TEST_F(AccountCommandsTest, SwitchAnswersTheProfileAfterRecyclingAgents) {
  auto snapshot = standin.data_root() / "accounts" / "p1" / "auth.json";
  fs::create_directories(snapshot.parent_path());
  // The temporary stream closes at the end of the statement, so the snapshot is complete on disk
  // before the switch reads it.
  std::ofstream(snapshot) << R"({"u":{"access_token":"t","email":"p1@x"}})";
  auto got = call("account_switch", {{"id", "p1"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["email"], "p1@x");
  // Pins the number of members in the profile, so adding or removing a field fails here.
  EXPECT_EQ(got->size(), 11u);
  auto list = call("accounts_list");
  EXPECT_EQ((*list)["activeId"], "p1");
}

// The transcript file comes from the dialog managed on the application's states: the chosen
// file is imported under its stem, a cancel answers null, a dialog that cannot show fails.
TEST_F(AccountCommandsTest, TheTranscriptFileComesFromTheManagedDialog) {
  // Has to run before a picker is managed below; this is the case of a registry without one.
  auto without = call("session_import_transcript_file");
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error(), "file dialog unavailable");

  const auto file = standin.root() / "standup notes.md";
  std::ofstream(file) << "## User\nhello\n\n## Assistant\nhi there\n";
  // The picker captures this variable by reference, so each later assignment changes what the next
  // call is told without managing a new picker. It is a local, so the picker must not be called
  // after the test body ends.
  std::expected<std::optional<fs::path>, std::string> answer = std::optional<fs::path>(file);
  states.manage(std::make_shared<account::TranscriptFilePicker>(
      account::TranscriptFilePicker{.pick = [&answer] { return answer; }}));
  auto imported = call("session_import_transcript_file");
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ((*imported)["title"], "standup notes");

  // A chosen file that cannot be read is refused with the system's reason, not read as empty;
  // a pipe (which would hold the read until a writer came) and an oversized file are never read.
  const auto pipe = standin.root() / "chat.md";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto huge = standin.root() / "huge.md";
  std::ofstream(huge) << "## User\nhi\n";
  // One byte over the limit: 16 * 1024 * 1024 + 1 is 16,777,217. Growing the file this way avoids
  // writing that much text.
  fs::resize_file(huge, 16 * 1024 * 1024 + 1);
  // On Linux a directory and /proc/self/mem can both be opened for reading and fail only at the
  // read itself, so these rows cover errors that a check of the open alone would miss.
  const std::pair<fs::path, std::string> unreadable[] = {
      {standin.root(), "read file: Is a directory"},
      {"/proc/self/mem", "read file: Input/output error"},
      {huge, "read file: file is larger than 16 MiB"},
      {pipe, "read file: not a regular file"},
  };
  for (const auto& [path, error] : unreadable) {
    answer = std::optional<fs::path>(path);
    auto refused = call("session_import_transcript_file");
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), error);
  }

  // The outer expected holds a value and the inner optional is empty, which means cancelled and is
  // a success with null. The unexpected further down means the dialog itself failed, and its text
  // comes back unchanged.
  answer = std::optional<fs::path>();
  auto cancelled = call("session_import_transcript_file");
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_TRUE(cancelled->is_null());

  answer = std::unexpected(std::string("dialog unavailable"));
  auto failed = call("session_import_transcript_file");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "dialog unavailable");
}

}  // namespace
}  // namespace vorrel::commands
