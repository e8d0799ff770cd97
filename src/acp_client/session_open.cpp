/*
 * Opens the agent session a connection will work in: a fork of an earlier one, a reloaded one or a
 * new one. The handshake runs first; then the working directory is checked, the MCP server list is
 * built within a time budget, and the requests are tried in order until one yields a session id.
 * Failures to fork or load are logged and lead on to `session/new`, whose failure is returned to
 * the caller. The resulting id is stored on the connection before the session event is sent.
 */
#include "acp_client/session_open.hpp"

#include "acp_client/prompt_ledger.hpp"

#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "acp_client/activity.hpp"
#include "acp_client/awaitable.hpp"
#include "acp_client/prompt_ledger.hpp"
#include "acp_client/remote.hpp"
#include "acp_client/text_util.hpp"
#include "core/logging.hpp"
#include "core/redact.hpp"

namespace vorrel::acp_client {

namespace asio = boost::asio;

namespace {

// A missing or non-string value gives `nullopt`, so an unknown model does not make the opening
// fail.
std::optional<std::string> current_model(const Json& reply) {
  const Json* v = at_pointer(reply, "/models/currentModelId");
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

// Builds the server list on a thread of its own and waits for it at most `budget`; a late
// result is discarded.
asio::awaitable<Json> build_mcp_servers(const ConnectionPtr& conn, const OpenHooks& hooks,
                                        const std::string& cwd) {
  if (!hooks.build_session_mcp_servers) {
    logging::info(kLogTarget, "acp session open injecting mcpServers count=0");
    co_return Json::array();
  }
  using Done = asio::experimental::concurrent_channel<void(boost::system::error_code, Json, bool)>;
  // The builder's thread shares ownership of the channel, and the channel has room for one
  // message. A result that comes after the budget ran out can therefore still be sent, with nobody
  // receiving.
  auto done = std::make_shared<Done>(conn->executor, 1);
  // The hook and `cwd` are copied into the thread, because the references this coroutine was given
  // may be gone while a slow builder still runs. The thread is detached, so running out of budget
  // does not stop it.
  std::thread([done, build = hooks.build_session_mcp_servers, cwd] {
    try {
      done->try_send(boost::system::error_code{}, build(cwd), true);
    } catch (const std::exception& e) {
      // The exception text travels in the place of the list, and the `false` flag tells the two
      // apart.
      done->try_send(boost::system::error_code{}, Json(e.what()), false);
    }
  }).detach();
  asio::steady_timer budget(conn->executor, hooks.mcp_budget);
  // The builder's thread sends while the timer completes on the runtime's threads.
  auto waiting = race(done->async_receive(asio::as_tuple(asio::use_awaitable)),
                      budget.async_wait(asio::as_tuple(asio::use_awaitable)));
  auto outcome = co_await std::move(waiting);
  if (outcome.index() == 1) {
    logging::warn(kLogTarget,
                  "acp session open mcpServers exceeded budget; empty inject (connect proceeds)",
                  {logging::field("budget_ms", hooks.mcp_budget.count())});
    co_return Json::array();
  }
  auto [ec, list, ok] = std::get<0>(outcome);
  // A failed build costs the session its MCP servers but not its opening. When `ec` is clear,
  // `list` holds the exception text, which `dump` prints in quotes.
  if (ec || !ok) {
    logging::warn(
        kLogTarget,
        fmt::format("acp session open mcpServers join error ({}); empty inject (connect proceeds)",
                    ec ? ec.message() : list.dump()));
    co_return Json::array();
  }
  logging::info(kLogTarget, fmt::format("acp session open injecting mcpServers count={}",
                                        list.is_array() ? list.size() : 0));
  co_return list;
}

// Shows the shape of an unexpected reply without its values: {"a":1,"b":2} gives Some(["a", "b"]),
// an empty object gives Some([]), and anything but an object gives None.
std::string keys_placeholder(const Json& reply) {
  if (!reply.is_object()) return "None";
  std::string out = "Some([";
  bool first = true;
  for (const auto& key : json_object_keys(reply)) {
    if (!first) out += ", ";
    first = false;
    out += fmt::format("\"{}\"", key);
  }
  return out + "])";
}

}  // namespace

// Accepts an id only if it differs from the source, since a fork that names its source has created
// nothing new. With the source "s1", a reply of " s2 " gives "s2", while " s1 " or a blank gives
// `nullopt`. A string `sessionId` takes precedence even when it is then rejected; `newSessionId`
// is not consulted after it.
std::optional<std::string> fork_session_id(const Json& reply, std::string_view source_id) {
  if (!reply.is_object()) return std::nullopt;
  std::optional<std::string> candidate;
  if (auto it = reply.find("sessionId"); it != reply.end() && it->is_string())
    candidate = it->get<std::string>();
  else if (auto nt = reply.find("newSessionId"); nt != reply.end() && nt->is_string())
    candidate = nt->get<std::string>();
  if (!candidate) return std::nullopt;
  auto trimmed = trim_ws(*candidate);
  if (trimmed.empty() || trimmed == trim_ws(source_id)) return std::nullopt;
  return std::string(trimmed);
}

std::vector<std::string> json_object_keys(const Json& object) {
  std::vector<std::string> keys;
  // The check has to come first, because `key()` throws on iterators of a non-object.
  if (!object.is_object()) return keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Each request may wait 45 seconds for its answer, and they run one after the other. A fork that
// times out throughout takes 3 x 45 = 135 seconds, a load followed by a new session 90, with the
// MCP budget on top for a local connection.
asio::awaitable<std::expected<OpenedSession, SessionError>> open_session(
    ConnectionPtr conn, std::optional<std::string> resume_id, std::string cwd, bool fork,
    OpenHooks hooks) {
  // The directory of a remote session lies on the other host, so the local file system cannot
  // judge it. A host that fails the alias check does not count as remote here and gets the local
  // check.
  bool remote = conn->ssh_host && valid_ssh_alias(*conn->ssh_host);
  if (!remote) {
    std::error_code ec;
    // With the `error_code` overload a path that cannot be examined counts as not a directory
    // instead of throwing.
    if (!std::filesystem::is_directory(std::string(trim_ws(cwd)), ec))
      co_return std::unexpected(SessionError{
          SessionErrorCode::AGENT_CRASHED, fmt::format("project cwd is not a directory: {}", cwd)});
  }
  Json servers = Json::array();
  if (conn->ssh_host) {
    logging::info(kLogTarget, "acp session open empty mcpServers (ssh remote)");
  } else if (conn->side_channel) {
    logging::info(kLogTarget, "acp session open empty mcpServers (side-channel)");
  } else {
    servers = co_await build_mcp_servers(conn, hooks, cwd);
  }

  std::optional<OpenedSession> opened;
  std::optional<std::string> model;
  // A blank resume id becomes empty, and then neither branch below runs: the session is a new one,
  // even if a fork was asked for.
  std::string id = resume_id ? std::string(trim_ws(*resume_id)) : std::string();
  if (!id.empty() && fork) {
    logging::info(kLogTarget,
                  fmt::format("acp session/fork begin sourceSessionId={} cwd={}", id, cwd));
    Json params{{"sessionId", id}, {"cwd", cwd}, {"mcpServers", servers}};
    auto asking = request_with_timeout(conn, "session/fork", std::move(params), 45);
    auto reply = co_await std::move(asking);
    if (reply) {
      // A successful reply without a usable id is treated like a failed request, so `opened` stays
      // empty and the second method is tried.
      if (auto fresh = fork_session_id(*reply, id)) {
        logging::info(kLogTarget, fmt::format("acp session/fork ok newSessionId={}", *fresh));
        opened = OpenedSession{*fresh, true};
        model = current_model(*reply);
      } else {
        logging::warn(kLogTarget, "acp session/fork response missing sessionId");
      }
    } else {
      logging::warn(kLogTarget, redact::redact_secrets(fmt::format(
                                    "acp session/fork fail ({}); trying _zentari/session/fork",
                                    reply.error())));
    }
    if (!opened) {
      // This method names its fields differently and is sent no server list; the fork stays in the
      // same directory.
      Json vendor{{"sourceSessionId", id}, {"sourceCwd", cwd}, {"newCwd", cwd}};
      auto asking_vendor =
          request_with_timeout(conn, "_zentari/session/fork", std::move(vendor), 45);
      auto second = co_await std::move(asking_vendor);
      if (second) {
        if (auto fresh = fork_session_id(*second, id)) {
          logging::info(kLogTarget,
                        fmt::format("acp _zentari/session/fork ok newSessionId={}", *fresh));
          opened = OpenedSession{*fresh, true};
          // The usual place for the model is tried first, and `newModelId` serves when it holds
          // none.
          model = current_model(*second);
          if (!model && second->is_object())
            if (auto it = second->find("newModelId"); it != second->end() && it->is_string())
              model = it->get<std::string>();
        } else {
          logging::warn(kLogTarget, "acp _zentari/session/fork response missing sessionId");
        }
      } else {
        logging::warn(kLogTarget, redact::redact_secrets(fmt::format(
                                      "acp _zentari/session/fork fail ({})", second.error())));
      }
      // The source session is deliberately not loaded instead, as that would continue the
      // conversation that was to be branched from.
      if (!opened)
        logging::warn(
            kLogTarget,
            fmt::format("acp session/fork failed for source={}; falling back to session/new "
                        "(will not reuse source id)",
                        id));
    }
  } else if (!id.empty()) {
    logging::info(kLogTarget, fmt::format("acp session/load begin sessionId={} cwd={}", id, cwd));
    Json params{{"sessionId", id}, {"cwd", cwd}, {"mcpServers", servers}};
    // What the agent replays before its answer is dropped as it is read, however the load ends.
    conn->prompts().loading(id);
    // The destructor calls `loaded` when this branch is left, on success, failure or an exception.
    // That is before a fallback to `session/new` sends its request. `id` is held by reference and
    // outlives the guard.
    struct Loaded {
      PromptLedger& prompts;
      const std::string& id;
      ~Loaded() { prompts.loaded(id); }
    } loaded{conn->prompts(), id};
    auto asking = request_with_timeout(conn, "session/load", std::move(params), 45);
    auto reply = co_await std::move(asking);
    if (reply) {
      // An answer without a `sessionId` string keeps the id that was asked for.
      std::string sid = id;
      if (reply->is_object())
        if (auto it = reply->find("sessionId"); it != reply->end() && it->is_string())
          sid = it->get<std::string>();
      logging::info(kLogTarget, fmt::format("acp session/load ok sessionId={}", sid));
      opened = OpenedSession{sid, true};
      model = current_model(*reply);
    } else {
      logging::warn(kLogTarget,
                    redact::redact_secrets(fmt::format(
                        "acp session/load fail ({}); falling back to session/new", reply.error())));
    }
  }
  // Reached without a session when no id was given or when the attempts above failed. The flag set
  // below is false for a new session and true for one forked or loaded.
  if (!opened) {
    Json params{{"cwd", cwd}, {"mcpServers", servers}};
    auto asking = request_with_timeout(conn, "session/new", std::move(params), 45);
    auto reply = co_await std::move(asking);
    if (!reply)
      co_return std::unexpected(session_error_from_rpc(*conn, "session/new", reply.error()));
    // For a non-object `it` is merely a placeholder; the test below checks the type first, so it
    // is not dereferenced.
    auto it = reply->is_object() ? reply->find("sessionId") : reply->end();
    if (!reply->is_object() || it == reply->end() || !it->is_string())
      co_return std::unexpected(SessionError{
          SessionErrorCode::AGENT_CRASHED,
          fmt::format("session/new missing sessionId; keys={}", keys_placeholder(*reply))});
    opened = OpenedSession{it->get<std::string>(), false};
    model = current_model(*reply);
  }
  // Stored before the event goes out, so that a receiver reacting to the event finds the id
  // already on the connection.
  conn->set_session_id(opened->session_id);
  conn->events.send(std::nullopt, session_info_event(opened->session_id, model));
  co_return *opened;
}

namespace {

// An agent on an SSH host that never answered: when ssh itself refused (the host key, the login,
// the host out of reach), that is the failure, in words that name the host. ssh's last words may
// still be on their way when the agent's output ends: they are waited for a little.
asio::awaitable<std::optional<SessionError>> ssh_refusal(ConnectionPtr conn) {
  if (!conn->ssh_host) co_return std::nullopt;
  constexpr auto kStep = std::chrono::milliseconds(20);
  asio::steady_timer timer(conn->executor);
  // At most 100 steps of 20 ms, so 2 seconds; the loop ends sooner once the error output is
  // closed.
  for (int waited = 0; !conn->stderr_tail().closed() && waited < 100; ++waited) {
    timer.expires_after(kStep);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return ssh_start_failure(*conn->ssh_host, conn->stderr_tail().text());
}

}  // namespace

asio::awaitable<std::expected<OpenedSession, SessionError>> handshake_and_open(
    ConnectionPtr conn, std::optional<std::string> resume_id, bool fork, AccountHooks account,
    OpenHooks hooks) {
  auto init = co_await initialize_agent(conn, std::move(account));
  if (!init) {
    // A refusal by ssh replaces the handshake error, which would merely show that the agent did
    // not answer. Without one, the handshake error is returned as it is.
    if (auto refused = co_await ssh_refusal(conn)) co_return std::unexpected(std::move(*refused));
    co_return std::unexpected(init.error());
  }
  auto cwd = conn->cwd;
  auto opening = open_session(conn, std::move(resume_id), std::move(cwd), fork, std::move(hooks));
  co_return co_await std::move(opening);
}

}  // namespace vorrel::acp_client
