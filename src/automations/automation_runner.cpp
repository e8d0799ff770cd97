#include "automations/automation_runner.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include <boost/asio/co_spawn.hpp>

#include "automations/schedule.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "session_manager/connect/queue.hpp"
#include "session_manager/registry/deadline.hpp"
#include "settings/file.hpp"
#include "store/journal_book.hpp"
#include "store/projects.hpp"
#include "store/session_records.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::automation_runner {

namespace {

using automation::Automation;
using automation::TimePoint;
using session_manager::SessionManager;

std::atomic<bool> g_started{false};
std::mutex g_tick_mutex;
std::optional<std::string> g_last_tick;
std::mutex g_claims_mutex;
std::set<std::string> g_claims;
// The automations whose last fire in this process failed, with the order of their failures: a
// tick tries the due automations that have not failed first, so that one that keeps failing
// never holds back the others.
std::map<std::string, std::uint64_t> g_failures;
std::uint64_t g_failure_count = 0;

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    const auto end = all.find('\0', start);
    out.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

bool has_flag(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--fire-due-schedules") != args.end();
}

std::string claim_key(const Automation& a) {
  return a.id + ":" +
         (a.next_run_at ? core::time::rfc3339(*a.next_run_at, core::time::UtcSuffix::Offset)
                        : std::string("none"));
}

bool claim(const std::string& key) {
  std::lock_guard lock(g_claims_mutex);
  return g_claims.insert(key).second;
}

void unclaim(const std::string& key) {
  std::lock_guard lock(g_claims_mutex);
  g_claims.erase(key);
}

void note_failure(const std::string& id) {
  std::lock_guard lock(g_claims_mutex);
  g_failures[id] = ++g_failure_count;
}

void forget_failure(const std::string& id) {
  std::lock_guard lock(g_claims_mutex);
  g_failures.erase(id);
}

// The due automations in the order a tick tries them: those without a failed fire in list
// order, then those that failed, the longest ago first.
std::vector<const Automation*> in_trying_order(const std::vector<Automation>& list, TimePoint now) {
  std::vector<std::pair<std::uint64_t, const Automation*>> due;
  {
    std::lock_guard lock(g_claims_mutex);
    for (const auto& a : list) {
      if (!a.enabled || !is_due(a, now)) continue;
      const auto failed = g_failures.find(a.id);
      due.emplace_back(failed == g_failures.end() ? 0 : failed->second, &a);
    }
  }
  std::stable_sort(due.begin(), due.end(),
                   [](const auto& l, const auto& r) { return l.first < r.first; });
  std::vector<const Automation*> out;
  for (const auto& [_, a] : due) out.push_back(a);
  return out;
}

boost::asio::awaitable<bool> sleep(const RunnerHooks& hooks,
                                   std::chrono::steady_clock::duration d) {
  if (hooks.sleep) co_return co_await hooks.sleep(d);
  co_await session_manager::sleep_for(d);
  co_return true;
}

void step(const RunnerHooks& hooks, std::string_view name) {
  if (hooks.step) hooks.step(name);
}

enum class FileClaim { Claimed, Moved };

// Under the store lock: the record is still enabled with the slot the tick saw and no other run
// in progress, so this process takes it by writing the run, the next slot and the firing mark
// (with the bookkeeping it replaced) before anything fires.
std::expected<FileClaim, std::string> claim_in_file(const Automation& seen, TimePoint fire_time) {
  FileClaim outcome = FileClaim::Moved;
  auto done = automation::update_automations(
      [&](std::vector<Automation>& list) -> std::expected<bool, std::string> {
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const Automation& a) { return a.id == seen.id; });
        if (it == list.end() || !it->enabled || it->next_run_at != seen.next_run_at || it->firing)
          return false;
        it->firing = automation::Firing{.at = fire_time,
                                        .last_run_at = it->last_run_at,
                                        .next_run_at = it->next_run_at,
                                        .enabled = it->enabled};
        const bool once = lower_frequency(it->frequency) == "once";
        it->last_run_at = fire_time;
        it->next_run_at =
            once ? std::nullopt : next_run_after(*it, fire_time + std::chrono::seconds(60));
        if (once) it->enabled = false;
        // `updatedAt` moves only once the run is recorded: a fire that fails leaves the record
        // as it was, in its place in the list.
        outcome = FileClaim::Claimed;
        return true;
      });
  if (!done) return std::unexpected(done.error());
  return outcome;
}

