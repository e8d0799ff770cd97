// The gtk backend module as the host loads it: the one beside the program (or the one
// VORREL_GTK_BACKEND names) with every symbol resolved against the program, and a module that is
// missing or unfit answered as an error naming the file, never a crash.
#include "platform/gtk_backend.hpp"

#include <dlfcn.h>

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/app.hpp"
#include "core/process.hpp"
#include "store/store_fixture.hpp"
#include "support/app_process.hpp"
#include "support/standin_env.hpp"

namespace vorrel::platform::gtk_backend {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class GtkBackendTest : public store::testing::DataRootTest {};

TEST_F(GtkBackendTest, AModuleThatCannotBeLoadedIsAnErrorNamingTheFileAndTheReason) {
  write_file(root() / "text.so", std::string(256, 'x'));
  // A shared object without the entry point: the C library this program runs with.
  Dl_info libc{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::abort), &libc), 0);
  ASSERT_NE(libc.dli_fname, nullptr);
  const struct {
    const char* what;
    fs::path module;
    std::string reason;
  } cases[] = {
      {"missing", root() / "absent.so", "No such file"},
      {"not a shared object", root() / "text.so", "invalid ELF header"},
      {"no entry point", libc.dli_fname, kEntryPoint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto entry = load(c.module);
    ASSERT_FALSE(entry);
    EXPECT_THAT(entry.error(), StartsWith("gtk backend module not found: " + c.module.string()));
    EXPECT_THAT(entry.error(), HasSubstr(c.reason));
  }
}

TEST_F(GtkBackendTest, TheGtkShellAnswersWhyItsModuleCouldNotBeLoaded) {
  const fs::path absent = root() / "nowhere" / kModuleName;
  testing::ScopedEnv env;
  env.set(kModuleEnv, absent.string());
  EXPECT_EQ(module_path(), absent);
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app(runtime, states, emitter);
  auto shell = make_shell(Backend::Gtk, app, app_context::AppContext{});
  ASSERT_FALSE(shell);
#ifdef VORREL_HAVE_GTK
  EXPECT_THAT(shell.error(), StartsWith("gtk backend module not found: " + absent.string() + ": "));
#else
  EXPECT_EQ(shell.error(), "this build has no gtk backend");
#endif
}

TEST_F(GtkBackendTest, TheModuleBesideTheProgramLoadsWithEveryCallInPlace) {
#ifndef VORREL_HAVE_GTK
  GTEST_SKIP() << "built without the GTK backend";
#else
  testing::ScopedEnv env;
  env.unset(kModuleEnv);
  EXPECT_EQ(module_path(), fs::canonical("/proc/self/exe").parent_path() / kModuleName);
  // Loaded as the host loads it: every symbol now, so one this program lacks fails here.
  auto entry = load();
  ASSERT_TRUE(entry) << entry.error();
  const Entry& e = **entry;
  EXPECT_STREQ(e.version, VORREL_APP_VERSION);
  EXPECT_TRUE(e.make_shell && e.open_dialog && e.save_dialog && e.open_files_dialog &&
              e.read_clipboard && e.write_clipboard_image);
  auto again = load();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *entry) << "a second load answers the loaded module";
  EXPECT_EQ(loaded(), *entry) << "the dialogs and the pasteboard find it without loading";
#endif
}

// The host program itself, without a display: with its own module it gets as far as GTK's
// start (so the module took every symbol it needs from the program), and with a missing one it
// ends with the reason.
TEST_F(GtkBackendTest, TheHostProgramLoadsItsModuleOrEndsWithTheReason) {
#ifndef VORREL_HAVE_GTK
  GTEST_SKIP() << "built without the GTK backend";
#else
  const fs::path absent = root() / "nowhere" / kModuleName;
  const struct {
    const char* what;
    std::optional<std::string> module;
    std::string error;
  } cases[] = {
      {"beside it", std::nullopt, "error while building Vorrel App: cannot open the display"},
      {"missing", absent.string(),
       "error while building Vorrel App: gtk backend module not found: " + absent.string() + ": "},
  };
  const fs::path runtime = root().parent_path() / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto ran = testing::run_app({"--shell=gtk"},
                                {{"DISPLAY", std::nullopt},
                                 {"WAYLAND_DISPLAY", std::nullopt},
                                 {kModuleEnv, c.module},
                                 {"VORREL_APP_HOME", root().string()},
                                 {"XDG_CONFIG_HOME", (root() / "config").string()},
                                 {"XDG_DATA_HOME", (root() / "data-home").string()},
                                 {"XDG_RUNTIME_DIR", runtime.string()},
                                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}},
                                {.deadline = std::chrono::seconds(60)});
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->exit_code, 1) << ran->err;
    EXPECT_THAT(ran->err, HasSubstr(c.error));
  }
#endif
}

}  // namespace
}  // namespace vorrel::platform::gtk_backend
