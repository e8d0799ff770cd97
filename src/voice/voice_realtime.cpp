// The live session: one WebSocket conversation with the realtime speech endpoint, run on a
// thread of its own with a single-threaded executor so that its reader, its writer and its
// audio pump never race. Every write goes through one outbox, so a tool answer and the
// microphone audio never overlap on the wire.
#include <atomic>
#include <deque>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/app.hpp"
#include "core/logging.hpp"
#include "core/net/ws_client.hpp"
#include "core/thread.hpp"
#include "voice/voice_session.hpp"
#include "voice/voice_stt.hpp"

namespace vorrel::voice_host {

namespace {

namespace asio = boost::asio;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

std::atomic<int> running_sessions{0};

Task<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

struct Outbox {
  std::deque<std::string> queue;
  bool closing = false;  // the pump has ended: drain, then send the close message
  bool failed = false;
  bool done = false;
};

struct Run {
  LiveSession s;
  std::unique_ptr<core::net::WsClient> ws;
  Outbox out;
  bool tasks_started = false;
  bool pump_done = false;
  bool reader_done = false;
  std::set<std::string> answered_calls;

  // Told to stop, or the application it reports to has ended.
  bool stopped() const { return s.stop_flag->load() || !s.app->alive(); }
  // Changes the host's state only while this run is still its session.
  template <class F>
  void change(F&& f) {
    {
      std::lock_guard lock(s.host->mutex);
      if (s.host->stop_flag != s.stop_flag) return;
      f(s.host->state);
    }
    s.app->with([&](App& app) { emit_state(*s.host, app); });
  }
  template <class P>
  void emit(const core::events::Kind<P>& kind, const std::type_identity_t<P>& payload) {
    s.app->with([&](App& app) { app.emitter().emit(kind, payload); });
  }
};

// A tool's answer, handed from the application's runtime to the session's thread. A tool the
// runtime drops unfinished (the application ends) still answers, so the session is not left
// waiting.
class ToolAnswer {
 public:
  using Channel = asio::experimental::concurrent_channel<void(boost::system::error_code,
                                                              std::exception_ptr, ToolResult)>;
  explicit ToolAnswer(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
  ToolAnswer(const ToolAnswer&) = delete;
  ToolAnswer& operator=(const ToolAnswer&) = delete;
  ~ToolAnswer() {
    if (!sent_) send(nullptr, std::unexpected(std::string("voice tool: the application ended")));
  }
  void send(std::exception_ptr error, ToolResult result) {
    sent_ = true;
    (void)channel_->try_send(boost::system::error_code{}, error, std::move(result));
  }

 private:
  std::shared_ptr<Channel> channel_;
  bool sent_ = false;
};

Task<void> writer(Run& run) {
  while (true) {
    if (!run.out.queue.empty() && !run.out.failed) {
      auto text = std::move(run.out.queue.front());
      run.out.queue.pop_front();
      auto sent = co_await run.ws->write_text(std::move(text));
      if (!sent) run.out.failed = true;
      continue;
    }
    if (run.out.closing || run.out.failed) break;
    co_await pause(std::chrono::milliseconds(5));
  }
  // A peer that never answers the close message does not hold the session: the link is cut.
  asio::co_spawn(
      co_await asio::this_coro::executor,
      [&run]() -> Task<void> {
        co_await pause(std::chrono::milliseconds(250));
        if (!run.out.done) run.ws->abort();
      },
      asio::detached);
  co_await run.ws->close();
  run.out.done = true;
}

Task<void> pump_audio(Run& run) {
  while (!run.stopped() && !run.out.failed) {
    if (auto chunk = run.s.audio->try_receive()) {
      OJson append;
      append["type"] = "input_audio_buffer.append";
      append["audio"] = voice_stt::encode_base64(*chunk);
      run.out.queue.push_back(append.dump());
      // One chunk at a time on the wire: wait for this one to be written.
      while (!run.out.queue.empty() && !run.out.failed)
        co_await pause(std::chrono::milliseconds(2));
      continue;
    }
    if (run.s.audio->closed_and_empty()) break;
    co_await pause(std::chrono::milliseconds(10));
  }
  run.out.closing = true;
  run.pump_done = true;
}

// Ends a read that waits on a silent endpoint once the session is told to stop.
Task<void> watch_stop(Run& run) {
  while (!run.reader_done) {
    if (run.stopped() && run.out.done) {
      co_await pause(std::chrono::milliseconds(200));
      if (!run.reader_done) run.ws->abort();
      break;
    }
    co_await pause(std::chrono::milliseconds(20));
  }
}

std::optional<std::string> string_at(const Json& event, const char* pointer) {
  Json::json_pointer p(pointer);
  if (!event.contains(p) || !event.at(p).is_string()) return std::nullopt;
  return event.at(p).get<std::string>();
}

void set_phase(Run& run, bool listening, bool speaking, bool thinking) {
  run.change([&](VoiceState& st) {
    st.listening = listening;
    st.speaking = speaking;
    st.thinking = thinking;
  });
}

Task<void> handle_tool_call(Run& run, const Json& event) {
  Json::json_pointer name_ptr("/name");
  std::string name;
  const Json* name_value = event.contains(name_ptr) ? &event.at(name_ptr)
                           : event.contains(Json::json_pointer("/item/name"))
                               ? &event.at(Json::json_pointer("/item/name"))
                               : nullptr;
  if (name_value && name_value->is_string()) name = name_value->get<std::string>();
  if (!tool_kind(name)) co_return;
  const Json* args_value = event.contains("arguments") ? &event.at("arguments")
                           : event.contains(Json::json_pointer("/item/arguments"))
                               ? &event.at(Json::json_pointer("/item/arguments"))
                               : nullptr;
  std::string args = args_value && args_value->is_string() ? args_value->get<std::string>() : "{}";
  auto call_id = string_at(event, "/call_id");
  if (!call_id) call_id = string_at(event, "/item/call_id");
  // One call arrives in up to three events (arguments done, item done, item completed): it
  // runs once.
  if (call_id && !run.answered_calls.insert(*call_id).second) co_return;
  // The tool runs on the application's runtime, started while the application lends itself;
  // this thread then waits on its own channel, holding nothing of the application.
  auto channel = std::make_shared<ToolAnswer::Channel>(co_await asio::this_coro::executor, 1);
  const bool started = run.s.app->with([&](App& app) {
    asio::co_spawn(app.runtime().executor(),
                   run_tool(app, *run.s.host, run.s.services, snapshot(*run.s.host), name, args),
                   [answer = std::make_shared<ToolAnswer>(channel)](std::exception_ptr error,
                                                                    ToolResult result) {
                     answer->send(error, std::move(result));
                   });
  });
  if (!started) co_return;
  auto [ec, error, outcome] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
  if (error) std::rethrow_exception(error);
  if (ec) co_return;
  if (!call_id || run.out.closing || run.out.failed) co_return;
  const OJson output =
      outcome ? *outcome : soft_fail_result(classify_error(outcome.error()), outcome.error());
  OJson item;
  item["type"] = "function_call_output";
  item["call_id"] = *call_id;
  item["output"] = output.dump();
  OJson create;
  create["type"] = "conversation.item.create";
  create["item"] = std::move(item);
  run.out.queue.push_back(create.dump());
  run.out.queue.push_back(OJson{{"type", "response.create"}}.dump());
}

Task<void> handle_event(Run& run, const Json& event) {
  const std::string type = event["type"].get<std::string>();
  if (type == "error") {
    std::string message = "voice error";
    if (event.contains(Json::json_pointer("/error/message"))) {
      if (auto m = string_at(event, "/error/message")) message = *m;
    } else if (auto m = string_at(event, "/message")) {
      message = *m;
    }
    run.emit(core::events::kVoiceError, {message, classify_error(message)});
  } else if (type == "response.created" || type == "response.output_item.added") {
    set_phase(run, false, false, true);
  } else if (type == "response.done" || type == "response.audio.done" ||
             type == "response.output_audio.done" || type == "input_audio_buffer.speech_started" ||
             type == "input_audio_buffer.speech_stopped") {
    set_phase(run, true, false, false);
  } else if (type == "response.text.delta" || type == "response.output_text.delta") {
    if (auto delta = string_at(event, "/delta"))
      run.emit(core::events::kVoiceTranscript, {"assistant", *delta, false});
  } else if (type == "response.audio.delta" || type == "response.output_audio.delta") {
    if (auto delta = string_at(event, "/delta")) run.emit(core::events::kVoiceAudio, {*delta});
    set_phase(run, false, true, false);
  } else if (type == "conversation.item.input_audio_transcription.completed" ||
             type == "response.output_text.done") {
    const Json* value = event.contains("transcript") ? &event.at("transcript")
                        : event.contains("text")     ? &event.at("text")
                                                     : nullptr;
    if (value && value->is_string() && !value->get<std::string>().empty()) {
      const bool user = type.find("input_audio") != std::string::npos;
      run.emit(core::events::kVoiceTranscript,
               {user ? "user" : "assistant", value->get<std::string>(), true});
    }
  } else if (type == "response.function_call_arguments.done" ||
             type == "response.output_item.done" || type == "conversation.item.completed") {
    co_await handle_tool_call(run, event);
  }
}

std::optional<std::string> header_value_fault(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c == 127) return "invalid HTTP header value";
  return std::nullopt;
}

// Steps of the live session up to its end; an error text when one of them fails.
Task<std::optional<std::string>> realtime_loop(Run& run) {
  const auto bearer = "Bearer " + run.s.credential;
  if (auto fault = header_value_fault(bearer)) co_return "auth header: " + *fault;
  core::net::WsConnectOptions options;
  options.headers.push_back({"Authorization", bearer});
  options.extra_ca_file = voice_stt::voice_ca_file();
  options.handshake_timeout = run.s.host->limits.handshake;
  auto executor = co_await asio::this_coro::executor;
  auto connected = co_await core::net::WsClient::connect(executor, run.s.url, options);
  if (!connected) co_return "voice websocket connect failed: " + connected.error();
  run.ws = std::move(*connected);
  logging::info(kLogTarget, "realtime connected");
  auto update =
      co_await run.ws->write_text(session_update_event(run.s.voice, run.s.instructions).dump());
  if (!update) co_return "session.update send: " + update.error();
  run.emit(core::events::kVoiceTranscript, {"system", "Live voice connected.", true});
  run.tasks_started = true;
  asio::co_spawn(executor, writer(run), asio::detached);
  asio::co_spawn(executor, pump_audio(run), asio::detached);
  asio::co_spawn(executor, watch_stop(run), asio::detached);

  std::optional<std::string> failure;
  while (!run.stopped()) {
    auto message = co_await run.ws->read();
    if (run.stopped()) break;
    if (!message) {
      failure = "ws read: " + message.error();
      break;
    }
    if (!*message) break;  // the endpoint closed the connection
    if ((*message)->binary) {
      run.emit(core::events::kVoiceAudio, {voice_stt::encode_base64((*message)->data)});
      continue;
    }
    Json event = Json::parse((*message)->data, nullptr, false);
    if (!event.is_object() || event.empty() || !event.contains("type") ||
        !event["type"].is_string())
      continue;
    co_await handle_event(run, event);
  }
  run.reader_done = true;
  co_return failure;
}

// Ends the session: the flag set, the pump and writer finished, then idle (only while this run
// is the host's session). A failure also clears the phase flags, so the interface does not show
// a call that no longer runs.
Task<void> finish(Run& run, bool failed) {
  run.s.stop_flag->store(true);
  run.reader_done = true;
  if (run.ws) {
    while (!run.pump_done || !run.out.done) co_await pause(std::chrono::milliseconds(5));
  }
  run.change([&](VoiceState& st) {
    st.active = false;
    st.mode = "idle";
    if (failed) st.listening = st.speaking = st.thinking = false;
  });
}

Task<void> run_realtime(std::shared_ptr<Run> run) {
  auto failure = co_await realtime_loop(*run);
  if (run->ws && !run->tasks_started) {
    // session.update failed before the pump started: only the writer's close remains to send.
    run->out.closing = true;
    run->pump_done = true;
    asio::co_spawn(co_await asio::this_coro::executor, writer(*run), asio::detached);
  }
  co_await finish(*run, failure.has_value());
  if (failure) {
    logging::warn(kLogTarget, "realtime loop ended: " + *failure);
    run->emit(core::events::kVoiceError, {*failure});
  }
}

}  // namespace

bool wait_for_live_sessions_to_end(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (running_sessions.load() > 0) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void spawn_realtime(LiveSession session) {
  auto run = std::make_shared<Run>();
  run->s = std::move(session);
  ++running_sessions;
  auto started = core::NamedThread::start("voice-realtime", 1 << 20, [run] {
    {
      asio::io_context io(1);
      asio::co_spawn(io, run_realtime(run), asio::detached);
      io.run();
      run->ws.reset();  // its socket belongs to `io`
    }
    --running_sessions;
  });
  if (started) {
    started->detach();
    return;
  }
  --running_sessions;
  run->s.stop_flag->store(true);
  run->emit(core::events::kVoiceError, {"voice session: " + started.error()});
}

}  // namespace vorrel::voice_host