enum class Stamp { Keep, Move };

// Changes the record while it still carries the run claimed at `fire_time`; false when it
// does not (deleted, or the run finished elsewhere). The run's own bookkeeping keeps
// `updatedAt`; recording the run moves it.
std::expected<bool, std::string> change_firing(const std::string& id, TimePoint fire_time,
                                               const std::function<void(Automation&)>& change,
                                               Stamp stamp = Stamp::Keep) {
  bool found = false;
  auto done = automation::update_automations(
      [&](std::vector<Automation>& list) -> std::expected<bool, std::string> {
        auto it = std::find_if(list.begin(), list.end(), [&](const Automation& a) {
          return a.id == id && a.firing && a.firing->at == fire_time;
        });
        if (it == list.end()) return false;
        change(*it);
        if (stamp == Stamp::Move) it->updated_at = core::clock().now();
        found = true;
        return true;
      });
  if (!done) return std::unexpected(done.error());
  return found;
}

// A failed fire: the bookkeeping before the claim comes back, so the slot is tried again. A
// change the user made to the record meanwhile (switched off, or given another slot: either
// moves `updatedAt`, which the claim left alone) is kept, the one-time prompt the claim itself
// switched off excepted.
void release_file_claim(const std::string& id, TimePoint fire_time, TimePoint seen_updated_at) {
  (void)change_firing(id, fire_time, [&](Automation& a) {
    const bool untouched = a.updated_at == seen_updated_at;
    a.last_run_at = a.firing->last_run_at;
    if (untouched) a.next_run_at = a.firing->next_run_at;
    if (untouched || lower_frequency(a.frequency) == "once") a.enabled = a.firing->enabled;
    a.firing.reset();
  });
}

void finish_file_claim(const std::string& id, TimePoint fire_time) {
  (void)change_firing(
      id, fire_time, [](Automation& a) { a.firing.reset(); }, Stamp::Move);
}

// The run of a fire that went out without a firing mark (the store lock was not to be had at
// the claim): recorded now, once; when this fails too the slot stays claimed in this process.
void record_unmarked_run(const Automation& a) {
  const TimePoint fire_time = core::clock().now();
  const bool once = lower_frequency(a.frequency) == "once";
  const auto next = once ? std::nullopt : next_run_after(a, fire_time + std::chrono::seconds(60));
  (void)automation::mark_automation_run(a.id, fire_time, next);
  if (once) (void)automation::set_automation_enabled(a.id, false);
}

std::string session_title(const Automation& a) {
  return core::text::trim(a.title).empty() ? std::string("Scheduled") : a.title;
}

// A session the interrupted run made before it could write the session's id down.
std::optional<std::string> orphan_session(const Automation& a) {
  for (const auto& row : store::load_sessions_index())
    if (row.scheduled && row.title == session_title(a) && row.created_at >= a.firing->at &&
        store::journal_book::size(row.id) == 0)
      return row.id;
  return std::nullopt;
}

bool prompt_in_journal(const std::string& session_id) {
  const auto messages = store::journal_book::messages(session_id);
  return std::any_of(messages.begin(), messages.end(),
                     [](const store::ChatMessageStored& m) { return m.role == store::kRoleUser; });
}

std::string state_name(std::string_view word) {
  using session_manager::TurnState;
  for (auto s : {TurnState::Idle, TurnState::Connecting, TurnState::Ready, TurnState::Streaming,
                 TurnState::AwaitingPermission, TurnState::Disconnected})
    if (session_manager::turn_state_word(s) == word)
      return std::string(session_manager::turn_state_name(s));
  return std::string(word);
}

std::string not_ready_detail(const nlohmann::ordered_json& state) {
  const auto& error = state.contains("lastError") ? state["lastError"] : nlohmann::ordered_json();
  if (error.is_object())
    return error.value("code", std::string()) + ": " + error.value("message", std::string());
  return "state=" + state_name(state.value("state", std::string()));
}

