#pragma once
// A data root, a runtime, a session manager and the project and session command families, for
// tests that call the commands by name as the front end does.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "session_manager/registry/manager.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"
#include "store/store_fixture.hpp"
#include "store/store_lock.hpp"

namespace vorrel::commands::testing {

class CommandTest : public store::testing::DataRootTest {
 protected:
  // The runtime's threads end before the emitter and the app they use go (members are
  // destroyed in reverse order, the runtime declared first).
  ~CommandTest() override { runtime.stop(); }
  void SetUp() override {
    DataRootTest::SetUp();
    states.manage(manager);
    register_project_commands(table);
    register_session_record_commands(table);
    emitter.subscribe([this](const core::Event& e) {
      std::lock_guard lock(events_mutex);
      events.push_back(e);
    });
  }

  Result call(std::string name, Json payload = Json::object()) {
    return invoke_and_wait(table, app, std::move(name), std::move(payload));
  }
  // The answer of a call that must succeed.
  Json ok(std::string name, Json payload = Json::object()) {
    auto got = call(name, std::move(payload));
    EXPECT_TRUE(got) << name << ": " << got.error();
    return got ? *got : Json();
  }

  std::vector<core::Event> events_named(std::string_view name) {
    std::lock_guard lock(events_mutex);
    std::vector<core::Event> out;
    for (const auto& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  }

  static store::SessionMeta session_row(std::string id, std::optional<std::string> project = {}) {
    store::SessionMeta s;
    s.id = std::move(id);
    s.title = "chat";
    s.project_id = std::move(project);
    s.created_at = s.updated_at = std::chrono::system_clock::time_point{std::chrono::hours(1000)};
    return s;
  }
  static store::Project project_row(std::string id, std::string path, bool trusted = true) {
    store::Project p;
    p.id = p.name = std::move(id);
    p.path = std::move(path);
    p.trusted = trusted;
    return p;
  }
  static void write_sessions(const std::vector<store::SessionMeta>& rows) {
    for (const auto& r : rows) ASSERT_TRUE(store::upsert_session_meta(r));
  }

  // Holds the file lock of a store file the way another process would, for as long as it lives.
  struct ForeignLock {
    int fd = -1;
    explicit ForeignLock(const std::filesystem::path& file) {
      fd = ::open(store_lock::lock_path_for(file).c_str(), O_RDWR | O_CREAT, 0644);
      if (fd >= 0 && ::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        fd = -1;
      }
    }
    ~ForeignLock() {
      if (fd >= 0) ::close(fd);
    }
  };

  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  // The events go after the emitter that tells them: work a command left running (a terminal's
  // reader) may tell one until the emitter is gone.
  std::mutex events_mutex;
  std::vector<core::Event> events;
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  std::shared_ptr<SessionManager> manager = SessionManager::create();
  CommandTable table;
};

}  // namespace vorrel::commands::testing
