#pragma once
// Chat turns copied into App sessions, so that a conversation shows in the application's own
// sidebar; and the application's side of what chats change (its windows' events, its agents).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/emitter.hpp"
#include "core/json.hpp"
#include "remote_im/bindings.hpp"

namespace vorrel {
class App;
}

namespace vorrel::remote_im {
struct AppSessionRecorder;
}

namespace vorrel::remote_im::app_sessions {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::remote_im::app_sessions";

// What the engine reaches of the application. Until start-up registers them nothing is sent and
// no agent is recycled.
struct AppHooks {
  std::function<void(core::RawEvent event)> emit;  // to every window
  // Stops every agent process so that the next turn starts afresh.
  std::function<void(std::string_view reason)> recycle_all_agents;
};

void register_app_hooks(std::shared_ptr<const AppHooks> hooks);  // null: unregister
std::shared_ptr<const AppHooks> app_hooks();
// The hooks of a running application: its emitter and its session manager's recycling.
AppHooks hooks_for(App& app);

// The App session of a conversation: the one with the local id, else (newest first) the one
// that carries the agent session id.
std::optional<std::string> find_app_session(const std::string& local_session_id,
                                            const std::optional<std::string>& agent_session_id);
// The prompt's first line, trimmed, first 48 characters; "Remote IM · <kind>" when empty.
std::string session_title(std::string_view prompt, std::string_view channel);
void emit_index_changed(const std::string& session_id);

// Appends the prompt and the reply to the conversation's App session (created when missing);
// gives the binding pointing at it, or unchanged when no session could be created.
ScopeBinding mirror_turn(const ScopeBinding& binding, const std::string& prompt,
                         const std::string& reply, bool is_error, const std::string& channel);
// "context_compact|manual|tokens:900->300|note:…" and the preview on its second line.
std::string compact_marker_text(const ContextCompactSnapshot& compact);
// Gives the marker's id; none when the App session is unknown or the append failed.
std::optional<std::string> append_compact_marker(const ScopeBinding& binding,
                                                 const ContextCompactSnapshot& compact);

// The engine's recorder filled with the two above.
AppSessionRecorder recorder();

}  // namespace vorrel::remote_im::app_sessions