// Where the run happens, or the failure text (steps of the project check).
std::expected<std::optional<std::string>, std::string> project_folder(const Automation& a) {
  if (!a.project_id) return std::optional<std::string>{};
  for (const auto& p : store::load_projects()) {
    if (p.id != *a.project_id) continue;
    if (!p.trusted) return std::unexpected("project not trusted: " + p.name);
    if (p.path_ok || (p.ssh_alias && store::is_valid_ssh_alias(*p.ssh_alias)))
      return std::optional<std::string>(p.path);
    return std::unexpected("project path missing: " + p.name);
  }
  return std::optional<std::string>{};
}

boost::asio::awaitable<session_manager::connect::ConnectResult> connect(
    const RunnerHooks& hooks, App& app, std::shared_ptr<SessionManager> manager,
    session_manager::connect::ConnectRequest request) {
  // Each awaitable is made before it is awaited: g++ 12 destroys a by-value argument of a call
  // inside a co_await expression twice.
  if (hooks.connect) {
    auto connecting = hooks.connect(app, std::move(request));
    co_return co_await std::move(connecting);
  }
  auto queued = session_manager::connect::enqueue_connect(app, std::move(request), manager);
  co_return co_await std::move(queued);
}

boost::asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> send(
    const RunnerHooks& hooks, App& app, session_manager::SendRequest request) {
  if (hooks.send) {
    auto sending = hooks.send(app, std::move(request));
    co_return co_await std::move(sending);
  }
  auto road = app.states().get<session_manager::SendRoad>();
  if (!road) co_return std::unexpected("send road unavailable");
  auto sending = road->send_connected(app, std::move(request));
  co_return co_await std::move(sending);
}

// Steps 5 to 9 of the run claimed at `fire_time`: the session (made here, or the one an
// interrupted run left), its connect and the prompt, each step written down in the record's
// firing mark; the mark is cleared once the prompt is out. The session id, or the error text.
boost::asio::awaitable<std::expected<std::string, std::string>> fire(
    const RunnerHooks& hooks, App& app, std::shared_ptr<SessionManager> manager,
    const Automation& a, TimePoint fire_time, std::optional<std::string> existing = std::nullopt,
    bool marked = true) {
  auto folder = co_await app.runtime().run_blocking([&] { return project_folder(a); });
  if (!folder) co_return std::unexpected(folder.error());
  std::string sid;
  if (existing) {
    sid = *existing;
  } else {
    auto created = co_await app.runtime().run_blocking([&] {
      auto made = store::create_session(a.project_id, session_title(a), true);
      if (made && (a.model_id || a.effort)) {
        if (a.model_id) made->model_id = a.model_id;
        if (a.effort) made->effort = a.effort;
        (void)store::upsert_session_meta(*made);
      }
      if (made && marked)
        (void)change_firing(a.id, fire_time,
                            [&](Automation& record) { record.firing->session_id = made->id; });
      return made;
    });
    if (!created) co_return std::unexpected("create session: " + created.error());
    sid = created->id;
    step(hooks, "created");
  }
  auto delete_session = [&]() -> boost::asio::awaitable<void> {
    co_await app.runtime().run_blocking([&] { return store::delete_session(sid); });
  };
  auto connecting = connect(hooks, app, manager, {.session_id = sid, .project_path = *folder});
  auto state = co_await std::move(connecting);
  if (!state) {
    co_await delete_session();
    co_return std::unexpected("connect failed: " + state.error());
  }
  if (state->value("state", std::string()) != "ready") {
    co_await delete_session();
    co_return std::unexpected("connect not ready: " + not_ready_detail(*state));
  }
  step(hooks, "connected");
  // From here on the prompt may reach the agent: a run found in this state after a crash is
  // never sent a second time.
  if (marked) {
    auto sending_mark = co_await app.runtime().run_blocking([&] {
      return change_firing(a.id, fire_time,
                           [](Automation& record) { record.firing->sending = true; });
    });
    if (!sending_mark) co_return std::unexpected("send failed: " + sending_mark.error());
  }
  step(hooks, "sending");
  auto sending =
      send(hooks, app, {.session_id = sid, .text = "[Scheduled: " + a.title + "]\n\n" + a.prompt});
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected("send failed: " + sent.error());
  step(hooks, "sent");
  co_await app.runtime().run_blocking([&] {
    if (marked)
      finish_file_claim(a.id, fire_time);
    else
      record_unmarked_run(a);
  });
  co_return sid;
}

