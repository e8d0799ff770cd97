#pragma once
// Long blocking work on dedicated, named, detached threads outside the runtime.
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vorrel {
class App;
namespace session_manager {
class SessionManager;
}
}  // namespace vorrel

namespace vorrel::process_util {

// Starts `job` on a new detached thread with this name; a panic inside it is caught and logged
// ("background task panicked (caught)"); a thread that cannot be created is logged and the job
// dropped.
void spawn_named_task(std::string name, std::function<void()> job);

using TitleGenerator =
    std::function<void(std::string first_message,
                       std::function<void(std::optional<std::string>)> send)>;

struct TitleRefineJob {
  std::string session_id;
  std::string first_message;
  std::shared_ptr<session_manager::SessionManager> sessions;
  App* app = nullptr;
  TitleGenerator generator;  // empty: the agent CLI's title generator
  std::chrono::milliseconds wait = std::chrono::seconds(45);
};

// Starts the refinement of a provisional title as the task "session-title-refine".
void spawn_title_refine_thread(TitleRefineJob job);

}  // namespace vorrel::process_util
