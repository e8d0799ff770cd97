// The agent option commands as the front end calls them: a command table with this area's
// family registered, a runtime, a session manager and a data root in the independent mode.
#pragma once

#include <gtest/gtest.h>

#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/file.hpp"

namespace vorrel::agent_options::testing_support {

template <class Base>
class CommandFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    states_.manage(session_manager::SessionManager::create());
    commands::register_agent_options_commands(table_);
    auto s = store::load_settings();
    s.session_data_mode = "independent";
    ASSERT_TRUE(store::save_settings(s));
  }
  commands::Result call(const char* name, commands::Json args) {
    return commands::invoke_and_wait(table_, app_, name, std::move(args));
  }

  core::Runtime runtime_{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states_;
  core::Emitter emitter_;
  App app_{runtime_, states_, emitter_};
  commands::CommandTable table_;
};

}  // namespace vorrel::agent_options::testing_support