TickOutcome failed(App& app, const Automation& a, std::string error) {
  app.emitter().emit(core::events::kAutomationError, {.automation_id = a.id,
                                                      .title = a.title,
                                                      .error = error,
                                                      .oneshot = fire_due_schedules_mode()});
  return {"error", a.id, a.title, std::nullopt, std::move(error)};
}

TickOutcome ran(App& app, const Automation& a, const std::string& session_id) {
  logging::info(kLogTarget, "automation fired",
                {logging::field("id", a.id), logging::field("session", session_id)});
  app.emitter().emit(core::events::kAutomationRan, {.automation_id = a.id,
                                                    .title = a.title,
                                                    .session_id = session_id,
                                                    .oneshot = fire_due_schedules_mode()});
  return {"fired", a.id, a.title, session_id};
}

}  // namespace

bool fire_due_schedules_mode(const std::vector<std::string>& args) {
  if (has_flag(args) || has_flag(own_arguments())) return true;
  const char* v = std::getenv("VORREL_FIRE_DUE_SCHEDULES");
  if (!v) return false;
  const auto s = core::text::trim(v);
  return s == "1" || s == "true" || s == "TRUE" || s == "yes" || s == "YES";
}

bool any_turn_active(SessionManager& manager) {
  auto active = [](const session_manager::SessionRecord& r) {
    using session_manager::TurnState;
    return r.prompt_in_flight || r.state == TurnState::Connecting ||
           r.state == TurnState::Streaming || r.state == TurnState::AwaitingPermission ||
           !r.open_tool_ids.empty();
  };
  if (manager.with_live([&](const auto& live) { return live && active(*live); })) return true;
  return manager.any_background([&](const auto& record) { return active(record); });
}

boost::asio::awaitable<TickOutcome> run_tick(App& app, std::shared_ptr<SessionManager> manager,
                                             RunnerHooks hooks) {
  if (any_turn_active(*manager)) co_return TickOutcome{"busy"};
  auto list = co_await app.runtime().run_blocking([] { return automation::load_automations(); });
  const TimePoint now = core::clock().now();
  const auto due = in_trying_order(list, now);
  if (due.empty()) co_return TickOutcome{"none_due"};
  // A slot this process holds already (a fire in progress, or one it could not record) is
  // passed over for the next due automation.
  auto picked = std::find_if(due.begin(), due.end(),
                             [](const Automation* a) { return claim(claim_key(*a)); });
  if (picked == due.end()) co_return TickOutcome{"already_claimed", due[0]->id, due[0]->title};
  const Automation a = **picked;
  const std::string key = claim_key(a);

  const TimePoint fire_time = core::clock().now();
  auto claimed = co_await app.runtime().run_blocking([&] { return claim_in_file(a, fire_time); });
  // Without the store lock the file cannot carry the claim: the slot is then held by this
  // process's claim alone and the run is recorded after the send.
  const bool marked = claimed.has_value();
  if (!marked)
    logging::warn(kLogTarget, "firing without a mark in automations.json",
                  {logging::field("id", a.id), logging::field("error", claimed.error())});
  if (marked && *claimed == FileClaim::Moved)
    co_return TickOutcome{"already_claimed", a.id, a.title};
  step(hooks, "claimed");

  auto firing = fire(hooks, app, manager, a, fire_time, std::nullopt, marked);
  auto fired = co_await std::move(firing);
  if (!fired) {
    if (marked)
      co_await app.runtime().run_blocking(
          [&] { release_file_claim(a.id, fire_time, a.updated_at); });
    note_failure(a.id);
    unclaim(key);
    co_return failed(app, a, fired.error());
  }
  forget_failure(a.id);
  co_return ran(app, a, *fired);
}

