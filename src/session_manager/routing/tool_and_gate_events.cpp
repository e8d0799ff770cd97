// Tool calls, plans, questions and permission requests: the record's tool bookkeeping and gates,
// the automatic answers of the permission policy, the journal's tool steps and the ledger lines,
// and the handlers of these event kinds for a live or a background session.
#include "session_manager/routing/tool_and_gate_events.hpp"
#include "core/results/session.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <tuple>

#include <fmt/format.h>

#include "acp_client/replies.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "session_manager/gates/answers.hpp"
#include "session_manager/registry/lease.hpp"
#include "session_manager/registry/permission_options.hpp"
#include "session_manager/registry/services.hpp"
#include "session_manager/registry/tool_identity.hpp"
#include "session_manager/registry/tool_ledger_track.hpp"
#include "session_manager/routing/plan_updates.hpp"
#include "session_manager/routing/router.hpp"
#include "session_manager/routing/tool_description.hpp"
#include "session_manager/routing/tool_media.hpp"
#include "session_manager/stream/turn_end.hpp"
#include "session_manager/turn/failure.hpp"
#include "session_manager/turn/send_road.hpp"
#include "store/journal_book.hpp"

namespace vorrel::session_manager::events {

namespace asio = boost::asio;
namespace text = core::text;
using acp_client::AgentEvent;
using nlohmann::json;
namespace ev = acp_client::events;

namespace {

using vorrel::core::text::blank;

// The result borrows from `s`, so the string must outlive every use of the view. An unset optional
// stays unset, while an empty string becomes a set, empty view.
std::optional<std::string_view> view_of(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

// The record's open set and the scratch's start times and finished set, as one tracking value.
template <class F>
auto with_tracking(SessionRecord& r, TurnScratch& s, F&& f) {
  // The sets are swapped in and out, not copied, so the record's and scratch's own members are
  // empty while `f` runs. `f` must work through `t` alone and must not read `r.open_tool_ids` or
  // `s.finished_tool_ids` directly. It also has to return a value, because the result is held
  // until the sets are back in place.
  ToolCallTracking t;
  t.open_tool_ids.swap(r.open_tool_ids);
  t.tool_started_at.swap(s.tool_started_at);
  t.finished_tool_ids.swap(s.finished_tool_ids);
  auto out = f(t);
  t.open_tool_ids.swap(r.open_tool_ids);
  t.tool_started_at.swap(s.tool_started_at);
  t.finished_tool_ids.swap(s.finished_tool_ids);
  return out;
}

// Copies the agent's questions into the gate's own type, keeping the order of questions and
// options. An empty list gives an empty list, not an error.
std::vector<AskUserQuestion> questions_of(const std::vector<acp_client::AskUserQuestion>& in) {
  std::vector<AskUserQuestion> out;
  out.reserve(in.size());
  for (const auto& q : in) {
    AskUserQuestion question{q.id, q.question, {}, q.multi_select, q.header};
    for (const auto& o : q.options) question.options.push_back({o.id, o.label, o.description});
    out.push_back(std::move(question));
  }
  return out;
}

}  // namespace

// --- shared pieces

std::optional<std::uint64_t> gate_id(const acp_client::RpcId& id) {
  // A gate number is a non-negative integer: 7 gives 7, while -1, 7.5, the string "7" and null
  // give nothing. Callers treat nothing as a request that cannot be kept as a gate and pass it to
  // `cancel_unnumbered`.
  if (id.is_number_unsigned()) return id.get<std::uint64_t>();
  // A JSON value built from a signed integer is kept as signed even when it is positive, so the
  // unsigned test alone would reject it.
  if (id.is_number_integer() && id.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(id.get<std::int64_t>());
  return std::nullopt;
}

// True for a name that tells the reader nothing: empty, or "tool" in any letter case. "Tool"
// counts, "tools" does not. The title and step name choices below use it to pass over such names.
bool is_word_tool(std::string_view s) {
  return s.empty() || text::ascii_lower(s) == "tool";
}

// The comparison is exact and case-sensitive. Any other status, an empty one included, is not an
// error.
bool tool_step_is_error(std::string_view status) {
  return status == "error" || status == "failed";
}

// Builds the display texts of one report from the merged identity. The title takes the first
// useful text in a fixed order: headline, resolved name, then under the fuller rule detail, path,
// display kind and finally "tool". With headline "Tool", no name, no detail and path "a.txt", the
// fuller rule gives "a.txt", while `HeadlineOrName` stops earlier and gives "Tool".
ToolView describe_call(const ev::ToolCall& call, const types::ToolIdentity& identity,
                       const std::optional<std::string>& detail,
                       const std::optional<std::string>& path, TitleRule rule) {
  auto [kind, name] = resolve_tool_kind_and_name(call.raw, identity.title, identity.kind);
  ToolView v;
  v.display_kind = canonical_tool_kind(kind, name);
  // A kind without a canonical form keeps the resolved spelling, so it is not lost from the card
  // and the step.
  if (v.display_kind.empty()) v.display_kind = kind;
  // This must come after the display kind is settled, since it is the fallback here, and before
  // the headline, which takes the step name as input.
  v.step_name = is_word_tool(identity.tool_name) ? v.display_kind : identity.tool_name;
  v.name = name;
  v.input = identity.input_preview;
  v.headline = tool_headline(name, v.step_name, detail, path);
  if (!is_word_tool(v.headline)) {
    v.title = v.headline;
  } else if (!name.empty()) {
    v.title = name;
  } else if (rule == TitleRule::HeadlineOrName) {
    // Under this rule the title may stay empty or a bare "tool"; `record_call_lifecycle` copes
    // with an empty one by falling back to detail and path.
    v.title = v.headline;
  } else if (detail) {
    v.title = *detail;
  } else if (path) {
    v.title = *path;
  } else if (!is_word_tool(v.display_kind)) {
    v.title = v.display_kind;
    // Makes an identifier readable: "web_search" becomes "web search". Only the title changes,
    // `display_kind` keeps its underscores.
    std::replace(v.title.begin(), v.title.end(), '_', ' ');
  } else {
    v.title = "tool";
  }
  return v;
}

// Runs inside the record's access callback, so it only changes state and queues the rest in
// `after`. The caller has to hand `after` to `run_after` once the callback has returned.
ToolPass apply_tool_event(SessionRecord& r, TurnScratch& s, App& app, const ev::ToolCall& call,
                          AfterLock& after) {
  ToolPass pass;
  activity_stamp(r, s);
  if (!call.tool_call_id.empty()) {
    // Read before the tracking call, which may itself change the finished set. Taken later, a
    // call's first final report could look like a repeat to the ledger.
    pass.was_finished = s.finished_tool_ids.contains(call.tool_call_id);
    pass.opened = with_tracking(r, s, [&](ToolCallTracking& t) {
      return track_tool_call(t, call.tool_call_id, call.status);
    });
    // Only the report that opens a call closes the reply text. Doing it on each progress report
    // would cut the reply again and again.
    if (pass.opened) close_reply_at_call(r, s, app, after);
  }
  // The counter stops at its maximum, 4294967295, instead of wrapping to 0 and looking like a turn
  // without tools.
  if (s.tool_event_count < std::numeric_limits<std::uint32_t>::max()) ++s.tool_event_count;
  // Tried last, when the tracking sets are back in the record and scratch and already include this
  // report. A report without a call id gets here too.
  pass.finished = stream::finish_turn(r, s, app, after);
  return pass;
}

// Passes one report on to the ledger. The name is the kind as the agent sent it, then the title it
// sent, then "tool"; the resolved display kind is not used. `pass.opened` and `pass.was_finished`
// tell the ledger whether this report began the call or follows its end.
void record_call_lifecycle(const ToolLedgerSink& ledger, const std::string& sid,
                           const std::optional<std::string>& project, const ev::ToolCall& call,
                           const ToolView& view, const std::optional<std::string>& detail,
                           const std::optional<std::string>& path, const ToolPass& pass) {
  // Without a session there is nothing to file the entry under.
  if (sid.empty()) return;
  const std::string_view ledger_name = !call.kind.empty()    ? std::string_view(call.kind)
                                       : !call.title.empty() ? std::string_view(call.title)
                                                             : std::string_view("tool");
  // The summary prefers the title chosen for display. With an empty title it is the detail, then
  // the path, and it can end up unset.
  const std::optional<std::string> summary = !view.title.empty() ? std::optional(view.title)
                                             : detail            ? detail
                                                                 : path;
  record_tool_lifecycle(ledger, sid, view_of(project), ledger_name, call.status, view_of(summary),
                        pass.opened, pass.was_finished);
}

// Builds the card for the interface from the same view as the journal step, so both show the same
// title. A missing status counts as "in_progress", and an empty display kind falls back to the
// kind the agent sent. `output`, `before` and `after` are left unset here; the tool handler adds
// them for routes that keep detail.
core::records::ToolCard tool_payload(const std::string& sid, const ev::ToolCall& call,
                                     const ToolView& view, const std::optional<std::string>& path,
                                     const std::optional<std::string>& detail) {
  return {.session_id = sid,
          .tool_call_id = call.tool_call_id,
          .title = view.title,
          .kind = view.display_kind.empty() ? call.kind : view.display_kind,
          .status = call.status.empty() ? std::string("in_progress") : call.status,
          .path = path,
          .detail = detail,
          .input = std::make_optional(view.input)};
}

// For cards whose texts are given outright, with no agent report to derive them from. Path and
// input are not set, unlike in `tool_payload`.
core::records::ToolCard host_tool_card(std::string sid, std::string tool_call_id, std::string title,
                                       std::string kind, std::string status, std::string detail) {
  return {.session_id = std::move(sid),
          .tool_call_id = std::move(tool_call_id),
          .title = std::move(title),
          .kind = std::move(kind),
          .status = std::move(status),
          .detail = std::move(detail)};
}

std::string tool_step_content(std::string_view status, const ToolView& view,
                              const std::optional<std::string>& detail,
                              const std::optional<std::string>& path,
                              const std::optional<std::string>& output,
                              const std::optional<std::string>& before,
                              const std::optional<std::string>& after) {
  // A headline that says no more than "tool" gives way to the title, which may have found
  // something better, such as the path.
  const std::string& headline = is_word_tool(view.headline) ? view.title : view.headline;
  // The headline shares the row's first line with the status and step name, so its whitespace is
  // squashed and its length limited before it goes in.
  return tool_step_text(status, view.step_name, squash_whitespace(headline, kHeadlineChars),
                        view.input, detail, path, output, before, after);
}

// Lays out the text of a journal step. Status "completed", step "edit", headline "Edit a.txt" and
// path "a.txt" give the line "tool_step|completed|edit|Edit a.txt" followed by the line "a.txt".
// Parts that are unset leave no line behind. `write_tool_step` reads the status back out of this
// text, so the layout of the first line must stay in step with `stream::tool_step_status`.
std::string tool_step_text(std::string_view status, std::string_view step_name,
                           std::string_view headline, const std::optional<std::string>& input,
                           const std::optional<std::string>& detail,
                           const std::optional<std::string>& path,
                           const std::optional<std::string>& output,
                           const std::optional<std::string>& before,
                           const std::optional<std::string>& after) {
  std::string out = fmt::format("tool_step|{}|{}|{}", status, step_name, headline);
  // Only input is tested for blankness; detail and path are written whenever they are set. The
  // prefix "input:" is what tells this line from a detail line.
  if (input && !blank(*input)) out += "\ninput:" + squash_whitespace(*input, 400);
  if (detail) out += "\n" + text::truncate_chars(*detail, 400);
  if (path) out += "\n" + *path;
  // An edit's change, so that its card shows it again after a reload.
  if (before || after) {
    // Both sections are written as soon as one text exists. A newly made file with no earlier text
    // thus gets an empty "before" section followed by its "after" section.
    out += "\n\u0001before\n" + text::truncate_chars(before.value_or(""), kStepChangeChars);
    out += "\n\u0001after\n" + text::truncate_chars(after.value_or(""), kStepChangeChars);
  }
  // Output comes last and is not cut here. Since nothing follows it, its own line breaks cannot
  // run into another part of the step.
  if (output) out += "\n\u0001output\n" + *output;
  return out;
}

// Keeps one journal row per call: the row id is derived from the call id, so "c1" is always stored
// as "tool-c1". Failures are logged and not returned, so callers go on either way. It works on the
// store directly and may wait there, which is why the tool handler runs it on the blocking pool.
void write_tool_step(const std::string& sid, const std::string& tool_call_id,
                     const std::string& content, bool is_error, std::string_view log_prefix,
                     std::string_view log_target) {
  const std::string id = "tool-" + tool_call_id;
  // Found and replaced in place: a step's update costs the same in a long journal as in a short,
  // and its card keeps the place it took when the call began. A running step takes each report
  // of the call; an ended one none but a fuller copy of its end.
  if (auto stored = store::journal_book::find(sid, id)) {
    // The earlier status is taken from the stored text itself, so the rule also holds for rows
    // written before this turn. A stored "completed" rejects a late "in_progress"; a second final
    // text replaces it only when `prefer_second_text` picks it; a row still running accepts
    // whatever comes.
    const bool was_final = is_final_tool_status(stream::tool_step_status(stored->content));
    const bool final = is_final_tool_status(stream::tool_step_status(content));
    if (was_final && (!final || !process::prefer_second_text(stored->content, content))) return;
    // Agents may repeat a report unchanged, and that should not cost a write.
    if (stored->content == content) return;
    // Only text, marker and error flag are replaced. Id, role and creation time stay as stored.
    stored->content = content;
    stored->marker = "tool_step";
    stored->is_error = is_error;
    if (auto written = store::journal_book::upsert(sid, *stored, store::Durability::Soon); !written)
      logging::error(log_target,
                     fmt::format("{}tool journal update failed: {}", log_prefix, written.error()),
                     {{"session", sid}, {"tool", tool_call_id}});
    return;
  }
  store::ChatMessageStored m;
  m.id = id;
  m.role = "tool";
  m.content = content;
  m.marker = "tool_step";
  m.is_error = is_error;
  m.created_at = core::clock().now();
  if (auto written = store::journal_book::upsert(sid, m, store::Durability::Soon); !written)
    logging::error(log_target,
                   fmt::format("{}tool journal append failed: {}", log_prefix, written.error()),
                   {{"session", sid}, {"tool", tool_call_id}});
}

// Ends a call by its task id, without a tool report. The result tells three cases apart: no record
// found, a record with no active turn, and an active turn in which the call was marked finished.
// The caller runs `after` once this returns.
SettleResult settle_tool(const RecordAccess& access, App& app, const ev::TaskSettled& settled,
                         AfterLock& after) {
  SettleResult out;
  access([&](SessionRecord& r, TurnScratch& s) {
    out.found = true;
    // Outside a turn the notice changes nothing, not even the activity time.
    if (!turn_active(r)) return;
    out.active = true;
    // The turn may track the call under a different id than the agent's. If no mapping is known,
    // the agent's id is used as it is.
    const std::string* stored = s.tool_ids.find(settled.task_id);
    with_tracking(r, s, [&](ToolCallTracking& t) {
      mark_tool_finished(t, stored ? *stored : settled.task_id);
      // The value has no meaning; `with_tracking` needs one to hand back.
      return true;
    });
    activity_stamp(r, s);
    // Must follow the marking, so that the check sees this call as finished.
    out.finished = stream::finish_turn(r, s, app, after);
  });
  return out;
}

// Answers a request that cannot become a gate, so that the agent is not left waiting for it. The
// parameters are taken by value because the coroutine can outlive the caller's arguments across
// its suspensions.
asio::awaitable<void> cancel_unnumbered(RecordAccess access, acp_client::RpcId id,
                                        std::string what) {
  logging::warn(
      kJournalLogTarget,
      fmt::format("acp {} request without a numeric id ({}): answered cancelled", what, id.dump()));
  if (id.is_null()) co_return;  // nobody to answer
  AgentHandle agent;
  // Only the handle is taken inside the callback. The reply suspends, and that must not happen
  // while the record is held.
  access([&](SessionRecord& r, TurnScratch&) { agent = r.agent; });
  if (!agent) co_return;
  // `what` selects the reply type as well as the log text. Anything other than "permission" or
  // "plan" is answered as a question, so a new kind of request needs its own branch.
  if (what == "permission") {
    auto op = acp_client::reply_permission(agent, std::move(id), std::nullopt);
    (void)co_await std::move(op);
  } else if (what == "plan") {
    auto op = acp_client::reply_exit_plan_mode(agent, std::move(id), "cancelled", std::nullopt);
    (void)co_await std::move(op);
  } else {
    auto op = acp_client::reply_ask_user_question(agent, std::move(id), std::nullopt);
    (void)co_await std::move(op);
  }
}

// Handles two things: a review request, which opens a gate and waits for an answer, and a plain
// update, which only refreshes what is shown. Returns true when the plan was taken, false when it
// was dropped, cancelled or had no record to go to.
asio::awaitable<bool> apply_plan(RecordAccess access, App& app, ev::Plan plan,
                                 std::string drop_log) {
  // A plan notice without an id is a plain plan update.
  const bool request = plan.rpc_id && !plan.rpc_id->is_null();
  const auto id = request ? gate_id(*plan.rpc_id) : std::nullopt;
  // Only a request can fail here. A plain update has no id either, but it goes on.
  if (request && !id) {
    auto op = cancel_unnumbered(std::move(access), *plan.rpc_id, "plan");
    co_await std::move(op);
    co_return false;
  }
  bool accepted = false;
  std::string sid;
  AfterLock closed;
  access([&](SessionRecord& r, SessionOwner& o) {
    // A plain update needs an open review or a prompt in flight, else it is a leftover of a past
    // turn. A request is let through even when the session is idle.
    if (!request && !r.pending_plan_request && !r.prompt_in_flight) {
      logging::debug(kJournalLogTarget, drop_log);
      return;
    }
    accepted = true;
    // what the agent writes once the plan is answered goes below the answer
    if (request) close_reply_at_call(r, o.turn, app, closed);
    // Translated while the turn's scratch is at hand; the waiting plan, the plan bar and the event
    // below all use the translated id.
    if (plan.tool_call_id) plan.tool_call_id = turn_tool_id(r, o.turn, *plan.tool_call_id);
    if (id) {
      // Without an open gate nothing waits; else an earlier review waits beside this one.
      if (!r.pending_plan_request) o.gates.waiting_plans.clear();
      o.gates.waiting_plans.add({*id, plan.tool_call_id, plan.entries, plan.plan_content});
      // The record holds just the newest gate number. If 4 is open and 5 arrives, this becomes 5
      // and 4 stays in `waiting_plans`.
      r.pending_plan_request = *id;
      r.last_active_at = core::clock().steady_now();
    }
    sid = r.session_id;
  });
  // Told only after the access callback has returned, as with the other `AfterLock` work.
  closed.tell();
  if (!accepted) co_return false;
  // The plan bar store writes its file: off the event task's lock-free path but not awaited
  // across a lock.
  auto store_bar = [sid, entries = plan.entries, body = plan.plan_content, id,
                    call = plan.tool_call_id] {
    update_plan_chrome_from_plan(sid, entries, view_of(body), id, view_of(call));
    return true;
  };
  // Awaited before the event goes out, so the write has been tried by the time a listener reacts.
  // The closure owns copies because `plan` is still needed for the event.
  auto stored = app.runtime().run_blocking(std::move(store_bar));
  co_await std::move(stored);
  app.emitter().emit_with_mirror(core::events::kSessionPlan,
                                 core::records::PlanUpdate{.session_id = sid,
                                                           .entries = plan.entries,
                                                           .body = plan.plan_content,
                                                           .rpc_id = id,
                                                           .tool_call_id = plan.tool_call_id,
                                                           .waiting = !request});
  co_return true;
}

// Opens a question gate and announces it. Returns false when the id has no usable number or when
// no record was found, in which case no event is sent.
asio::awaitable<bool> apply_ask_user(RecordAccess access, App& app, ev::AskUserQuestion question) {
  const auto id = gate_id(question.rpc_id);
  if (!id) {
    auto op = cancel_unnumbered(std::move(access), question.rpc_id, "ask_user");
    co_await std::move(op);
    co_return false;
  }
  // Stays unset if the access callback never runs, and so doubles as the sign that the record was
  // found.
  std::optional<PendingAskUser> pending;
  access([&](SessionRecord& r, SessionOwner& o) {
    // Without an open gate nothing waits: what a gone agent or a stop left is dropped.
    if (!r.pending_question_request) o.gates.waiting_questions.clear();
    // The newest question takes the record's single number. The clearing above has to look at the
    // old value, so it must come before this line.
    r.pending_question_request = *id;
    if (question.tool_call_id)
      question.tool_call_id = turn_tool_id(r, o.turn, *question.tool_call_id);
    pending =
        PendingAskUser{*id, r.session_id, question.tool_call_id, questions_of(question.questions)};
    // Kept twice on purpose: here as the question now shown, and in the waiting list under its own
    // id, where a later question does not overwrite it.
    o.gates.pending_ask_user = pending;
    // An earlier question still waits for its own answer beside this one.
    o.gates.waiting_questions.add(*pending);
    r.last_active_at = core::clock().steady_now();
  });
  if (!pending) co_return false;
  app.emitter().emit_with_mirror(core::events::kSessionAskUser, *pending);
  co_return true;
}

// Works in three steps: read the record, decide without holding it, then either answer at once or
// open a gate for the user. The record may change hands between the steps, so each later access
// compares the session id with the one read first.
asio::awaitable<PermissionResult> apply_permission(RecordAccess access, App& app,
                                                   ev::PermissionRequest request,
                                                   PermissionRules rules) {
  const auto id = gate_id(request.rpc_id);
  if (!id) {
    auto op = cancel_unnumbered(std::move(access), request.rpc_id, "permission");
    co_await std::move(op);
    co_return PermissionResult{PermissionOutcome::Unnumbered};
  }
  const json& params = request.params;
  const std::string preview = permission_preview(params, request.title);
  const std::string path = permission_path(params);
  // The key names the tool and what it acts on, preferably the path. Only without a path does the
  // request's title stand in.
  const std::string scope_key =
      permission_scope_key(request.tool_name, path.empty() ? request.title : path);

  bool filled = false, in_turn = false;
  std::string sid;
  std::optional<std::string> project;
  connect::PermissionPolicy policy = connect::PermissionPolicy::Ask;
  std::set<std::string> scopes;
  access([&](SessionRecord& r, SessionOwner& o) {
    filled = true;
    if (!request.tool_call_id.empty())
      request.tool_call_id = turn_tool_id(r, o.turn, request.tool_call_id);
    r.last_active_at = core::clock().steady_now();
    // Only a streaming turn is moved. Other states are left alone, so a request outside a turn
    // does not make the session look busy.
    if (r.state == TurnState::Streaming) r.state = TurnState::AwaitingPermission;
    in_turn = turn_active(r);
    sid = r.session_id;
    project = r.project_path;
    policy = r.permission_policy;
    // Copied, so that the decider can read the scopes after the record is released. The query
    // holds pointers to this copy and to `params` and is meant for that one call only.
    scopes = o.gates.session_allowed_scopes;
  });
  if (!filled) co_return PermissionResult{};

  // Asking the user is the default. It stands when no decider is set, and outside a turn unless
  // the rules extend the policy there.
  PermissionVerdict verdict = PermissionVerdict::AskUser;
  if (in_turn || rules.policy_outside_turn) {
    PermissionQuery query{policy, &scopes, scope_key, view_of(project), request.tool_name, &params};
    if (rules.decider) verdict = rules.decider(query);
  }

  if (verdict != PermissionVerdict::AskUser) {
    const bool allow = verdict == PermissionVerdict::AutoAllow;
    AgentHandle agent;
    access([&](SessionRecord& r, TurnScratch&) {
      // If the record now belongs to another session, the agent stays unset, so the answer does
      // not go to the wrong one.
      if (r.session_id == sid) agent = r.agent;
    });
    if (!agent) co_return PermissionResult{PermissionOutcome::NoAgent};
    // A refusal is chosen among the options that grant nothing.
    const std::string option = pick_permission_option(allow ? "allow_once" : "deny", std::nullopt,
                                                      request.options, request.tool_name);
    // A failed reply is only logged; the ledger entry and the change of state below follow either
    // way.
    auto reply = acp_client::reply_permission(agent, request.rpc_id, option);
    if (auto written = co_await std::move(reply); !written)
      logging::warn(kJournalLogTarget, "automatic permission answer failed: " + written.error(),
                    {{"session", sid}});
    append_tool_ledger_entry(
        rules.ledger,
        build_tool_ledger_entry(sid, view_of(project), request.tool_name, "permission",
                                allow ? "auto_allow" : "auto_deny", std::nullopt, request.title));
    PermissionResult out{PermissionOutcome::Answered};
    AfterLock after;
    access([&](SessionRecord& r, TurnScratch& s) {
      if (r.session_id != sid) return;
      // Undoes the move to `AwaitingPermission` made above, but only if nothing else has changed
      // the state while the reply was being sent.
      if (r.state == TurnState::AwaitingPermission) r.state = TurnState::Streaming;
      // The turn may have been held back just by this request, so its end is tried again here
      // unless the rules leave that to the turn's completion.
      if (rules.finish_after_answer) out.finished = stream::finish_turn(r, s, app, after);
    });
    auto files = run_after(app, std::move(after));
    co_await std::move(files);
    co_return out;
  }

  // Everything the user is shown is copied into one value, which then serves as the current gate,
  // the waiting entry and the event. The preview is cut to a fixed length; the scope key is kept
  // whole because it is compared, not read.
  PendingPermission pending{*id, sid, request.tool_call_id, request.tool_name, request.title,
                            text::truncate_chars(preview, kMaxPermissionPreviewChars), scope_key,
                            // invalid UTF-8 in what the agent sent is shown replaced
                            OrderedJson::parse(core::json::compact(request.options))};
  // `value` throws on JSON that is not an object, so other shapes give a null call and then an
  // empty input preview unless the preview finds one.
  const json call = params.is_object() ? params.value("toolCall", json()) : json();
  turn_lease::PendingTool tool{request.tool_call_id, request.tool_name, request.title,
                               types::tool_input_preview(call).value_or("")};
  auto booked = open_permission_request(request.tool_name, request.title);
  bool placed = false;
  access([&](SessionRecord& r, SessionOwner& o) {
    // The session can have changed since the first access. Then no gate is placed, no event is
    // sent and the default result is returned.
    if (r.session_id != sid) return;
    placed = true;
    // Without an open gate nothing waits: what a gone agent left is dropped.
    if (!r.pending_permission_request) o.gates.waiting_permissions.clear();
    // As with questions, the newest request holds the number, while earlier ones stay in
    // `waiting_permissions` with their own entries in `open_permissions`.
    r.pending_permission_request = *id;
    o.gates.pending_permission_raw = request.options;
    o.gates.pending_permission_tool_name = request.tool_name;
    o.gates.pending_permission = pending;
    o.gates.waiting_permissions.add(pending);
    o.gates.open_permissions.remember(*id, std::move(booked));
    // Written under the lock, so that the lease always matches the gate in the record.
    turn_lease::update_pending(sid, tool);
  });
  if (!placed) co_return PermissionResult{};
  app.emitter().emit_with_mirror(core::events::kSessionPermission, pending);
  co_return PermissionResult{PermissionOutcome::Asked};
}

// --- the handlers

asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                             ev::ToolCall call) {
  // This refers into `route`, which is a by-value parameter and so lives in the coroutine's frame
  // across every `co_await`.
  const std::string& sid = route.session_id;
  bool active = false;
  with_route(*road, route, [&](SessionRecord& r, TurnScratch& s) {
    // Reports outside an active turn are dropped before anything is remembered or written. For the
    // rest the id is translated first, since the tool memory, tracking, journal and card must all
    // use the same one.
    active = turn_active(r);
    if (!active)
      logging::debug(kJournalLogTarget,
                     fmt::format("acp tool_call dropped: no prompt in flight sid={} id={} "
                                 "status={}",
                                 sid, call.tool_call_id, call.status));
    else if (!call.tool_call_id.empty())
      call.tool_call_id = turn_tool_id(r, s, call.tool_call_id);
  });
  if (!active) co_return;
  const json& raw = call.raw;
  // Comes before both `resolve` calls below, so that they already know this report. Later reports
  // of a call may carry less than the first.
  road->owners().with(sid, [&](SessionOwner& o) {
    o.tools.remember(call.tool_call_id, call.title, call.kind, raw);
  });
  const auto target = types::tool_call_target(raw);
  const std::optional<std::string> detail = target.detail;
  std::optional<std::string> path = target.location;
  std::optional<std::string> output, before, after_text;
  if (route.keeps_tool_detail()) {
    const auto identity = road->owners().with(sid, [&](SessionOwner& o) {
      return o.tools.resolve(call.tool_call_id, call.title, call.kind);
    });
    const auto [kind, name] = resolve_tool_kind_and_name(raw, identity.title, identity.kind);
    std::optional<std::string> media;
    // Media is looked for only once the call has completed. Output text is searched only for tools
    // known to produce media, since a plain listing may mention image files too.
    if (call.status == "completed") {
      media = media_from_raw_output(raw);
      if (!media && is_media_capable_tool(identity.tool_name, kind, name, raw))
        media = media_from_output_text(raw);
    }
    // The produced file matters more to the reader than the location the call named, so it takes
    // over as the path.
    if (media) path = media;
    std::tie(before, after_text) = edit_texts(raw);
    output = tool_content_text(raw);
    std::optional<std::string> project;
    with_route(*road, route, [&](SessionRecord& r, TurnScratch&) { project = r.project_path; });
    if (auto ref = completed_tool_media(raw, identity.tool_name, kind, name, call.status,
                                        view_of(project))) {
      const auto file = types::file_ref_with_name(*ref);
      std::string message_id;
      with_route(*road, route, [&](SessionRecord& r, TurnScratch& s) {
        activity_stamp(r, s);
        // A completed call can be reported twice. Comparing paths keeps the file from being
        // attached to the reply more than once.
        const bool known = std::any_of(s.pending_attachments.begin(), s.pending_attachments.end(),
                                       [&](const auto& a) { return a.path == file.path; });
        if (!known) s.pending_attachments.push_back({file.path, file.name, file.is_dir});
        // Empty when no reply is streaming at this moment.
        message_id = r.streaming_message_id.value_or("");
      });
      app.emitter().emit(core::events::kSessionGeneratedImage,
                         core::records::GeneratedImage{
                             .session_id = sid,
                             .message_id = message_id,
                             .path = file.path,
                             .name = file.name,
                             .tool_call_id = call.tool_call_id,
                             .kind = types::is_video_path(file.path) ? "video" : "image"});
    }
  }
  // An empty path counts as none; otherwise it would overwrite the location carried over from an
  // earlier report.
  if (path && path->empty()) path.reset();

  bool filled = false;
  ToolPass pass;
  std::optional<std::string> project;
  AfterLock after;
  // The single state change of this report: tracking, a possible end of turn, and the details
  // carried between reports.
  with_route(*road, route, [&](SessionRecord& r, TurnScratch& s) {
    filled = true;
    pass = apply_tool_event(r, s, app, call, after);
    project = r.project_path;
    if (call.tool_call_id.empty()) return;
    auto& kept = s.call_carry[call.tool_call_id];
    // The two texts are carried as a pair. If the first report brings "a" and "b" and the final
    // one brings neither, the final step still shows the change from "a" to "b". If either is
    // present, both replace what was kept.
    if (before || after_text)
      std::tie(kept.before, kept.after) = std::tie(before, after_text);
    else
      std::tie(before, after_text) = std::tie(kept.before, kept.after);
    if (path)
      kept.location = path;
    else
      path = kept.location;
    // Dropped only after the final report has taken its values. `kept` refers into this map and
    // must not be used past this point.
    if (is_final_tool_status(call.status)) s.call_carry.erase(call.tool_call_id);
  });
  // Runs ahead of the check on `filled`, so queued work is done on every way out of here.
  auto files = run_after(app, std::move(after));
  co_await std::move(files);
  if (!filled) co_return;

  const auto identity = road->owners().with(sid, [&](SessionOwner& o) {
    return o.tools.resolve(call.tool_call_id, call.title, call.kind);
  });
  const ToolView view =
      describe_call(call, identity, detail, path,
                    route.keeps_tool_detail() ? TitleRule::Full : TitleRule::HeadlineOrName);
  if (!call.tool_call_id.empty() && !is_final_tool_status(call.status)) {
    // The row and the card the call keeps should the host end it (`stream::end_open_tools`).
    auto step = tool_step_content(call.status.empty() ? "in_progress" : call.status, view, detail,
                                  path, output, before, after_text);
    auto card = tool_payload(sid, call, view, path, detail);
    with_route(*road, route, [&](SessionRecord& r, TurnScratch& s) {
      // The handler has suspended since the call was tracked, and the call may have ended
      // meanwhile. Storing its step now would leave an entry for a call that is no longer open.
      if (!r.open_tool_ids.contains(call.tool_call_id)) return;
      s.open_tool_steps.insert_or_assign(call.tool_call_id, std::move(step));
      s.open_tool_cards.insert_or_assign(call.tool_call_id, std::move(card));
    });
  }
  // In the router's own order, like the reply's snapshots: a step written later from the pool
  // could land after the text the agent streamed once the tool had finished. The pump waits for
  // the writes on the blocking pool (they can wait for the store's lock), and its thread serves
  // other chats meanwhile.
  auto writes = [sid, call, view, detail, path, output, before, after_text, project, pass,
                 ledger = road->manager().services()->tool_ledger] {
    // A running call has its row too, so that a host that ends before the call does leaves its
    // card in the journal (the next start's heal ends it there).
    if (!call.tool_call_id.empty())
      write_tool_step(sid, call.tool_call_id,
                      tool_step_content(call.status.empty() ? "in_progress" : call.status, view,
                                        detail, path, output, before, after_text),
                      tool_step_is_error(call.status));
    // Follows the journal step in the same job, so for one report the row is tried before the
    // ledger entry. Calls without an id get no row but still get here.
    record_call_lifecycle(ledger, sid, project, call, view, detail, path, pass);
    return true;
  };
  auto on_pool = app.runtime().run_blocking(std::move(writes));
  co_await std::move(on_pool);
  auto card = tool_payload(sid, call, view, path, detail);
  if (route.keeps_tool_detail()) {
    // The outer optional is set even when there is no text. A card can so tell "known to be
    // absent" from a route that keeps no tool detail and leaves the field unset.
    card.output = std::make_optional(output);
    card.before = std::make_optional(before);
    card.after = std::make_optional(after_text);
  }
  app.emitter().emit_with_mirror(core::events::kSessionTool, card);
  // Last, so that the card of the final call reaches listeners before the end of the turn does.
  announce_turn_end(*road, app, route, pass.finished);
}

asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                             ev::TaskSettled settled) {
  AfterLock after;
  // Uses the same access as the gate handlers, so live and background sessions share one path.
  const SettleResult result = settle_tool(route_access(road, route), app, settled, after);
  auto files = run_after(app, std::move(after));
  co_await std::move(files);
  // Covers both a missing record and an idle session: nothing changed, so there is nothing to
  // announce.
  if (!result.active) co_return;
  announce_turn_end(*road, app, route, result.finished);
}

asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route, ev::Plan plan) {
  auto op = apply_plan(
      route_access(road, route), app, std::move(plan),
      fmt::format("acp plan dropped: idle (no rpc, no pending gate) sid={}", route.session_id));
  // A dropped or cancelled plan leaves the session's state as it was, so no state is sent for it.
  if (co_await std::move(op)) emit_route_state(*road, app, route);
}

asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                             ev::AskUserQuestion question) {
  auto op = apply_ask_user(route_access(road, route), app, std::move(question));
  // Past this point the question is stored and its own event has been sent; what follows only
  // tells the rest of the interface about it.
  if (!co_await std::move(op)) co_return;
  if (route.background())
    app.emitter().emit(
        core::events::kSessionBackgroundPermission,
        core::records::BackgroundPermission{.session_id = route.session_id, .kind = "ask_user"});
  emit_route_state(*road, app, route);
}

asio::awaitable<void> handle(std::shared_ptr<SendRoad> road, App& app, Route route,
                             ev::PermissionRequest request) {
  // A live session's policy answers only inside a turn: a request outside one (a replay after a
  // load, a late request) is put to the user. A background session has nobody watching: its
  // policy decides in or out of a turn, and an automatic answer leaves the turn to its
  // completion.
  const auto services = road->manager().services();
  PermissionRules rules{.decider = services->permission_decider, .ledger = services->tool_ledger};
  if (route.background()) {
    rules.policy_outside_turn = true;
    rules.finish_after_answer = false;
  }
  auto op = apply_permission(route_access(road, route), app, std::move(request), rules);
  const PermissionResult result = co_await std::move(op);
  // The request was answered as cancelled and the record was not changed, so there is no new state
  // to send.
  if (result.outcome == PermissionOutcome::Unnumbered) co_return;
  if (result.outcome == PermissionOutcome::Asked && route.background())
    app.emitter().emit(core::events::kSessionBackgroundPermission,
                       core::records::BackgroundPermission{.session_id = route.session_id});
  // If the automatic answer let the turn end, the end is announced in place of the plain state. In
  // the remaining cases, a missing agent included, the current state is sent.
  if (result.finished.finished)
    announce_turn_end(*road, app, route, result.finished);
  else
    emit_route_state(*road, app, route);
}

}  // namespace vorrel::session_manager::events
