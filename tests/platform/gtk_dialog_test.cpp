// The GTK open dialog for real, on an Xvfb display of its own: a file chosen in the dialog is
// answered, a folder dialog answers its folder, and a cancelled dialog answers nothing. The
// dialog runs in a child process (a death-test child), so that GTK's display connection never
// outlives the display inside the suite's own process. The child is a fresh run of the suite
// (the "threadsafe" style), not a bare fork: a fork of a process with dozens of threads can
// inherit a lock one of them held (the loader's, while another thread unwound an exception), and
// the child's load of the GTK module then waits for ever.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "platform/child_output.hpp"
#include "platform/dialogs.hpp"
#include "store/store_fixture.hpp"
#include "support/gtk_app_env.hpp"

#ifdef VORREL_HAVE_GTK
#include <dlfcn.h>

#include "platform/gtk_backend.hpp"
#include "support/child_stop.hpp"
#include "support/env_edit.hpp"
#endif

namespace vorrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef VORREL_HAVE_GTK
// The few GTK and GLib calls the test drives the dialog with, by their C interface, taken from
// the libraries the backend module loaded (the suite links no GTK).
struct GList {
  void* data;
  GList* next;
  GList* prev;
};
struct GtkCalls {
  int (*gtk_init_check)(int* argc, char*** argv);
  unsigned (*g_timeout_add)(unsigned interval_ms, int (*function)(void*), void* data);
  GList* (*gtk_window_list_toplevels)();
  void (*g_list_free)(GList* list);
  const char* (*gtk_window_get_title)(void* window);
  int (*gtk_file_chooser_set_filename)(void* chooser, const char* filename);
  int (*gtk_file_chooser_set_current_folder)(void* chooser, const char* folder);
  char* (*gtk_file_chooser_get_filename)(void* chooser);
  void (*g_free)(void* memory);
  void (*gtk_dialog_response)(void* dialog, int response);
};

constexpr int kAccept = -3, kCancel = -6;

// What the timer does to the dialog titled `title`: select `path` and accept once the chooser
// reports it, or cancel.
struct Driver {
  std::string title, path;
  bool folder = false;
  bool cancel = false;
  bool selected = false;
  int ticks = 0;
  bool gave_up = false;
};

const GtkCalls* gtk = nullptr;  // in the child, once the module is loaded

int drive(void* data) {
  auto& d = *static_cast<Driver*>(data);
  const bool late = ++d.ticks > 100;  // ten seconds
  void* dialog = nullptr;
  GList* windows = gtk->gtk_window_list_toplevels();
  for (auto* w = windows; w; w = w->next) {
    const char* title = gtk->gtk_window_get_title(w->data);
    if (title && d.title == title) dialog = w->data;
  }
  gtk->g_list_free(windows);
  if (!dialog) return late ? 0 : 1;  // not shown yet
  if (d.cancel || late) {
    d.gave_up = late;
    gtk->gtk_dialog_response(dialog, kCancel);
    return 0;
  }
  if (!d.selected) {
    d.selected = true;
    if (d.folder)
      gtk->gtk_file_chooser_set_current_folder(dialog, d.path.c_str());
    else
      gtk->gtk_file_chooser_set_filename(dialog, d.path.c_str());
    return 1;
  }
  char* name = gtk->gtk_file_chooser_get_filename(dialog);
  const bool ready = name && d.path == name;
  if (name) gtk->g_free(name);
  if (!ready) return 1;  // the chooser loads its folder asynchronously
  gtk->gtk_dialog_response(dialog, kAccept);
  return 0;
}

