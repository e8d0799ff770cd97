#include "acp_client/prompt.hpp"

#include <fmt/format.h>

#include <boost/asio/steady_timer.hpp>

#include "acp_client/awaitable.hpp"
#include "acp_client/prompt_ledger.hpp"
#include "acp_client/protocol/agent_records.hpp"
#include "acp_client/protocol/requests.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/redact.hpp"

namespace vorrel::acp_client {

namespace asio = boost::asio;

namespace {

long long whole_secs(std::chrono::steady_clock::duration d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : s;
}

constexpr std::chrono::milliseconds kStoppedAnswerPoll{10};

}  // namespace

asio::awaitable<bool> await_stopped_answer(ConnectionPtr conn, std::string session_id) {
  auto& prompts = conn->prompts();
  const auto limit = conn->timing.stopped_answer_limit;
  std::optional<asio::steady_timer> timer;
  while (const auto stopped_at = prompts.unanswered_stop(session_id)) {
    if (!conn->alive()) co_return true;  // nothing more comes from it
    if (core::clock().steady_now() >= *stopped_at + limit) co_return false;
    if (!timer) timer.emplace(co_await asio::this_coro::executor);
    timer->expires_after(kStoppedAnswerPoll);
    co_await timer->async_wait(use_tuple);
  }
  // Answered: an agent may have answered the stop at once while its stream runs on. What it sends
  // before the next prompt goes out is the stopped turn's; the prompt goes out once the agent has
  // sent nothing for the session for a quiet spell (within the same bound from the stop), so that
  // its stream's end, which may carry no id, comes before it. The spell is timed by the steady
  // clock of the machine, the bound by the process clock.
  while (const auto settling = prompts.settling(session_id)) {
    if (settling->quiet || !conn->alive()) break;
    const auto left = settling->stopped_at + limit - core::clock().steady_now();
    if (left <= std::chrono::steady_clock::duration::zero()) break;
    if (!timer) timer.emplace(co_await asio::this_coro::executor);
    timer->expires_after(
        std::min<std::chrono::steady_clock::duration>(conn->timing.stopped_stream_quiet, left));
    co_await timer->async_wait(use_tuple);
    if (const auto after = prompts.settling(session_id); after && after->heard == settling->heard)
      prompts.quiet(session_id, after->heard);
  }
  co_return true;
}

namespace {

// Tells the ledger the prompt is over however its call ends.
struct PromptOver {
  PromptLedger& prompts;
  const std::string& session_id;
  std::uint64_t id;
  ~PromptOver() { prompts.answered(session_id, id); }
};

}  // namespace

asio::awaitable<std::expected<void, SessionError>> prompt(ConnectionPtr conn,
                                                          std::string session_id,
                                                          std::string text) {
  const std::string method = "session/prompt";
  Json params{{"sessionId", session_id},
              {"prompt", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})}};
  auto fail = [](const std::string& t) { return std::unexpected(classify_error(t)); };
  // The user stopped the session's previous prompt: its answer, and whatever the agent still
  // sends for it before that, comes before this prompt goes out, so that none of it can be taken
  // for this turn's. Past the bound the stopped prompt is given up, once.
  auto waiting = await_stopped_answer(conn, session_id);
  if (const bool answered = co_await std::move(waiting); !answered)
    logging::warn(kLogTarget,
                  fmt::format("acp session/prompt: the stopped prompt of {} is unanswered {} ms "
                              "after the stop; it is given up",
                              session_id, conn->timing.stopped_answer_limit.count()));
  if (!conn->alive())
    co_return fail(fmt::format("agent stdout closed before {}; {}", method,
                               with_stderr_tail(*conn, "process dead")));
  std::optional<std::string> entry_session = params["sessionId"].get<std::string>();
  auto& rpc = conn->rpc();
  auto ticket = rpc.open(method, entry_session);
  auto id = ticket.id;
  Json request{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
  logging::info(kLogTarget, fmt::format("acp \u2192 {} id={}", method, id));
  // Noted before the line goes out, so that an older prompt answered meanwhile knows of it.
  conn->note_prompt_sent(session_id, id);
  const PromptOver over{conn->prompts(), session_id, id};
  auto written = co_await write_line(conn, request);
  if (!written) {
    rpc.forget(id);
    co_return fail(fmt::format("write {} failed: {}", method, written.error()));
  }
  auto sent = core::clock().steady_now();
  touch_activity(*conn, entry_session, sent);

  Json result;
  for (;;) {
    auto waited = co_await rpc.wait(ticket, conn->timing.prompt_tick);
    if (waited.state == ReplyWait::State::Closed) {
      auto t = fmt::format("rpc channel closed while waiting for {} (id={})", method, id);
      logging::error(kLogTarget, redact::redact_secrets(with_stderr_tail(*conn, t)));
      co_return fail(t);
    }
    if (waited.state == ReplyWait::State::Answered) {
      if (!waited.reply) {
        logging::warn(kLogTarget,
                      redact::redact_secrets(fmt::format("acp \u2190 {} id={} error: {}", method,
                                                         id, waited.reply.error())));
        co_return fail(waited.reply.error());
      }
      logging::info(kLogTarget, fmt::format("acp \u2190 {} id={} ok", method, id));
      result = std::move(*waited.reply);
      break;
    }
    if (!conn->alive()) {
      rpc.forget(id);
      auto t = fmt::format("agent stdout closed while waiting for {} (id={})", method, id);
      logging::error(kLogTarget, redact::redact_secrets(with_stderr_tail(*conn, t)));
      co_return fail(t);
    }
    auto now = core::clock().steady_now();
    auto last = last_activity(*conn, entry_session).value_or(sent);
    auto idle = now > last ? now - last : std::chrono::steady_clock::duration::zero();
    if (idle < kPromptIdleLimit) continue;
    rpc.forget(id);
    auto fresh = core::clock().steady_now();
    auto t = fmt::format("rpc timeout on {} (id={}) after {}s idle (wall {}s)", method, id,
                         whole_secs(fresh - last), whole_secs(fresh - sent));
    logging::error(kLogTarget, redact::redact_secrets(with_stderr_tail(*conn, t)));
    co_return fail(t);
  }
  auto stop = protocol::read_stop_reason(result).text;
  // A newer prompt of the session went out before this one was answered: the turn this one
  // served was stopped, and what ends a turn here would end the newer one, whose text is still
  // to come.
  if (conn->prompt_superseded(session_id, id)) {
    logging::info(kLogTarget,
                  fmt::format("acp {} id={} answered after a newer prompt ({}): ends no turn",
                              method, id, stop));
    co_return std::expected<void, SessionError>{};
  }
  conn->events.send(session_id, events::MessageChunk{"", std::nullopt, false, true});
  conn->events.send(session_id, events::PromptComplete{stop, true});
  co_return std::expected<void, SessionError>{};
}

}  // namespace vorrel::acp_client
