#include "models/side_jobs.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "acp_client/awaitable.hpp"
#include "acp_client/connection.hpp"
#include "acp_client/prompt.hpp"
#include "acp_client/replies.hpp"
#include "acp_client/rpc.hpp"
#include "acp_client/session_open.hpp"
#include "acp_client/spawn.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "models/headless.hpp"
#include "models/media_hook.hpp"
#include "models/models_aux.hpp"
#include "models/official_home.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"

namespace vorrel::official_aux {
namespace {

namespace asio = boost::asio;
using core::text::trim_unicode;
using PlainJson = nlohmann::json;

constexpr std::string_view kUnavailable =
    "official aux unavailable: run `vorrel login` or set official API key in Settings → Account";

std::expected<std::string, std::string> resolve_cli_path() {
  const auto settings = store::load_settings();
  const auto cli = cli_probe::resolve_cli(settings.manual_cli_path);
  if (!cli.path || trim_unicode(*cli.path).empty()) return std::unexpected("vorrel CLI not found");
  return *cli.path;
}

std::string seconds_text(std::chrono::milliseconds d) {
  return fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

// The text every part of a job appends to and reads from.
struct SharedText {
  std::mutex mutex;
  std::string text;
  void append(std::string_view chunk) {
    std::lock_guard lock(mutex);
    text += chunk;
  }
  std::string copy() {
    std::lock_guard lock(mutex);
    return text;
  }
};

std::string tool_name_of(const PlainJson& raw) {
  for (const char* ptr : {"/_meta/toolName", "/toolName", "/tool_name", "/rawInput/tool_name"}) {
    const auto p = PlainJson::json_pointer(ptr);
    if (raw.contains(p) && raw[p].is_string()) return raw[p].get<std::string>();
  }
  return {};
}

void report(const models_aux::VisionProgressCallback& progress, std::string detail,
            std::optional<std::string> path, std::string status) {
  if (progress) progress({std::move(detail), std::move(path), std::move(status)});
}

// Holds the connection weakly: the event stream ends once the job and the agent's readers have
// let go of the connection.
asio::awaitable<void> collect_side_job_events(std::weak_ptr<acp_client::AcpConnection> weak,
                                              acp_client::EventReceiver events,
                                              std::shared_ptr<SharedText> buffer,
                                              models_aux::VisionProgressCallback progress,
                                              std::shared_ptr<std::atomic<bool>> done) {
  namespace ev = acp_client::events;
  for (;;) {
    auto next = co_await events.receive();
    if (!next) break;
    if (const auto* chunk = next->as<ev::MessageChunk>()) {
      if (chunk->thought || chunk->text.empty()) continue;
      buffer->append(chunk->text);
      report(progress, progress_preview(buffer->copy()), std::nullopt, "in_progress");
    } else if (const auto* call = next->as<ev::ToolCall>()) {
      const auto label = tool_call_label(call->title, tool_name_of(call->raw));
      auto preview = progress_preview(buffer->copy());
      report(progress, preview.empty() ? label : preview,
             label.empty() ? std::nullopt : std::optional<std::string>(label),
             call->status.empty() ? "in_progress" : call->status);
    } else if (const auto* ask = next->as<ev::PermissionRequest>()) {
      if (auto conn = weak.lock()) {
        auto reply =
            acp_client::reply_permission(conn, ask->rpc_id, side_job_permission_option(*ask));
        (void)co_await std::move(reply);
      }
    } else if (next->as<ev::PromptComplete>() || next->as<ev::ProcessExited>()) {
      break;
    }
  }
  done->store(true);
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(acp_client::use_tuple);
}

// Waits for the collector to end, at most `limit`.
asio::awaitable<void> wait_done(const std::shared_ptr<std::atomic<bool>>& done,
                                std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done->load() && std::chrono::steady_clock::now() < end) {
    auto nap = sleep_for(std::chrono::milliseconds(20));
    co_await std::move(nap);
  }
}

// Kills the agent and lets go of the connection, then gives the collector the time to read
// what is left.
asio::awaitable<void> end_job(acp_client::ConnectionPtr& conn,
                              std::shared_ptr<std::atomic<bool>> done,
                              std::chrono::milliseconds wait_limit) {
  auto kill = acp_client::kill_agent(conn);
  co_await std::move(kill);
  conn.reset();
  auto waited = wait_done(done, wait_limit);
  co_await std::move(waited);
}

}  // namespace

std::uint32_t clamp_side_job_turns(std::uint32_t turns) {
  return std::clamp<std::uint32_t>(turns, 1, 32);
}

std::string progress_preview(std::string_view buffer) {
  return core::text::truncate_with_ellipsis(trim_unicode(buffer), kPreviewChars);
}

std::string tool_call_label(std::string_view title, std::string_view tool_name) {
  if (!title.empty()) return std::string(title);
  std::string out(tool_name);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

std::string side_job_permission_option(const acp_client::events::PermissionRequest& request) {
  static constexpr std::string_view kAllowedKinds[] = {"read", "search", "fetch", "think"};
  static constexpr std::string_view kAllowedTools[] = {"web_search",
                                                       "web_fetch",
                                                       "image_gen",
                                                       "image_edit",
                                                       "image_to_video",
                                                       "reference_to_video",
                                                       "vision_describe",
                                                       "read_file",
                                                       "read",
                                                       "view_image",
                                                       "agora_keyword_search",
                                                       "agora_semantic_search",
                                                       "agora_user_search",
                                                       "agora_thread_fetch"};
  const PlainJson* kind = nullptr;
  if (request.params.is_object()) {
    const auto p = PlainJson::json_pointer("/toolCall/kind");
    if (request.params.contains(p)) kind = &request.params[p];
  }
  const std::string name = core::text::ascii_lower(trim_unicode(request.tool_name));
  bool allow = std::find(std::begin(kAllowedTools), std::end(kAllowedTools), name) !=
               std::end(kAllowedTools);
  if (!allow && kind && kind->is_string())
    allow = std::find(std::begin(kAllowedKinds), std::end(kAllowedKinds),
                      kind->get<std::string>()) != std::end(kAllowedKinds);
  const std::string_view wanted = allow ? "allow_once" : "reject_once";
  if (request.options.is_array())
    for (const auto& o : request.options)
      if (o.is_object() && o.value("kind", "") == wanted && o.contains("optionId") &&
          o["optionId"].is_string())
        return o["optionId"].get<std::string>();
  return allow ? "allow-once" : "reject-once";
}

Text run_headless(std::string_view prompt, std::uint32_t turns,
                  std::chrono::milliseconds time_limit) {
  const std::string text(trim_unicode(prompt));
  if (text.empty()) return std::unexpected("prompt is empty");
  if (!official_credentials_exist()) return std::unexpected(std::string(kUnavailable));
  auto home = prepare_home();
  if (!home) return std::unexpected(home.error());
  auto cli = resolve_cli_path();
  if (!cli) return std::unexpected(cli.error());
  const std::string model(OFFICIAL_AUX_MODEL_ID);
  const models_aux::OneShotRun job{
      .cli = *cli,
      .prompt = text,
      .model = model,
      .turns = clamp_side_job_turns(turns),
      .home = *home,
      .env = {{"VORREL_WEB_SEARCH_MODEL", model}, {"VORREL_IMAGE_DESCRIPTION_MODEL", model}},
      .time_limit = time_limit};
  logging::info(kLogTarget, fmt::format("headless start model={} home={} prompt_chars={}", model,
                                        home->string(), text.size()));
  auto run = models_aux::run_one_shot(job);
  if (!run) return std::unexpected(fmt::format("official aux spawn: {}", run.error()));
  if (run->timed_out)
    return std::unexpected(
        fmt::format("official aux timed out after {}", seconds_text(time_limit)));
  const std::string out = core::text::lossy_utf8(run->out);
  if (!trim_unicode(out).empty()) return out;
  const std::string err = core::text::truncate_chars(core::text::lossy_utf8(run->err), 500);
  return std::unexpected(
      fmt::format("{}: {}", run->success() ? "official aux empty" : "official aux failed", err));
}

asio::awaitable<Text> run_acp_side_job(std::chrono::milliseconds time_limit, std::string prompt,
                                       models_aux::VisionProgressCallback progress,
                                       std::uint32_t turns) {
  auto home = prepare_home();
  if (!home) co_return std::unexpected(home.error());
  auto cli = resolve_cli_path();
  if (!cli) co_return std::unexpected(cli.error());
  // The job works in an empty folder: it never sees the user's project.
  auto scratch = std::make_shared<models_aux::ScratchDir>();
  if (scratch->path.empty()) co_return std::unexpected(scratch->error);
  const std::string cwd = scratch->path.string();

  acp_client::SpawnOptions options;
  options.model = std::string(OFFICIAL_AUX_MODEL_ID);
  options.effort = "low";
  options.mode = "agent";
  options.sandbox = "off";
  options.rules = std::string(SIDE_JOB_RULES);
  options.max_turns = clamp_side_job_turns(turns);
  options.agent_home = *home;
  options.no_ask_user = true;
  options.side_channel = true;
  acp_client::SpawnSettings settings;
  settings.session_data_mode = "independent";

  logging::info(kLogTarget, fmt::format("ACP start model={} home={} prompt_chars={} timeout={}",
                                        OFFICIAL_AUX_MODEL_ID, home->string(), prompt.size(),
                                        seconds_text(time_limit)));
  auto executor = co_await asio::this_coro::executor;
  // No hooks: the side job's agent keeps its own media tools and its own home.
  auto spawning = acp_client::spawn_agent(executor, *cli, cwd, std::move(options),
                                          std::move(settings), acp_client::SpawnHooks{});
  auto spawned = co_await std::move(spawning);
  if (!spawned)
    co_return std::unexpected(fmt::format("official ACP spawn: {}", spawned.error().message));
  auto conn = std::move(spawned->connection);

  auto buffer = std::make_shared<SharedText>();
  auto done = std::make_shared<std::atomic<bool>>(false);
  asio::co_spawn(executor,
                 collect_side_job_events(conn, std::move(spawned->events), buffer, progress, done),
                 asio::detached);

  {
    auto opening = acp_client::race(acp_client::handshake_and_open(conn, std::nullopt, false),
                                    sleep_for(kOpenLimit));
    auto opened = co_await std::move(opening);
    if (opened.index() == 1) {
      auto ending = end_job(conn, done, std::chrono::seconds(5));
      co_await std::move(ending);
      co_return std::unexpected("official ACP open timeout");
    }
    auto& result = std::get<0>(opened);
    if (!result) {
      auto ending = end_job(conn, done, std::chrono::seconds(5));
      co_await std::move(ending);
      co_return std::unexpected(fmt::format("official ACP open: {}", result.error().message));
    }
  }
  report(progress, "connected…", std::nullopt, "in_progress");

  auto session = conn->current_session_id();
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  auto timer = std::make_shared<asio::steady_timer>(executor, time_limit);
  asio::co_spawn(
      executor,
      [timer, weak = std::weak_ptr(conn), timed_out]() -> asio::awaitable<void> {
        auto [ec] = co_await timer->async_wait(acp_client::use_tuple);
        if (ec) co_return;
        auto conn = weak.lock();
        if (!conn) co_return;
        timed_out->store(true);
        acp_client::abort_pending_prompts(*conn, "official aux timeout");
        auto cancel = acp_client::cancel_turn(conn);
        (void)co_await std::move(cancel);
      },
      asio::detached);
  std::expected<void, std::string> outcome = std::unexpected(std::string("no session"));
  if (session) {
    auto prompting = acp_client::prompt(conn, *session, std::move(prompt));
    auto r = co_await std::move(prompting);
    if (!r)
      outcome = std::unexpected(r.error().message);
    else
      outcome = {};
  }
  timer->cancel();
  const bool expired = timed_out->load();
  auto ending = end_job(conn, done, std::chrono::seconds(5));
  co_await std::move(ending);
  const std::string text = buffer->copy();
  const auto trimmed = trim_unicode(text);

  if (expired) {
    if (trimmed.size() > kPartialTextBytes) co_return text;
    co_return std::unexpected("official ACP timeout");
  }
  if (!outcome) {
    if (trimmed.size() > kPartialTextBytes) {
      logging::warn(kLogTarget, fmt::format("official ACP prompt error but partial text ok: {}",
                                            outcome.error()));
      co_return text;
    }
    co_return std::unexpected(fmt::format("official ACP prompt: {}", outcome.error()));
  }
  if (trimmed.empty()) co_return std::unexpected("official ACP empty response");
  logging::info(kLogTarget, fmt::format("ACP ok chars={}", text.size()));
  co_return text;
}

Text run_acp_side_job_blocking(std::chrono::milliseconds time_limit, const std::string& prompt,
                               const models_aux::VisionProgressCallback& progress,
                               std::uint32_t turns) {
  asio::io_context context;
  std::optional<Text> result;
  asio::co_spawn(context, run_acp_side_job(time_limit, prompt, progress, turns),
                 [&result](std::exception_ptr e, Text value) {
                   if (e)
                     result = std::unexpected("official ACP side job failed");
                   else
                     result = std::move(value);
                 });
  // Runs until the job and everything it started (the agent's readers) have ended; a loop that
  // never runs dry is stopped well after the job's own limits.
  const auto cap =
      std::chrono::steady_clock::now() + time_limit + kOpenLimit + std::chrono::seconds(60);
  std::optional<std::chrono::steady_clock::time_point> answered;
  while (!context.stopped() && std::chrono::steady_clock::now() < cap) {
    context.run_for(std::chrono::milliseconds(200));
    if (result && !answered) answered = std::chrono::steady_clock::now();
    // The agent is dead by now; what still waits on it gets a little time, not forever.
    if (answered && std::chrono::steady_clock::now() - *answered > std::chrono::seconds(10)) break;
  }
  if (!context.stopped()) context.stop();
  if (!result) return std::unexpected("official ACP timeout");
  return std::move(*result);
}

Text official_vision(const std::string& prompt,
                     const models_aux::VisionProgressCallback& progress) {
  constexpr auto kLimit = std::chrono::seconds(150);
  auto job = run_acp_side_job_blocking(kLimit, prompt, progress, 4);
  if (job) return job;
  logging::warn(kLogTarget, fmt::format("ACP side-channel failed ({}); falling back to vorrel -p",
                                        job.error()));
  report(progress, "switching transport…", std::nullopt, "in_progress");
  return run_headless(prompt, 4, kLimit);
}

}  // namespace vorrel::official_aux