// The module's entry and the GTK calls from its libraries, as the host loads them.
std::optional<std::pair<const platform::gtk_backend::Entry*, GtkCalls>> load_module() {
  auto entry = platform::gtk_backend::load();
  if (!entry) {
    std::fprintf(stderr, "%s\n", entry.error().c_str());
    return std::nullopt;
  }
  void* handle =
      ::dlopen(platform::gtk_backend::module_path().c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
  if (!handle) return std::nullopt;
  bool all = true;
  auto find = [&](auto& call, const char* name) {
    call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(::dlsym(handle, name));
    all = all && call;
  };
  GtkCalls calls{};
  find(calls.gtk_init_check, "gtk_init_check");
  find(calls.g_timeout_add, "g_timeout_add");
  find(calls.gtk_window_list_toplevels, "gtk_window_list_toplevels");
  find(calls.g_list_free, "g_list_free");
  find(calls.gtk_window_get_title, "gtk_window_get_title");
  find(calls.gtk_file_chooser_set_filename, "gtk_file_chooser_set_filename");
  find(calls.gtk_file_chooser_set_current_folder, "gtk_file_chooser_set_current_folder");
  find(calls.gtk_file_chooser_get_filename, "gtk_file_chooser_get_filename");
  find(calls.g_free, "g_free");
  find(calls.gtk_dialog_response, "gtk_dialog_response");
  if (!all) return std::nullopt;
  return std::pair{*entry, calls};
}

// In the child: the dialog's answer compared with `want`; exits 0 when they agree.
[[noreturn]] void run_and_exit(const std::string& display, Driver driver,
                               const platform::OpenDialog& dialog,
                               const std::optional<std::string>& want) {
  vorrel::testing::set_env("DISPLAY", display.c_str());
  vorrel::testing::unset_env("WAYLAND_DISPLAY");
  ::alarm(30);  // a dialog that never closes ends the child
  auto module = load_module();
  if (!module) std::_Exit(6);
  gtk = &module->second;
  if (!gtk->gtk_init_check(nullptr, nullptr)) std::_Exit(2);
  gtk->g_timeout_add(100, &drive, &driver);
  auto answer = module->first->open_dialog(dialog);
  if (!answer) std::_Exit(3);
  if (driver.gave_up) std::_Exit(5);
  if (*answer != want) {
    std::fprintf(stderr, "answered %s\n", answer->value_or("(nothing)").c_str());
    std::_Exit(4);
  }
  std::_Exit(0);
}
#endif

class GtkDialogTest : public store::testing::DataRootTest {};

TEST_F(GtkDialogTest, AChosenFileOrFolderIsAnsweredAndACancelAnswersNothing) {
#ifndef VORREL_HAVE_GTK
  GTEST_SKIP() << "built without the GTK backend";
#else
  // The display and the folder are the parent's: the re-run child of each check below runs this
  // body again up to its check, and finds them here instead of starting a display of its own.
  constexpr const char* kDisplayVar = "VORREL_TEST_DIALOG_DISPLAY";
  constexpr const char* kFolderVar = "VORREL_TEST_DIALOG_FOLDER";
  std::string name;
  fs::path folder;
  std::optional<core::process::Child> xvfb;
  struct EndDisplay {
    std::optional<core::process::Child>& child;
    const char* display_var;
    const char* folder_var;
    ~EndDisplay() {
      if (!child) return;  // none started here (a child's run): the parent ends it
      vorrel::testing::unset_env(display_var);
      vorrel::testing::unset_env(folder_var);
      (void)vorrel::testing::stop_child(*child);
    }
  } end_display{xvfb, kDisplayVar, kFolderVar};
  if (const char* given = std::getenv(kDisplayVar); given && std::getenv(kFolderVar)) {
    name = given;
    folder = std::getenv(kFolderVar);
  } else {
    auto started = testing::start_xvfb();
    if (!started) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(*started) << started->error();
    xvfb.emplace(std::move((*started)->server));
    name = ":" + (*started)->number;
    folder = root() / "picks";
    fs::create_directories(folder);
    write_file(folder / "profile.md", "x");
    vorrel::testing::set_env(kDisplayVar, name.c_str());
    vorrel::testing::set_env(kFolderVar, folder.c_str());
  }
  const auto file = folder / "profile.md";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const platform::OpenDialog profile{
      .title = "Select agent profile",
      .filters = {{"Agent profile", {"*.md"}}, {"All files", {"*"}}}};
  EXPECT_EXIT(
      run_and_exit(name, {.title = profile.title, .path = file.string()}, profile, file.string()),
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(run_and_exit(name, {.title = profile.title, .cancel = true}, profile, std::nullopt),
              ::testing::ExitedWithCode(0), "");
  const platform::OpenDialog choose{.title = "Choose project folder", .folder = true};
  EXPECT_EXIT(run_and_exit(name, {.title = choose.title, .path = folder.string(), .folder = true},
                           choose, folder.string()),
              ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace vorrel
