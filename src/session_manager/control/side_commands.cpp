/*
 * Turns front-end requests into calls on the session manager, the send road and the stored
 * records, and passes failures back as text. The model and policy commands take the same path:
 * scope the update to the named or live project and session, store it, then apply it to the
 * running session. Titling answers with the row of a first title and leaves the refined one to a
 * thread that runs on afterwards. The interrupt command only reads the stored lease.
 */
#include "session_manager/control/side_commands.hpp"

#include <fmt/format.h>

#include "core/app.hpp"
#include "core/logging.hpp"
#include "session_manager/cli/session_title.hpp"
#include "session_manager/connect/composer.hpp"
#include "session_manager/connect/disconnect.hpp"
#include "session_manager/records/session_records.hpp"
#include "session_manager/registry/lease.hpp"
#include "session_manager/turn/interject.hpp"
#include "session_manager/turn/rewind.hpp"
#include "session_manager/turn/send_command.hpp"
#include "session_manager/turn/send_road.hpp"
#include "store/session_id.hpp"

namespace vorrel::session_manager::side {
namespace {

constexpr std::string_view kSideLogTarget = "vorrel_app_lib::commands";
namespace connect = session_manager::connect;

// An absent id passes, as callers then fall back to the live session or hand the absence on; a
// given id must pass the store's check.
std::expected<void, std::string> check_optional_id(const std::optional<std::string>& id) {
  if (!id) return {};
  return store::check_session_id(*id);
}

// The named project and session, each defaulting to the live one's.
session_manager::ComposerPrefsUpdate scoped_update(session_manager::SessionManager& mgr,
                                                   std::optional<std::string> project_id,
                                                   std::optional<std::string> session_id) {
  // Both live ids come from one read, and each argument falls back on its own: with project P and
  // session A live, naming only session B gives P and B. With nothing named and nothing live, both
  // stay empty.
  const auto live = mgr.live_session_ids();
  session_manager::ComposerPrefsUpdate update;
  update.project_id = project_id ? std::move(project_id) : live.project_id;
  update.session_id = session_id ? std::move(session_id) : live.session_id;
  return update;
}

}  // namespace

boost::asio::awaitable<StateAnswer> session_interject_command(App& app, SessionInterjectArgs args) {
  session_manager::InterjectRequest request;
  request.text = std::move(args.text);
  request.display_text = std::move(args.display_text);
  request.session_id = std::move(args.session_id);
  // A JSON null counts as no attachments. Anything else must read as a list, and a failure ends
  // the command before the interjection starts.
  if (args.attachments && !args.attachments->is_null()) {
    auto list = session_manager::read_attachments(*args.attachments);
    if (!list)
      co_return std::unexpected(fmt::format(
          "invalid args `attachments` for command `session_interject`: {}", list.error()));
    request.attachments = std::move(*list);
  }
  // The road is passed by reference; args, held in this coroutine's frame, keeps it alive across
  // the await.
  auto op = session_manager::interject(app, *args.road, std::move(request));
  auto done = co_await std::move(op);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return std::move(*done);
}

boost::asio::awaitable<StateAnswer> session_disconnect_command(App& app, LiveSessionArgs args) {
  auto op = args.mgr->disconnect(app);
  co_return co_await std::move(op);
}

boost::asio::awaitable<StateAnswer> session_reattach_command(App& app, LiveSessionArgs args) {
  auto op = session_manager::reattach(app, args.mgr);
  co_return co_await std::move(op);
}

boost::asio::awaitable<commands::Answer<core::records::ComposerPrefs>> session_set_model_command(
    App& app, SessionSetModelArgs args) {
  // Checked before anything is stored, so a refused id changes neither the preferences nor the
  // agent.
  if (auto ok = check_optional_id(args.session_id); !ok) co_return std::unexpected(ok.error());
  auto update = scoped_update(*args.mgr, std::move(args.project_id), std::move(args.session_id));
  // Copied and not moved, because the model id is needed again for the live switch below.
  update.model_id = args.model_id;
  auto resolved = session_manager::persist_composer_prefs(update);
  if (!resolved) co_return std::unexpected(resolved.error());
  // The running agent switched is the one of the session the model was chosen for (with no
  // session named and none live, nothing runs).
  auto op = args.mgr->set_live_model(std::move(args.model_id), update.session_id);
  // The preferences are already stored here, so a failed switch is only logged and the command
  // still succeeds.
  if (auto switched = co_await std::move(op); !switched)
    logging::warn(kSideLogTarget, "session_set_model soft-fail: " + switched.error());
  (void)app;
  co_return *resolved;
}

boost::asio::awaitable<commands::Answer<core::records::ComposerPrefs>> session_set_policy_command(
    App& app, SessionSetPolicyArgs args) {
  if (auto ok = check_optional_id(args.session_id); !ok) co_return std::unexpected(ok.error());
  // Made canonical once, so that the stored preference and the running session get the same value.
  const std::string canonical = connect::canonical_permission_policy(args.policy);
  auto update = scoped_update(*args.mgr, std::move(args.project_id), std::move(args.session_id));
  update.permission_policy = canonical;
  // Stored before it is applied: when saving fails, the running session keeps the policy it had.
  auto resolved = session_manager::persist_composer_prefs(update);
  if (!resolved) co_return std::unexpected(resolved.error());
  // Only the session the policy was chosen for: other sessions keep their records and rows.
  auto op = args.mgr->apply_session_permission_policy(app, canonical, update.session_id);
  co_await std::move(op);
  co_return *resolved;
}

boost::asio::awaitable<commands::Answer<core::records::SessionRow>> session_auto_title_command(
    App& app, SessionAutoTitleArgs args) {
  if (auto ok = store::check_session_id(args.id); !ok) co_return std::unexpected(ok.error());
  // The job takes copies, since args is still needed in this coroutine after the pool is done.
  auto job = [id = args.id, message = args.first_message] {
    return session_title::auto_title_session(id, message);
  };
  auto on_pool = app.runtime().run_blocking(std::move(job));
  auto row = co_await std::move(on_pool);
  if (!row) co_return std::unexpected(row.error());
  // Uses the id and title of the returned row, and comes before the refining thread starts, so the
  // first title is announced ahead of the refined one.
  args.mgr->set_live_title_and_emit(app, row->id, row->title);
  // The thread gets its own share of the manager, because it can still be running after this
  // command has answered.
  session_title::spawn_title_refine_thread({.session_id = args.id,
                                            .first_message = args.first_message,
                                            .sessions = args.mgr,
                                            .app = app.link()});
  co_return *row;
}

boost::asio::awaitable<commands::Answer<core::records::RewindOutcome>>
session_rewind_execute_command(App& app, SessionRewindExecuteArgs args) {
  // Without restoreFiles the rewind is asked to leave files alone.
  auto op = session_manager::rewind_to_prompt_index(app, *args.mgr, std::move(args.session_id),
                                                    args.target_prompt_index,
                                                    args.restore_files.value_or(false));
  co_return co_await std::move(op);
}

boost::asio::awaitable<StateAnswer> session_rewind_drop_last_user_command(
    App& app, SessionRewindDropLastUserArgs args) {
  if (auto ok = check_optional_id(args.session_id); !ok) co_return std::unexpected(ok.error());
  auto op = session_manager::rewind_drop_last_user_turn(app, *args.mgr, std::move(args.session_id));
  co_return co_await std::move(op);
}

commands::Answer<std::optional<core::records::InterruptedTool>> session_interrupt_context_command(
    SessionInterruptContextArgs args) {
  if (auto ok = store::check_session_id(args.session_id); !ok) return std::unexpected(ok.error());
  // Three cases give the same null: no lease, a lease whose status is not Interrupted, and an
  // interrupted one with no pending tool.
  auto lease = turn_lease::load(args.session_id);
  if (!lease || lease->status != turn_lease::Status::Interrupted || !lease->pending_tool)
    return std::nullopt;
  const auto& tool = *lease->pending_tool;
  return core::records::InterruptedTool{
      .command = tool.command, .title = tool.title, .tool_name = tool.tool_name};
}

}  // namespace vorrel::session_manager::side
