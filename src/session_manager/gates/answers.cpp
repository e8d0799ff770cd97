#include "session_manager/gates/answers.hpp"

#include <mutex>
#include <unordered_map>

#include "acp_client/replies.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/emitter.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "session_manager/gates/plan_trace.hpp"
#include "session_manager/records/plan_bar.hpp"
#include "session_manager/registry/pool.hpp"
#include "session_manager/registry/services.hpp"
#include "session_manager/registry/tool_ledger_track.hpp"
#include "session_manager/routing/plan_updates.hpp"
#include "session_manager/turn/send_road.hpp"

namespace vorrel::session_manager::gates {

namespace text = core::text;
using commands::Answer;
using commands::Result;
using nlohmann::json;

namespace {

json plain(const commands::Json& value) {
  return json::parse(value.dump(-1, ' ', false, commands::Json::error_handler_t::replace));
}

bool non_empty_array(const std::optional<json>& value) {
  return value && value->is_array() && !value->empty();
}

}  // namespace

void with_gate_extras(SessionManager& manager, std::string_view session_id,
                      const std::function<void(GateExtras&)>& f) {
  manager.owners().with(std::string(session_id), [&](SessionOwner& owner) { f(owner.gates); });
}

GateSessions manager_gate_sessions(std::shared_ptr<SessionManager> manager) {
  GateSessions s;
  s.ledger = [manager](const events::ToolLedgerEntry& entry) {
    events::append_tool_ledger_entry(manager->services()->tool_ledger, entry);
  };
  s.live_session_id = [manager]() -> std::optional<std::string> {
    return manager->with_live([](SessionRecord* live) -> std::optional<std::string> {
      if (!live) return std::nullopt;
      return live->session_id;
    });
  };
  s.with_session = [manager](std::string_view id, const std::function<void(GateRecord&)>& step) {
    return manager->with_record(std::string(id), [&](SessionRecord& record, SessionOwner& owner) {
      GateRecord gate{record, owner.gates};
      step(gate);
    });
  };
  s.emit_state_or_runtime = [manager](App& app, std::string_view id) {
    const std::string key(id);
    const bool live =
        manager->with_live([&](SessionRecord* slot) { return slot && slot->session_id == key; });
    if (live) {
      emit_state_event(app, core::events::kSessionState, manager->live_state());
      return;
    }
    auto state = manager->with_background(
        key, [](SessionRecord* r) -> std::optional<core::records::SessionStatePayload> {
          if (r) return session_state(*r);
          return std::nullopt;
        });
    if (state) emit_state_event(app, core::events::kSessionRuntime, *state);
  };
  s.live_state = [manager] { return manager->live_state(); };
  // Without a send road the turn has no scratch state of its own: an empty one stands in.
  s.finish_turn = [](App& app, GateRecord& g, AfterLock& after) {
    TurnScratch none;
    return stream::finish_turn(g.record, g.scratch ? *g.scratch : none, app, after);
  };
  s.record_turn_cancelled = [](App& app, GateRecord& g, std::string_view reason, AfterLock& after) {
    TurnScratch none;
    stream::record_turn_cancelled(g.record, g.scratch ? *g.scratch : none, app, reason, after);
  };
  s.park_background_session = [manager](App&, std::string_view id) {
    process::park_background_session(*manager, std::string(id));
  };
  s.apply_pending_soft_respawn = [manager](App& app, std::string id) {
    return manager->apply_pending_soft_respawn(app, std::move(id));
  };
  return s;
}

GateSessions road_gate_sessions(std::shared_ptr<SendRoad> road) {
  GateSessions s = manager_gate_sessions(road->manager_ptr());
  s.with_session = [road](std::string_view id, const std::function<void(GateRecord&)>& step) {
    const std::string key(id);
    return road->with_session(key, [&](SessionRecord& record, SessionOwner& owner) {
      GateRecord gate{record, owner.gates, &owner.turn};
      step(gate);
    });
  };
  return s;
}

GateSessions app_gate_sessions(App& app, std::shared_ptr<SessionManager> manager) {
  if (auto road = app.states().get<SendRoad>()) return road_gate_sessions(std::move(road));
  return manager_gate_sessions(std::move(manager));
}

std::expected<std::string, std::string> target_session_id(const GateSessions& sessions,
                                                          std::optional<std::string> session_id) {
  if (session_id && !session_id->empty()) return *session_id;
  if (auto live = sessions.live_session_id()) return *live;
  return std::unexpected(std::string("no session"));
}

namespace {

// The turn goes on: the state is emitted and a deferred completion may end it.
Answer<core::records::SessionStatePayload> after_answer(App& app, const GateSessions& sessions,
                                                        const std::string& id,
                                                        const stream::FinishResult& finished) {
  sessions.emit_state_or_runtime(app, id);
  stream::emit_turn_empty_run(app, finished.empty_run);
  return sessions.live_state();
}

// The gate shows `request`, an open request of the session's.
void show_at_gate(GateRecord& g, const events::PendingPermission& request) {
  g.record.pending_permission_request = request.rpc_id;
  g.extras.pending_permission_raw = request.options;
  g.extras.pending_permission_tool_name = request.tool_name;
  g.extras.pending_permission = request;
}

struct PermissionLookup {
  std::optional<std::uint64_t> open_id;
  // An earlier request still waiting for its answer: the agent may ask again (a tool run beside
  // another) before the first request is answered, and the gate then shows the newer one. Known
  // by its ledger booking and by its own details (either may be there alone: the ledger's clear
  // forgets the bookings).
  std::optional<events::OpenPermissionRequest> earlier;
  std::optional<events::WaitingPermissions::Taken> earlier_gate;
  bool answers_earlier() const { return earlier || earlier_gate; }
  AgentHandle agent;
  std::optional<json> raw_options;
  std::optional<std::string> project_path;
  std::string tool_name;
};

}  // namespace

boost::asio::awaitable<Answer<core::records::SessionStatePayload>> resolve_permission(
    App& app, const GateSessions& sessions, ResolvePermissionArgs args) {
  auto target = target_session_id(sessions, args.session_id);
  if (!target) co_return std::unexpected(target.error());
  const std::string id = *target;
  std::optional<std::string> scope_key;
  if ((args.decision == "allow_for_session" || args.decision == "allow_session") &&
      args.scope_key && !text::trim_unicode(*args.scope_key).empty())
    scope_key = args.scope_key;

  PermissionLookup seen;
  const bool found = sessions.with_session(id, [&](GateRecord& g) {
    g.record.last_active_at = core::clock().steady_now();
    seen.open_id = g.record.pending_permission_request;
    // Taken while the answer goes out, so that a second answer to it finds it gone.
    if (seen.open_id && *seen.open_id != args.rpc_id) {
      seen.earlier = g.extras.open_permissions.take(args.rpc_id);
      seen.earlier_gate = g.extras.waiting_permissions.take(args.rpc_id);
    }
    seen.agent = g.record.agent;
    seen.raw_options = g.extras.pending_permission_raw;
    seen.project_path = g.record.project_path;
    if (seen.earlier_gate) {
      // The earlier request's own options and tool, as the gate's are for the newer one.
      const auto& own = seen.earlier_gate->request;
      seen.raw_options = own.options;
      if (!own.tool_name.empty())
        seen.tool_name = own.tool_name;
      else if (args.tool_name)
        seen.tool_name = std::string(text::trim_unicode(*args.tool_name));
    } else if (seen.earlier) {
      // The gate's details are the newer request's: the earlier one is known by what the
      // answer brings and by its booking.
      seen.raw_options.reset();
      seen.tool_name = args.tool_name ? std::string(text::trim_unicode(*args.tool_name))
                                      : seen.earlier->tool_name;
    } else if (g.extras.pending_permission_tool_name &&
               !g.extras.pending_permission_tool_name->empty()) {
      seen.tool_name = *g.extras.pending_permission_tool_name;
    } else if (args.tool_name) {
      seen.tool_name = std::string(text::trim_unicode(*args.tool_name));
    }
  });
  if (!found) co_return std::unexpected(std::string("no session"));
  // A refused answer leaves an earlier request waiting, as it found it (unless a stop or a gone
  // agent closed the turn's requests meanwhile).
  auto keep_waiting = [&] {
    if (!seen.answers_earlier()) return;
    sessions.with_session(id, [&](GateRecord& g) {
      if (!g.record.pending_permission_request) return;
      if (seen.earlier) g.extras.open_permissions.remember(args.rpc_id, *seen.earlier);
      if (seen.earlier_gate) g.extras.waiting_permissions.put_back(*seen.earlier_gate);
    });
  };
  if (!seen.open_id)
    co_return std::unexpected(
        std::string("no pending permission on this chat — request expired or was cancelled"));
  if (*seen.open_id != args.rpc_id && !seen.answers_earlier())
    co_return std::unexpected(
        std::string("stale permission request — this approval no longer matches the pending gate"));
  if (!seen.agent) {
    keep_waiting();
    co_return std::unexpected(
        std::string("no agent process for this chat; permission request expired"));
  }
  if (!seen.agent->alive()) {
    keep_waiting();
    co_return std::unexpected(std::string(
        "agent process is no longer running; permission request expired — reopen the chat"));
  }

  json options = seen.raw_options.value_or(json());
  if (!non_empty_array(seen.raw_options) && args.options && args.options->is_array() &&
      !args.options->empty())
    options = plain(*args.options);
  std::optional<std::string> wire;
  if (args.decision != "cancel") {
    wire = events::pick_permission_option(
        args.decision,
        args.option_id ? std::optional<std::string_view>(*args.option_id) : std::nullopt, options,
        seen.tool_name);
    if (!args.option_id || *args.option_id != *wire)
      logging::info(kControlLogTarget, "permission optionId coerced to CLI wire id",
                    {logging::field("decision", args.decision),
                     logging::field("client", args.option_id.value_or("")),
                     logging::field("wire", *wire), logging::field("tool", seen.tool_name)});
  }
  // Named before the await: g++ 12 destroys a call's by-value temporaries twice inside one.
  auto reply = acp_client::reply_permission(seen.agent, json(args.rpc_id), wire);
  auto written = co_await std::move(reply);
  if (!written) {
    keep_waiting();
    co_return std::unexpected(written.error());
  }

  stream::FinishResult finished;
  AfterLock after;
  std::optional<events::OpenPermissionRequest> open = seen.earlier;
  sessions.with_session(id, [&](GateRecord& g) {
    if (!open) open = g.extras.open_permissions.take(args.rpc_id);
    g.extras.waiting_permissions.take(args.rpc_id);
    if (g.record.pending_permission_request == args.rpc_id) {
      g.record.pending_permission_request.reset();
      g.extras.pending_permission_raw.reset();
      g.extras.pending_permission_tool_name.reset();
      g.extras.pending_permission.reset();
      // A request that came before it still waits: the gate shows it now, and the turn waits on.
      if (const auto* next = g.extras.waiting_permissions.newest()) show_at_gate(g, *next);
    }
    if (scope_key) g.extras.session_allowed_scopes.insert(*scope_key);
    // An earlier request answered leaves the gate's newer one waiting for the user.
    if (g.record.state == TurnState::AwaitingPermission && !g.record.pending_permission_request)
      g.record.state = TurnState::Streaming;
    finished = sessions.finish_turn(app, g, after);
  });
  after.run();

  // The ledger line is written with no session lock held.
  events::append_tool_ledger_entry(
      sessions.ledger,
      events::build_tool_ledger_entry(
          id, seen.project_path, open ? std::string_view(open->tool_name) : "unknown", "permission",
          args.decision, std::nullopt,
          open && open->summary ? std::optional<std::string_view>(*open->summary) : std::nullopt));
  co_return after_answer(app, sessions, id, finished);
}

namespace {

// The request an answer is for, taken out of the session's waiting requests while the answer goes
// out (so that a second answer to it finds it gone), or the error text. An answer without an id
// is for the gate's request.
template <class Waiting>
std::expected<std::uint64_t, std::string> take_answered(
    Waiting& waiting, std::optional<std::uint64_t> open_id, std::optional<std::uint64_t> asked,
    std::optional<typename Waiting::Taken>& taken, std::string_view none, std::string_view stale) {
  if (!open_id) return std::unexpected(std::string(none));
  const std::uint64_t rpc_id = asked.value_or(*open_id);
  taken = waiting.take(rpc_id);
  if (!taken && rpc_id != *open_id) return std::unexpected(std::string(stale));
  return rpc_id;
}

// After the answer to `rpc_id`: a gate that showed it shows the newest request still waiting, or
// closes. True when the gate still shows a request.
template <class Waiting>
bool next_at_gate(Waiting& waiting, std::optional<std::uint64_t>& gate, std::uint64_t rpc_id) {
  waiting.take(rpc_id);
  if (gate != rpc_id) return gate.has_value();
  if (const auto* next = waiting.newest()) {
    gate = next->rpc_id;
    return true;
  }
  gate.reset();
  return false;
}

}  // namespace

boost::asio::awaitable<Answer<core::records::SessionStatePayload>> resolve_plan(
    App& app, const GateSessions& sessions, ResolvePlanArgs args) {
  auto target = target_session_id(sessions, args.session_id);
  if (!target) co_return std::unexpected(target.error());
  const std::string id = *target;
  std::expected<std::uint64_t, std::string> answered = std::unexpected(std::string());
  std::optional<events::WaitingPlanReviews::Taken> taken;
  AgentHandle agent;
  const bool found = sessions.with_session(id, [&](GateRecord& g) {
    g.record.last_active_at = core::clock().steady_now();
    // An answer names an open review or none: a plan answer for another request is refused.
    answered =
        take_answered(g.extras.waiting_plans, g.record.pending_plan_request, args.rpc_id, taken,
                      "no pending plan approval",
                      "stale plan approval — this answer no longer matches the pending gate");
    agent = g.record.agent;
  });
  if (!found) co_return std::unexpected(std::string("no session"));
  if (!answered) co_return std::unexpected(answered.error());
  // A refused answer leaves the review waiting, as it found it (unless a stop or a gone agent
  // closed the turn's requests meanwhile).
  auto keep_waiting = [&] {
    if (!taken) return;
    sessions.with_session(id, [&](GateRecord& g) {
      if (g.record.pending_plan_request) g.extras.waiting_plans.put_back(*taken);
    });
  };
  if (!agent) {
    keep_waiting();
    co_return std::unexpected(std::string("ACP client missing"));
  }
  // The chat keeps what was decided, with the plan it was decided on, before what the agent
  // writes on hearing it.
  events::PendingPlanReview decided;
  if (taken) decided = taken->request;
  const std::string decision_row =
      co_await record_plan_decision(app, id, args.decision, std::move(decided));
  auto reply =
      acp_client::reply_exit_plan_mode(agent, json(*answered), args.decision, args.feedback);
  auto written = co_await std::move(reply);
  if (!written) {
    co_await forget_plan_decision(app, id, decision_row);
    keep_waiting();
    co_return std::unexpected(written.error());
  }
  stream::FinishResult finished;
  AfterLock after;
  std::optional<events::PendingPlanReview> next;
  sessions.with_session(id, [&](GateRecord& g) {
    const bool was_gate = g.record.pending_plan_request == *answered;
    if (next_at_gate(g.extras.waiting_plans, g.record.pending_plan_request, *answered) && was_gate)
      next = *g.extras.waiting_plans.newest();
    finished = sessions.finish_turn(app, g, after);
  });
  after.run();
  // A review asked before the answered one still waits: the bar shows it now, stored and live.
  if (next) {
    events::update_plan_chrome_from_plan(id, next->entries, next->body, next->rpc_id,
                                         next->tool_call_id);
    app.emitter().emit_with_mirror(core::events::kSessionPlan,
                                   core::records::PlanUpdate{.session_id = id,
                                                             .entries = next->entries,
                                                             .body = next->body,
                                                             .rpc_id = next->rpc_id,
                                                             .tool_call_id = next->tool_call_id,
                                                             .waiting = false});
  }
  co_return after_answer(app, sessions, id, finished);
}

boost::asio::awaitable<Answer<core::records::SessionStatePayload>> resolve_ask_user(
    App& app, const GateSessions& sessions, ResolveAskUserArgs args) {
  auto target = target_session_id(sessions, args.session_id);
  if (!target) co_return std::unexpected(target.error());
  const std::string id = *target;
  std::expected<std::uint64_t, std::string> answered = std::unexpected(std::string());
  std::optional<events::WaitingQuestions::Taken> taken;
  AgentHandle agent;
  const bool found = sessions.with_session(id, [&](GateRecord& g) {
    answered =
        take_answered(g.extras.waiting_questions, g.record.pending_question_request, args.rpc_id,
                      taken, "no pending ask_user_question",
                      "stale ask_user_question — this answer no longer matches the pending gate");
    agent = g.record.agent;
  });
  if (!found) co_return std::unexpected(std::string("no session"));
  if (!answered) co_return std::unexpected(answered.error());
  auto keep_waiting = [&] {
    if (!taken) return;
    sessions.with_session(id, [&](GateRecord& g) {
      if (g.record.pending_question_request) g.extras.waiting_questions.put_back(*taken);
    });
  };
  if (!agent) {
    keep_waiting();
    co_return std::unexpected(std::string("ACP client missing"));
  }
  std::optional<json> answers;
  if (args.decision == "accept" || args.decision == "accepted" || args.decision == "answered")
    answers = args.answers ? plain(*args.answers) : json::object();
  auto reply = acp_client::reply_ask_user_question(agent, json(*answered), answers);
  auto written = co_await std::move(reply);
  if (!written) {
    keep_waiting();
    co_return std::unexpected(written.error());
  }
  stream::FinishResult finished;
  AfterLock after;
  sessions.with_session(id, [&](GateRecord& g) {
    // The question itself stays in the record for the front end to show what was asked; a
    // question that came before it and still waits is the gate's now.
    const bool gate_moved = g.record.pending_question_request == *answered;
    if (next_at_gate(g.extras.waiting_questions, g.record.pending_question_request, *answered) &&
        gate_moved)
      g.extras.pending_ask_user = *g.extras.waiting_questions.newest();
    finished = sessions.finish_turn(app, g, after);
  });
  after.run();
  co_return after_answer(app, sessions, id, finished);
}

namespace {

// The gate's request with, beside it, every one still waiting, oldest first: a page that showed
// only the gate's would leave the others unanswered, and the agent waiting on them.
template <class Pending, class Request, class Waiting>
Pending with_open_requests(const Request& gate, const Waiting& waiting) {
  Pending out{gate};
  bool gate_listed = false;
  for (auto& request : waiting.oldest_first()) {
    gate_listed = gate_listed || request.rpc_id == gate.rpc_id;
    out.open_requests.push_back(std::move(request));
  }
  if (!gate_listed) out.open_requests.push_back(gate);
  return out;
}

}  // namespace

std::optional<core::records::PendingPermissionGate> open_permission_gate(
    const GateSessions& sessions, std::optional<std::string> session_id) {
  // Without a session nothing is pending: null, not an error.
  std::optional<core::records::PendingPermissionGate> found;
  auto target = target_session_id(sessions, std::move(session_id));
  if (!target) return found;
  sessions.with_session(*target, [&](GateRecord& g) {
    if (!g.record.pending_permission_request || !g.extras.pending_permission) return;
    found = with_open_requests<core::records::PendingPermissionGate>(*g.extras.pending_permission,
                                                                     g.extras.waiting_permissions);
  });
  return found;
}

std::optional<core::records::PendingQuestionGate> open_question_gate(
    const GateSessions& sessions, std::optional<std::string> session_id) {
  std::optional<core::records::PendingQuestionGate> found;
  auto target = target_session_id(sessions, std::move(session_id));
  if (!target) return found;
  sessions.with_session(*target, [&](GateRecord& g) {
    if (!g.record.pending_question_request || !g.extras.pending_ask_user) return;
    found = with_open_requests<core::records::PendingQuestionGate>(*g.extras.pending_ask_user,
                                                                   g.extras.waiting_questions);
  });
  return found;
}

Result pending_permission(const GateSessions& sessions, std::optional<std::string> session_id) {
  return core::records::to_json<commands::Json>(
      open_permission_gate(sessions, std::move(session_id)));
}

Result pending_ask_user(const GateSessions& sessions, std::optional<std::string> session_id) {
  return core::records::to_json<commands::Json>(
      open_question_gate(sessions, std::move(session_id)));
}

boost::asio::awaitable<Answer<std::optional<core::records::PendingPermissionGate>>>
session_pending_permission_command(App& app, PendingGateArgs args) {
  co_return open_permission_gate(app_gate_sessions(app, args.mgr), std::move(args.session_id));
}

boost::asio::awaitable<Answer<std::optional<core::records::PendingQuestionGate>>>
session_pending_ask_user_command(App& app, PendingGateArgs args) {
  co_return open_question_gate(app_gate_sessions(app, args.mgr), std::move(args.session_id));
}

boost::asio::awaitable<Answer<core::records::SessionStatePayload>>
session_resolve_permission_command(App& app, ResolvePermissionArgs args) {
  auto sessions = app_gate_sessions(app, args.mgr);
  auto op = resolve_permission(app, sessions, std::move(args));
  co_return co_await std::move(op);
}

boost::asio::awaitable<Answer<core::records::SessionStatePayload>> session_resolve_plan_command(
    App& app, ResolvePlanArgs args) {
  auto sessions = app_gate_sessions(app, args.mgr);
  const std::string decision = args.decision;
  std::optional<std::string> named;
  if (args.session_id && !text::trim_unicode(*args.session_id).empty()) named = args.session_id;
  const auto target = target_session_id(sessions, args.session_id);
  auto op = resolve_plan(app, sessions, std::move(args));
  auto answered = co_await std::move(op);
  if (!answered) co_return answered;
  // While another review waits, the bar stays on it (the answer moved it there).
  bool still_waiting = false;
  if (target)
    sessions.with_session(
        *target, [&](GateRecord& g) { still_waiting = g.record.pending_plan_request.has_value(); });
  if (still_waiting) co_return answered;
  // The plan bar shows the outcome, also after a restart.
  if (!named) {
    const auto& live = answered->session_id;
    if (live && !text::trim_unicode(*live).empty()) named = live;
  }
  if (named) control::plan_chrome_after_answer(*named, decision);
  co_return answered;
}

boost::asio::awaitable<Answer<core::records::SessionStatePayload>> session_resolve_ask_user_command(
    App& app, ResolveAskUserArgs args) {
  auto sessions = app_gate_sessions(app, args.mgr);
  auto op = resolve_ask_user(app, sessions, std::move(args));
  co_return co_await std::move(op);
}

}  // namespace vorrel::session_manager::gates
