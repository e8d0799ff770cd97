// A chat message that becomes a prompt for the agent CLI in the conversation's folder.
#include "core/logging.hpp"
#include "remote_im/engine.hpp"
#include "remote_im/error_class.hpp"
#include "remote_im/texts.hpp"
#include "remote_im/turn_records.hpp"

namespace vorrel::remote_im::engine {
namespace {

using logging::field;

struct Outcome {
  std::string text;
  bool is_error = false;
};

Outcome reply_of(const std::string& code, const RunResult& run) {
  if (!run.error) {
    if (run.final_text.empty())
      return {std::string(pick(code, "(empty reply)", "（空回复）")), false};
    return {run.final_text, run.final_text.size() >= 6 && run.final_text.starts_with("Error:")};
  }
  const auto kind = bridge::classify_error(*run.error);
  if (!run.final_text.empty()) {
    if (kind == bridge::ErrorClass::RateLimit)
      return {agent_error_text(code, kind, *run.error), true};
    return {run.final_text, true};
  }
  return {agent_error_text(code, kind, *run.error), true};
}

ScopeBinding updated_binding(const ScopeBinding& binding, const std::optional<std::string>& resumed,
                             const RunResult& run) {
  std::optional<std::string> reported = run.session_id;
  if (!reported || reported->empty()) reported = resumed;
  ScopeBinding out = binding_after_turn(binding, reported);
  out.context_usage = run.usage;
  if (run.compact) {
    out.last_compact = run.compact;
    if (!run.compact->tokens_after) {
      out.context_usage.reset();
    } else if (!out.context_usage) {
      out.context_usage = usage_after_compaction(*run.compact->tokens_after);
    }
  }
  return out;
}

void finish() {
  logging::info(kLogTarget, "remote_im: agent turn done");
}

}  // namespace

void run_agent_turn(ImEngine& engine, const InboundMessage& message, const std::string& text,
                    const std::string& key, const std::string& default_work_dir,
                    std::optional<TurnHandle> turn) {
  const auto projects = instance_projects(engine, message.instance_id);
  const auto no_project = [&] {
    (void)reply(engine, message, std::string(no_available_project_text(reply_language(engine))));
    finish();
  };
  auto binding = lookup_binding(engine, key);
  if (!binding) {
    if (default_work_dir.empty() || projects.empty()) return no_project();
    binding = binding_or_default(engine, key, default_work_dir);
  }
  if (!binding_in_scope(binding->project_id, binding->work_dir, projects)) {
    remove_binding(engine, key);
    return no_project();
  }
  if (!turn) turn.emplace(begin_turn(engine, key));
  const auto ended = [&] { return turn->signal()->fired() || engine.stopping.load(); };
  // Kept until the turn has its answer, so that a host that dies meanwhile leaves a trace.
  const auto record = turn_records::open(message, ended);
  if (!record && ended()) {
    turn->release();
    return finish();
  }
  (void)reply(engine, message, std::string(pick(reply_language(engine), "Working…", "处理中…")));

  const auto resume = turn_target(*binding);
  RunResult run;
  if (engine.runner) {
    // Each agent's group goes on record, so that a host that dies meanwhile leaves nothing
    // running that the next start cannot end.
    auto on_agent_start = [&record](pid_t pid) {
      if (!record) return;
      if (auto group = agent_groups::identify(pid)) turn_records::add_group(*record, *group);
    };
    run = engine.runner(agent_cli_path(),
                        RunRequest{binding->work_dir, resume, text, engine.allow_remote_yolo,
                                   turn->signal(), on_agent_start});
  } else {
    run.error = "no agent runner";
  }
  bool answered = false;
  const auto settle = [&] {
    answered = !run.cancelled && turn->release();
    // A turn its user stopped needs no answer; one that a stopping bridge ended gets one later.
    return answered || !engine.stopping.load();
  };
  if (record)
    (void)turn_records::close(*record, settle);
  else
    (void)settle();
  if (!answered) {
    logging::info(kLogTarget, "remote_im: vorrel turn cancelled", {field("scope", key)});
    return finish();
  }
  ScopeBinding next = updated_binding(*binding, resume, run);
  const auto outcome = reply_of(reply_language(engine), run);
  if (engine.app_sessions.mirror_turn)
    next = engine.app_sessions.mirror_turn(next, text, outcome.text, outcome.is_error,
                                           message.channel);
  if (run.compact && engine.app_sessions.append_compact_marker)
    engine.app_sessions.append_compact_marker(next, *run.compact);
  save_binding(engine, key, next);
  for (const auto& piece : split_reply(outcome.text)) (void)reply(engine, message, piece);
  finish();
}

}  // namespace vorrel::remote_im::engine