boost::asio::awaitable<std::vector<TickOutcome>> recover_interrupted_fires(
    App& app, std::shared_ptr<SessionManager> manager, RunnerHooks hooks) {
  std::vector<TickOutcome> out;
  auto list = co_await app.runtime().run_blocking([] { return automation::load_automations(); });
  for (const auto& a : list) {
    if (!a.firing) continue;
    const automation::Firing f = *a.firing;
    if (!claim("firing:" + a.id + ":" + core::time::rfc3339(f.at))) continue;
    std::optional<std::string> sid = f.session_id;
    if (!sid) sid = co_await app.runtime().run_blocking([&] { return orphan_session(a); });
    logging::warn(kLogTarget, "recovering an interrupted fire",
                  {logging::field("id", a.id), logging::field("sending", f.sending)});
    if (f.sending) {
      const bool sent =
          sid && co_await app.runtime().run_blocking([&] { return prompt_in_journal(*sid); });
      co_await app.runtime().run_blocking([&] { finish_file_claim(a.id, f.at); });
      out.push_back(sent ? ran(app, a, *sid)
                         : failed(app, a, std::string(kInterruptedWhileSending)));
      continue;
    }
    if (core::clock().now() - f.at > kRecoveryGrace) {
      co_await app.runtime().run_blocking([&] {
        if (sid) (void)store::delete_session(*sid);
        (void)change_firing(a.id, f.at, [](Automation& record) {
          record.last_run_at = record.firing->last_run_at;
          record.firing.reset();
        });
      });
      out.push_back(failed(app, a, std::string(kInterruptedBeforeSend)));
      continue;
    }
    auto firing = fire(hooks, app, manager, a, f.at, sid);
    auto fired = co_await std::move(firing);
    if (!fired) {
      co_await app.runtime().run_blocking([&] { release_file_claim(a.id, f.at, a.updated_at); });
      out.push_back(failed(app, a, fired.error()));
      continue;
    }
    out.push_back(ran(app, a, *fired));
  }
  co_return out;
}

boost::asio::awaitable<void> run_scheduler_loop(App& app, std::shared_ptr<SessionManager> manager,
                                                RunnerHooks hooks) {
  if (!co_await sleep(hooks, kFirstTickDelay)) co_return;
  logging::info(kLogTarget,
                "host automation scheduler started (window not required; tray-only ok)");
  auto recovering = recover_interrupted_fires(app, manager, hooks);
  (void)co_await std::move(recovering);
  for (;;) {
    auto ticking = run_tick(app, manager, hooks);
    auto outcome = co_await std::move(ticking);
    record_last_tick();
    if (outcome.status == "error")
      logging::warn(kLogTarget, "tick error",
                    {logging::field("error", outcome.error.value_or(""))});
    if (!co_await sleep(hooks, kTickPause)) co_return;
  }
}

boost::asio::awaitable<void> run_oneshot(App& app, std::shared_ptr<SessionManager> manager,
                                         RunnerHooks hooks) {
  logging::info(kLogTarget, "oneshot fire-due-schedules starting (no continuous daemon)");
  (void)co_await sleep(hooks, kOneshotDelay);
  // A run an earlier launch left half done is this launch's fire when it goes out now.
  auto recovering = recover_interrupted_fires(app, manager, hooks);
  const auto recovered = co_await std::move(recovering);
  auto resent = std::find_if(recovered.begin(), recovered.end(),
                             [](const TickOutcome& o) { return o.status == "fired"; });
  TickOutcome outcome;
  if (resent != recovered.end()) {
    outcome = *resent;
  } else {
    auto ticking = run_tick(app, manager, hooks);
    outcome = co_await std::move(ticking);
  }
  record_last_tick();
  std::vector<logging::Field> fields{logging::field("kind", outcome.status)};
  if (outcome.automation_id) fields.push_back(logging::field("id", *outcome.automation_id));
  if (outcome.error) fields.push_back(logging::field("error", *outcome.error));
  logging::info(kLogTarget, "oneshot fire outcome", std::move(fields));
  if (outcome.status == "fired") {
    const auto deadline = core::clock().steady_now() + kOneshotTurnWait;
    while (any_turn_active(*manager)) {
      if (core::clock().steady_now() >= deadline) {
        logging::warn(kLogTarget, "oneshot turn wait timed out; exiting anyway (soft-fail)");
        break;
      }
      if (!co_await sleep(hooks, std::chrono::seconds(1))) break;
    }
  }
  // Every outcome, a failed fire included, is a soft failure for the timer that launched us.
  if (hooks.exit)
    hooks.exit(0);
  else
    app.request_exit(0);
}

