// The hooks and set-up commands as the front end calls them, against the stand-ins: a temporary
// HOME and data root, the agent CLI stand-in on PATH, and a trusted project.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "extensions/managed_setup.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/file.hpp"
#include "store/projects.hpp"
#include "support/proc_files.hpp"
#include "support/standin_env.hpp"

namespace vorrel::hooks::testing_support {

namespace fs = std::filesystem;
using commands::Json;

class HooksCommandTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    states_.manage(session_manager::SessionManager::create());
    commands::register_hooks_setup_commands(table_);
    auto s = store::load_settings();
    s.session_data_mode = "independent";
    ASSERT_TRUE(store::save_settings(s));
    project_ = standin.root() / "proj";
    fs::create_directories(project_);
    store::Project p;
    p.id = "p1";
    p.name = "proj";
    p.path = project_.string();
    p.trusted = true;
    ASSERT_TRUE(store::save_projects({p}));
  }

  commands::Result call(const char* name, Json args) {
    return commands::invoke_and_wait(table_, app_, name, std::move(args));
  }
  Json ok(const char* name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error());
    return r ? *r : Json();
  }

  fs::path user_hooks() const { return standin.home() / ".vorrel" / "hooks"; }

  // A script file; `executable` sets its execute bits.
  fs::path script(const fs::path& path, std::string_view body, bool executable = true) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << body;
    ::chmod(path.c_str(), executable ? 0755 : 0644);
    return path;
  }

  void hide_cli() {
    standin.set_env("PATH", (standin.root() / "empty").string() + ":/usr/bin:/bin");
    auto s = store::load_settings();
    s.manual_cli_path = (standin.root() / "missing" / "vorrel").string();
    ASSERT_TRUE(store::save_settings(s));
  }

  fs::path project_;
  core::Runtime runtime_{{.workers = 1, .blocking_threads = 2}};
  core::StateRegistry states_;
  core::Emitter emitter_;
  App app_{runtime_, states_, emitter_};
  commands::CommandTable table_;
};

// Whether a process of that id still runs (a zombie counts as gone).
inline bool process_alive(pid_t pid) {
  return vorrel::testing::process_alive(pid);
}

}  // namespace vorrel::hooks::testing_support
