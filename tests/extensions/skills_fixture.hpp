/*
 * Runs the skills commands by name, with JSON payloads, against an App built for each test.
 * Derived tests go through ok or refusal, which wait for the result and record a failure when the
 * outcome is the other one. set_mode and add_project edit the stored settings and project list, so
 * they belong before the command that depends on them.
 */
#pragma once
// The skills command family over a temporary home and data root with the stand-ins on PATH.
#include <gtest/gtest.h>

#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "settings/file.hpp"
#include "store/projects.hpp"
#include "support/standin_env.hpp"

namespace vorrel::extensions::testing {

class SkillsCommandTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override { commands::register_skills_commands(table); }

  commands::Result call(std::string name, commands::Json payload = commands::Json::object()) {
    return commands::invoke_and_wait(table, app, std::move(name), std::move(payload));
  }
  // The name is copied into the call because the failure message still needs it. A failed command
  // yields a default value, so the test can go on.
  commands::Json ok(std::string name, commands::Json payload = commands::Json::object()) {
    auto got = call(name, std::move(payload));
    EXPECT_TRUE(got) << name << ": " << got.error();
    return got ? *got : commands::Json();
  }
  std::string refusal(std::string name, commands::Json payload) {
    auto got = call(name, std::move(payload));
    EXPECT_FALSE(got) << name << " answered " << (got ? got->dump() : "");
    return got ? std::string() : got.error();
  }

  void set_mode(const std::string& mode) {
    auto s = store::load_settings();
    s.session_data_mode = mode;
    ASSERT_TRUE(store::save_settings(s));
  }
  // A trusted local project row for `path`, created as a folder.
  void add_project(const std::filesystem::path& path, bool trusted = true) {
    std::filesystem::create_directories(path);
    auto rows = store::load_projects();
    store::Project p;
    // Ids follow the row count, which keeps them unique as long as rows are only added.
    p.id = "p" + std::to_string(rows.size() + 1);
    p.name = path.filename().string();
    p.path = path.string();
    p.trusted = trusted;
    p.path_ok = true;
    rows.push_back(p);
    ASSERT_TRUE(store::save_projects(rows));
  }

  // The order matters: app is built from the three members above it and is destroyed before them.
  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  commands::CommandTable table;
};

}  // namespace vorrel::extensions::testing
