// The pickers the application wires to the shell's open dialogs.
#include "app/dialog_pickers.hpp"

#include <gtest/gtest.h>

#include "accounts/account_commands.hpp"
#include "core/app.hpp"
#include "core/emitter.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "platform/dialogs.hpp"
#include "projects/project_list.hpp"
#include "support/app_hooks.hpp"

namespace vorrel::dialog_pickers {
namespace {

// The transcript import's and the project folder's dialogs are on the application's states; with
// no shell attached each says why no dialog could be shown.
TEST(DialogPickersTest, TheTranscriptImportAndTheProjectFolderGetTheShellsDialog) {
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app(runtime, states, emitter);
  const vorrel::testing::AppHooksGuard drop_hooks;
  install(app);
  const auto picker = states.get<account::TranscriptFilePicker>();
  ASSERT_TRUE(picker && picker->pick);
  const auto answer = picker->pick();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), platform::kDialogUnavailable);
  const auto folder = states.get<projects::FolderPicker>();
  ASSERT_TRUE(folder && folder->pick);
  const auto picked = folder->pick();
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error(), platform::kDialogUnavailable);
}

}  // namespace
}  // namespace vorrel::dialog_pickers