void start(App& app) {
  if (fire_due_schedules_mode()) {
    logging::info(kLogTarget, "skipping continuous tick loop (oneshot --fire-due-schedules)");
    return;
  }
  auto manager = app.states().get<SessionManager>();
  if (!manager) {
    logging::warn(kLogTarget, "no session manager; automations will not fire");
    return;
  }
  if (g_started.exchange(true)) {
    logging::warn(kLogTarget, "start called more than once; ignoring");
    return;
  }
  app.runtime().spawn("automation-scheduler", [&app, manager]() -> boost::asio::awaitable<void> {
    auto loop = run_scheduler_loop(app, manager);
    co_await std::move(loop);
  });
}

void start_oneshot(App& app) {
  if (g_started.exchange(true)) {
    logging::warn(kLogTarget, "start_oneshot: already started");
    return;
  }
  auto manager = app.states().get<SessionManager>();
  if (!manager) {
    logging::warn(kLogTarget, "no session manager; the one-shot launch ends without a tick");
    app.request_exit(1);
    return;
  }
  app.runtime().spawn("automation-oneshot", [&app, manager]() -> boost::asio::awaitable<void> {
    auto oneshot = run_oneshot(app, manager);
    co_await std::move(oneshot);
  });
}

void relay_second_instance(App& app) {
  auto manager = app.states().get<SessionManager>();
  if (!manager) return;
  app.runtime().spawn("oneshot-relay", [&app, manager]() -> boost::asio::awaitable<void> {
    auto ticking = run_tick(app, manager);
    auto outcome = co_await std::move(ticking);
    logging::info(kLogTarget, "secondary-instance oneshot relayed to primary",
                  {logging::field("kind", outcome.status)});
  });
}

void record_last_tick() {
  const auto text = core::time::rfc3339(core::clock().now(), core::time::UtcSuffix::Offset);
  std::lock_guard lock(g_tick_mutex);
  g_last_tick = text;
}

std::optional<std::string> last_tick_at() {
  std::lock_guard lock(g_tick_mutex);
  return g_last_tick;
}

bool runner_started() {
  return g_started.load();
}

void reset_for_tests() {
  g_started = false;
  {
    std::lock_guard lock(g_tick_mutex);
    g_last_tick.reset();
  }
  std::lock_guard lock(g_claims_mutex);
  g_claims.clear();
  g_failures.clear();
  g_failure_count = 0;
}

core::records::AutomationRunnerStatus runner_status() {
  const auto list = automation::load_automations();
  const auto enabled =
      std::count_if(list.begin(), list.end(), [](const Automation& a) { return a.enabled; });
  const auto settings = store::load_settings();
  const bool oneshot = fire_due_schedules_mode();
  return {.running = runner_started(),
          .last_tick_at = last_tick_at(),
          .tick_interval_secs = kTickPause.count(),
          .window_required = false,
          .process_required = true,
          .enabled_count = enabled,
          .keep_tray_for_schedules = settings.keep_tray_for_schedules,
          .oneshot_mode = oneshot,
          .honesty =
              oneshot ? std::string(kOneshotHonesty)
                      : std::string("Schedules tick only while this app process is alive (main "
                                    "window or tray). There is no separate background daemon. "
                                    "Optional one-shot: --fire-due-schedules fires at most one due "
                                    "task then exits.")};
}

bool any_enabled() {
  return automation::any_enabled();
}

}  // namespace vorrel::automation_runner
