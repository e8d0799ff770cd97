#include "acp_client/prompt.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "acp_client/dispatch.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/redact.hpp"

namespace vorrel::acp_client {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

long long whole_secs(std::chrono::steady_clock::duration d) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : s;
}

}  // namespace

asio::awaitable<std::expected<void, SessionError>> prompt(ConnectionPtr conn, std::string session_id, std::string text) {
  const std::string method = "session/prompt";
  Json params{{"sessionId", session_id}, {"prompt", Json::array({Json{{"type", "text"}, {"text", std::move(text)}}})}};
  auto fail = [](const std::string& t) { return std::unexpected(classify_error(t)); };
  if (!conn->alive.load())
    co_return fail(fmt::format("agent stdout closed before {}; {}", method, with_stderr_tail(*conn, "process dead")));
  auto id = conn->next_id.fetch_add(1);
  auto channel = std::make_shared<ReplyChannel>(conn->executor, 1);
  std::optional<std::string> entry_session = params["sessionId"].get<std::string>();
  {
    std::lock_guard lock(conn->pending_mutex);
    conn->pending.insert_or_assign(id, PendingRequest{method, entry_session, ReplySlot(channel)});
  }
  Json request{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
  logging::info(kLogTarget, fmt::format("acp \u2192 {} id={}", method, id));
  auto written = co_await write_line(conn, request);
  auto remove_entry = [&] {
    std::lock_guard lock(conn->pending_mutex);
    conn->pending.erase(id);
  };
  if (!written) {
    remove_entry();
    co_return fail(fmt::format("write {} failed: {}", method, written.error()));
  }
  auto sent = core::clock().steady_now();
  touch_activity(*conn, entry_session, sent);

  asio::steady_timer tick(conn->executor);
  Json result;
  for (;;) {
    tick.expires_after(conn->timing.prompt_tick);
    auto outcome = co_await (channel->async_receive(asio::as_tuple(asio::use_awaitable)) ||
                             tick.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (outcome.index() == 0) {
      auto [ec, reply] = std::move(std::get<0>(outcome));
      if (ec) {
        auto t = fmt::format("rpc channel closed while waiting for {} (id={})", method, id);
        logging::error(kLogTarget, redact::redact_secrets(with_stderr_tail(*conn, t)));
        co_return fail(t);
      }
      if (!reply) {
        logging::warn(kLogTarget, redact::redact_secrets(fmt::format("acp \u2190 {} id={} error: {}", method, id, reply.error())));
        co_return fail(reply.error());
      }
      logging::info(kLogTarget, fmt::format("acp \u2190 {} id={} ok", method, id));
      result = std::move(*reply);
      break;
    }
    if (!conn->alive.load()) {
      remove_entry();
      auto t = fmt::format("agent stdout closed while waiting for {} (id={})", method, id);
      logging::error(kLogTarget, redact::redact_secrets(with_stderr_tail(*conn, t)));
      co_return fail(t);
    }
    auto now = core::clock().steady_now();
    auto last = last_activity(*conn, entry_session).value_or(sent);
    auto idle = now > last ? now - last : std::chrono::steady_clock::duration::zero();
    if (idle < kPromptIdleLimit) continue;
    remove_entry();
    auto fresh = core::clock().steady_now();
    auto t = fmt::format("rpc timeout on {} (id={}) after {}s idle (wall {}s)", method, id, whole_secs(fresh - last),
                         whole_secs(fresh - sent));
    logging::error(kLogTarget, redact::redact_secrets(with_stderr_tail(*conn, t)));
    co_return fail(t);
  }
  auto stop = result.is_object() ? stop_reason_of(result) : std::string("end_turn");
  conn->events.send(session_id, events::MessageChunk{"", std::nullopt, false, true});
  conn->events.send(session_id, events::PromptComplete{stop, true});
  co_return std::expected<void, SessionError>{};
}

}  // namespace vorrel::acp_client
