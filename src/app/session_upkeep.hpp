#pragma once
// The set-up step that keeps the session manager's agent processes in shape for the life of the
// application: the maintenance loop (heartbeat, idle recycle, dead prewarm) and the prewarm of an
// agent process shortly after start-up.
namespace vorrel {
class App;
}

namespace vorrel::session_upkeep {

void start(App& app);

}  // namespace vorrel::session_upkeep
