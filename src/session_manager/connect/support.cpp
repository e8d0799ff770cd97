/*
 * Backs the connect phases with three kinds of work: repairs to stored session state (turn marker,
 * index row, journal), small comparisons that decide whether a workspace or process fits a chat,
 * and coroutine wrappers around opening, spawning and pumping an agent. Stored state is changed
 * inside the index update callback or under the journal's lock, and failures come back as error
 * text. Hooks are read from the manager's services at the moment of use, so an unset hook turns
 * its step into a no-op or a plain drain. The event channel made by a spawn is handed on by move
 * and has a single reader.
 */
#include "session_manager/connect/support.hpp"
#include "core/results/session.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "core/text.hpp"
#include "session_manager/connect/road.hpp"
#include "session_manager/registry/deadline.hpp"
#include "session_manager/registry/events.hpp"
#include "session_manager/registry/services.hpp"
#include "session_manager/turn/interrupt_heal.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"
#include "store/journal.hpp"
#include "store/store_lock.hpp"

namespace vorrel::session_manager::connect {
namespace {

// Used for comparison only, never for opening a file. Separators are unified before the trailing
// ones are stripped, so `C:\Work\` becomes `c:/work`. The size check keeps a lone `/` from
// shrinking to an empty key.
std::string path_key(std::string_view path) {
  std::string key(core::text::trim(path));
  std::replace(key.begin(), key.end(), '\\', '/');
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return core::text::ascii_lower(key);
}

}  // namespace

void emit_healed_turn_marker(App& app, const std::string& session_id) {
  auto marker = turn_interrupt::heal_after_unclean_exit(session_id);
  // No marker, or a blank one, means there is no message to point at, so nothing is emitted.
  if (!marker || core::text::trim(*marker).empty()) return;
  app.emitter().emit(core::events::kSessionTurnMarker,
                     core::records::TurnMarker{.session_id = session_id,
                                               .message_id = *marker,
                                               .mark = "turn_cancelled",
                                               .reason = "host_exit",
                                               .content = "turn_cancelled|host_exit"});
}

// Runs as one index update, so the lookup and the edit see the same rows. The returned row is the
// copy taken after the edit.
std::expected<store::SessionMeta, std::string> abandon_pending_fork(const std::string& session_id) {
  std::optional<store::SessionMeta> updated;
  auto done = store::update_sessions_index(
      [&](std::vector<store::SessionMeta>& rows) -> std::expected<void, std::string> {
        auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const store::SessionMeta& m) { return m.id == session_id; });
        if (it == rows.end()) return std::unexpected(std::string("session not found"));
        // Must run before the two resets below, since it tests the very fields they clear. A
        // pending fork without a prompt index keeps its agent session id.
        if (it->fork_agent_session && it->fork_rewind_prompt_index) it->agent_session_id.reset();
        it->fork_agent_session = false;
        it->fork_rewind_prompt_index.reset();
        it->updated_at = core::clock().now();
        updated = *it;
        return {};
      });
  if (!done) return std::unexpected(done.error());
  // The callback fills `updated` on its only successful path, and the unknown-id error has already
  // returned above, so there is a value to dereference.
  return *updated;
}

std::expected<JournalRecut, std::string> recut_journal_to_prompt(const std::string& session_id,
                                                                 std::uint32_t prompt_index) {
  auto path = store::journal_path(session_id);
  if (!path) return std::unexpected(path.error());
  // Held from the read to the write, so a message appended by another holder of this lock cannot
  // be lost between them.
  auto lock = store_lock::acquire(*path);
  if (!lock) return std::unexpected(lock.error());
  const auto messages = store::read_messages_file(*path);
  auto kept = store::messages_through_prompt(messages, prompt_index);
  if (!kept) return std::unexpected(kept.error());
  // Counts are taken before any write. With 12 messages of which 7 are kept, the result is before
  // 12, after 7, persisted true; with all 12 kept, the file is left untouched and persisted stays
  // false.
  JournalRecut out{messages.size(), kept->size(), false, !kept->empty()};
  if (kept->size() < messages.size()) {
    if (auto written = store::write_messages(*path, *kept); !written)
      return std::unexpected(written.error());
    out.persisted = true;
  }
  return out;
}

// Matches alias and path exactly, unlike `same_workspace`: case and a trailing slash count here.
// The first match is returned as a copy.
std::optional<store::Project> find_ssh_project(const std::vector<store::Project>& projects,
                                               std::string_view alias, std::string_view cwd) {
  for (const auto& p : projects)
    if (p.ssh_alias && *p.ssh_alias == alias && p.path == cwd) return p;
  return std::nullopt;
}

bool same_workspace(std::string_view a, std::string_view b) {
  const auto ka = path_key(a), kb = path_key(b);
  // Two blank paths give equal empty keys, and the first test keeps them from counting as one
  // workspace.
  return !ka.empty() && ka == kb;
}

bool same_optional_text(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // An unset value and an empty string differ here.
  return a == b;
}

bool has_own_spawn_options(const store::SessionMeta& meta) {
  const auto filled = [](const std::optional<std::string>& text) {
    return text && !core::text::trim(*text).empty();
  };
  // Blank texts count as unset, but the turn cap and the no-questions flag count by presence: a
  // stored `false` still makes this true.
  return filled(meta.extra_rules) || filled(meta.system_prompt_override) ||
         filled(meta.json_schema) || meta.max_agent_turns.has_value() ||
         meta.no_ask_user.has_value() || !meta.plugin_dirs.empty();
}

boost::asio::awaitable<std::expected<acp_client::OpenedSession, acp_client::SessionError>>
open_session_with_deadline(acp_client::OpenHooks hooks, AgentHandle agent,
                           std::optional<std::string> resume_id, std::string cwd) {
  auto opening = within(acp_client::open_session(std::move(agent), std::move(resume_id),
                                                 std::move(cwd), false, std::move(hooks)),
                        kConnectRequestLimit);
  auto opened = co_await std::move(opening);
  // Two results are nested: the outer one fails when the deadline wrapper gives up, the inner one
  // is the open's own outcome. The inner error therefore passes through unchanged below.
  if (!opened)
    co_return std::unexpected(acp_client::SessionError{
        acp_client::SessionErrorCode::CONNECT_FAILED,
        fmt::format("handshake timed out after {}s", kConnectRequestLimit.count())});
  co_return std::move(*opened);
}

boost::asio::awaitable<std::expected<acp_client::SpawnedAgent, acp_client::SessionError>>
spawn_agent_with_fresh_settings(std::optional<acp_client::SpawnHooks> spawn_hooks,
                                std::string cli_path, std::string cwd,
                                acp_client::SpawnOptions options) {
  // Loaded here and not taken from the connect context, whose copy may be older by the time the
  // spawn starts.
  auto settings = store::load_settings();
  auto hooks = std::move(spawn_hooks).value_or(acp_client::default_spawn_hooks());
  // The agent's reads, its events' pump and their routing share one lane of the runtime.
  auto executor = core::lane_for(co_await boost::asio::this_coro::executor);
  auto spawning =
      acp_client::spawn_agent(executor, std::move(cli_path), std::move(cwd), std::move(options),
                              std::move(settings), std::move(hooks));
  co_return co_await std::move(spawning);
}

namespace {}  // namespace

boost::asio::awaitable<void> pump_agent_events(App& app, std::shared_ptr<SessionManager> manager,
                                               std::string process_key,
                                               acp_client::EventReceiver events) {
  // A copy: the pump outlives any change of the services it was started under.
  const auto pump = manager->services()->connect.pump_events;
  if (pump) {
    auto pumping = pump(app, std::move(process_key), std::move(events));
    co_await std::move(pumping);
    co_return;
  }
  // Without a hook the channel is still read to its end, so this coroutine finishes when the
  // channel closes, as it does with one.
  while (auto event = co_await events.receive())
    logging::debug(kProcessLogTarget,
                   fmt::format("acp event dropped: no apply target process={} agent_sid={}",
                               process_key, event->session_id.value_or("")));
}

void spawn_live_event_pump(App& app, std::shared_ptr<SessionManager> manager,
                           std::string process_key, acp_client::EventReceiver events) {
  // `events` is moved from after this line, so the executor below has to be taken from the shared
  // receiver.
  auto shared_events = std::make_shared<acp_client::EventReceiver>(std::move(events));
  // Beside the agent's reader: an event it sends wakes the pump on the same thread.
  auto executor = shared_events->executor();
  // The task shares ownership of the manager but holds `app` by reference, so `app` must outlive
  // it.
  core::Runtime::spawn_on(
      executor, "acp-live-event-pump",
      [&app, manager = std::move(manager), key = std::move(process_key), shared_events]() {
        // Moves the receiver out, so the callable is good for one run. Manager and key are passed
        // by value into the coroutine, which then does not depend on the lambda's captures.
        return pump_agent_events(app, manager, key, std::move(*shared_events));
      });
}

void spawn_prewarm_task(App& app, std::shared_ptr<SessionManager> manager) {
  // The hook is copied out first, because the call gives the manager away.
  if (auto prewarm = manager->services()->connect.spawn_prewarm) prewarm(app, std::move(manager));
}

bool prewarm_for_chat_project(App& app, std::shared_ptr<SessionManager> manager,
                              const ConnectContext& ctx) {
  if (ctx.ssh_alias) return false;
  std::optional<std::string> project_id = ctx.meta.project_id;
  // The chat's own project id wins. Otherwise local projects are compared by folder, and the last
  // match in the list is taken.
  if (!project_id)
    for (const auto& p : ctx.projects)
      if (!p.ssh_alias && same_workspace(p.path, ctx.cwd_text)) project_id = p.id;
  // The general project counts as no project, so such a chat gets false here.
  if (!project_id || *project_id == store::kGeneralProjectId) return false;
  auto prewarm = manager->services()->connect.prewarm_project;
  if (!prewarm) return false;
  prewarm(app, std::move(manager), *project_id, ctx.cwd_text);
  // True means the hook was called, not that a prewarm succeeded.
  return true;
}

}  // namespace vorrel::session_manager::connect
