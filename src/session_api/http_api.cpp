#include "session_api/http_api.hpp"

#include <unistd.h>
#include <charconv>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <map>
#include <mutex>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "platform/shell.hpp"
#include "session_api/deadlines.hpp"
#include "session_api/endpoint.hpp"
#include "session_api/idempotency.hpp"
#include "session_api/listing.hpp"
#include "session_api/private_file.hpp"
#include "session_api/send_step.hpp"

namespace vorrel::session_api {

namespace {

using core::net::HttpRequest;
using core::net::HttpResponse;

constexpr std::size_t kMaxTurnBody = 2 * 1024 * 1024;
// Every other route reads no body: a small one is read and ignored.
constexpr std::size_t kMaxOtherBody = 16 * 1024;

HttpResponse json_reply(int status, std::string body) {
  return {status, {{"Content-Type", "application/json"}}, std::move(body)};
}

HttpResponse text_reply(int status, std::string body) {
  return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)};
}

HttpResponse too_large_reply() {
  return text_reply(413, "Failed to buffer the request body: length limit exceeded");
}

bool visible_ascii(std::string_view v) {
  for (unsigned char c : v)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

std::string_view first_header(const std::vector<std::pair<std::string, std::string>>& headers,
                              std::string_view name, bool& present) {
  for (const auto& [n, v] : headers) {
    if (core::text::iequals_ascii(n, name)) {
      present = true;
      return v;
    }
  }
  present = false;
  return {};
}

bool is_json_media_type(std::string_view value) {
  auto semi = value.find(';');
  auto type = core::text::ascii_lower(core::text::trim(value.substr(0, semi)));
  if (type == "application/json") return true;
  return type.starts_with("application/") && type.ends_with("+json") &&
         type.size() > std::string_view("application/+json").size();
}

HttpResponse method_not_allowed(std::string allow) {
  return {405, {{"Allow", std::move(allow)}}, ""};
}

HttpResponse handle_health(const ApiContext& ctx, const std::string& token, const HttpRequest& r) {
  if (!check_token(r.headers, token)) return unauthorized_reply();
  core::json::OrderedJson body;
  body["connectLockBusy"] = ctx.road.connect_lock_busy();
  body["ok"] = true;
  return json_reply(200, core::json::compact(body));
}

HttpResponse handle_list_sessions(const std::string& token, const HttpRequest& r) {
  std::optional<bool> include_archived;
  std::string_view query = r.query();
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto name = core::text::percent_decode(pair.substr(0, eq), core::text::Plus::IsSpace);
    auto value = eq == std::string_view::npos
                     ? std::string()
                     : core::text::percent_decode(pair.substr(eq + 1), core::text::Plus::IsSpace);
    if (name != "include_archived") continue;
    if (include_archived)
      return text_reply(400,
                        "Failed to deserialize query string: duplicate field `include_archived`");
    if (value != "true" && value != "false")
      return text_reply(400,
                        "Failed to deserialize query string: invalid value for `include_archived`: "
                        "expected `true` or `false`");
    include_archived = value == "true";
  }
  if (!check_token(r.headers, token)) return unauthorized_reply();
  return json_reply(200, core::json::compact(session_list_to_json(
                             list_session_items(include_archived.value_or(false)))));
}

struct TurnRequest {
  std::string prompt;
  std::optional<std::string> idempotency_key;
};

std::expected<TurnRequest, std::string> turn_request_from(const core::json::Json& v) {
  auto string_or_null = [](const core::json::Json& e,
                           std::optional<std::string>& out) -> std::expected<void, std::string> {
    if (e.is_null()) return {};
    if (!e.is_string())
      return std::unexpected("invalid type: " + std::string(e.type_name()) + ", expected a string");
    out = e.get<std::string>();
    return {};
  };
  TurnRequest req;
  if (v.is_array()) {
    if (v.empty())
      return std::unexpected(std::string("invalid length 0, expected struct TurnRequest"));
    if (!v[0].is_string())
      return std::unexpected("invalid type: " + std::string(v[0].type_name()) +
                             ", expected a string");
    req.prompt = v[0].get<std::string>();
    if (v.size() > 2) return std::unexpected(std::string("invalid length, expected 2 elements"));
    if (v.size() == 2)
      if (auto r = string_or_null(v[1], req.idempotency_key); !r) return std::unexpected(r.error());
    return req;
  }
  if (!v.is_object())
    return std::unexpected("invalid type: " + std::string(v.type_name()) +
                           ", expected struct TurnRequest");
  auto prompt = v.find("prompt");
  if (prompt == v.end()) return std::unexpected(std::string("missing field `prompt`"));
  if (!prompt->is_string())
    return std::unexpected("prompt: invalid type: " + std::string(prompt->type_name()) +
                           ", expected a string");
  req.prompt = prompt->get<std::string>();
  if (auto key = v.find("idempotencyKey"); key != v.end())
    if (auto r = string_or_null(*key, req.idempotency_key); !r)
      return std::unexpected("idempotencyKey: " + r.error());
  return req;
}

// Requests that carry the same key are handled one after the other, so that a key can never
// start two turns. A hold is given back by the request that took it, or by the deadline that
// answered for a request whose work can then start nothing.
class KeyHolds {
 public:
  std::uint64_t take(const std::string& key) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !held_.contains(key); });
    const auto hold = next_++;
    held_.emplace(key, hold);
    return hold;
  }
  void give_back(const std::string& key, std::uint64_t hold) {
    {
      std::lock_guard lock(mutex_);
      auto it = held_.find(key);
      if (it == held_.end() || it->second != hold) return;
      held_.erase(it);
    }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::map<std::string, std::uint64_t> held_;
  std::uint64_t next_ = 1;
};

KeyHolds& key_holds() {
  static KeyHolds* holds = new KeyHolds();  // outlives every kept thread
  return *holds;
}

// The answer of a request worked on by a kept thread, which the work and the deadline race to
// give: whoever claims it first gives it. `io` keeps the server's context alive while the
// responder (bound to one of its connections) may still be used; it goes last.
struct Answer {
  std::shared_ptr<boost::asio::io_context> io;
  std::shared_ptr<core::net::Responder> responder;
  std::atomic_flag given;
  std::mutex mutex;
  std::optional<std::pair<std::string, std::uint64_t>> hold;  // the key this request holds

  bool claim() { return !given.test_and_set(); }
  void keep_hold(const std::string& key, std::uint64_t ticket) {
    std::lock_guard lock(mutex);
    hold.emplace(key, ticket);
  }
  void give_back_hold() {
    std::optional<std::pair<std::string, std::uint64_t>> taken;
    {
      std::lock_guard lock(mutex);
      taken.swap(hold);
    }
    if (taken) key_holds().give_back(taken->first, taken->second);
  }
};

HttpResponse turn_reply(const TurnResult& r) {
  return json_reply(http_status_of(r.status), to_compact_json(r));
}

// The steps of a submission after its body was read: the replay of a stored key, else the
// checks, the busy checks and the connect, the send or the queue, and the save of its key.
// With an `answer` (a request worked on by a kept thread) the connect runs in the calling thread,
// and the answer is claimed before the first step with effects (an event, a queued prompt, a
// send, a save): nothing when the deadline claimed it first. Without one, the connect runs on a
// kept thread and is waited for at most `limit`.
std::optional<HttpResponse> keyed_submit(const ApiContext& ctx, const std::string& id,
                                         const std::string& prompt,
                                         const std::optional<std::string>& key, Answer* answer,
                                         std::chrono::milliseconds limit) {
  auto claimed = [&] { return !answer || answer->claim(); };
  std::string trimmed(core::text::trim_unicode(prompt));
  if (key) {
    if (auto stored = idempotency_lookup(*key)) {
      if (!claimed()) return std::nullopt;
      if (!matches_request(*stored, id, trimmed)) {
        auto conflict = failed_result(TurnStatus::Error, id,
                                      "idempotency key already used for another request");
        conflict.idempotency_key = key;
        return json_reply(409, to_compact_json(conflict));
      }
      const auto& r = stored->result;
      if (r.status == TurnStatus::Queued && r.queue_item_id && r.queued_prompt)
        announce_item(ctx, {r.session_id, *r.queue_item_id, *r.queued_prompt, 0});
      return turn_reply(r);
    }
  }
  auto prepared = prepare_send(id, prompt);
  if (prepared) prepared->idempotency_key = key;
  TurnResult result;
  if (!prepared) {
    if (!claimed()) return std::nullopt;
    result = prepared.error();
  } else if (answer) {
    const auto ready = check_readiness(ctx.road, prepared->session_id, prepared->cwd);
    if (!answer->claim()) return std::nullopt;
    result = send_when_ready(ctx, *prepared, ready);
  } else {
    result = send_or_queue(ctx, *prepared, limit);
  }
  result.idempotency_key = key;
  // A retry-later answer keeps no key; a queued prompt's item carried it to the disk already.
  if (key && result.status != TurnStatus::RetryLater && result.status != TurnStatus::Queued)
    idempotency_save(*key, result, trimmed);
  return turn_reply(result);
}

// The same, one request at a time per key, so that a key can never start two turns.
std::optional<HttpResponse> submit_one_per_key(const ApiContext& ctx, const std::string& id,
                                               const std::string& prompt,
                                               const std::optional<std::string>& key,
                                               Answer* answer, std::chrono::milliseconds limit) {
  if (!key) return keyed_submit(ctx, id, prompt, key, answer, limit);
  const auto hold = key_holds().take(*key);
  if (answer) answer->keep_hold(*key, hold);
  struct GiveBack {
    const std::string& key;
    std::uint64_t hold;
    Answer* answer;
    ~GiveBack() {
      if (answer)
        answer->give_back_hold();
      else
        key_holds().give_back(key, hold);
    }
  } give_back{*key, hold, answer};
  return keyed_submit(ctx, id, prompt, key, answer, limit);
}

// What a submission's head alone decides, in order: the id, the content type, the body's size
// and the token. Only a request that passes them has its body read and parsed.
std::optional<HttpResponse> turn_head_checks(const std::string& token, const HttpRequest& r,
                                             std::string_view raw_id) {
  std::string id = core::text::percent_decode(raw_id);
  if (!core::text::is_valid_utf8(id))
    return text_reply(400, "Invalid URL: Cannot parse `id` with value `" + std::string(raw_id) +
                               "`: invalid utf-8 sequence");
  bool has_type = false;
  auto type = first_header(r.headers, "content-type", has_type);
  if (!has_type || !is_json_media_type(type))
    return text_reply(415, "Expected request with `Content-Type: application/json`");
  if (r.body_too_large) return too_large_reply();
  if (!check_token(r.headers, token)) return unauthorized_reply();
  return std::nullopt;
}

// The id of a submission's path ("/v1/sessions/<id>/turns"), if the path is one.
std::optional<std::string_view> turn_route_id(std::string_view path) {
  constexpr std::string_view prefix = "/v1/sessions/", suffix = "/turns";
  if (!path.starts_with(prefix) || !path.ends_with(suffix) ||
      path.size() <= prefix.size() + suffix.size())
    return std::nullopt;
  auto id = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  if (id.find('/') != std::string_view::npos) return std::nullopt;
  return id;
}

// A submission whose body was read and understood.
struct Submission {
  std::string session_id;
  std::string prompt;
  std::optional<std::string> key;  // trimmed, never empty
};

// The checks of a submission's head and body: the submission, or the answer refusing it.
// `screened`: the server asks `screen_request` about every head whose body it reads, so that a
// request with its body read already passed these checks; one refused for its size may not have
// been asked about, and is checked here in their order.
std::expected<Submission, HttpResponse> read_submission(const std::string& token,
                                                        const HttpRequest& r,
                                                        std::string_view raw_id, bool screened) {
  if (!screened || r.body_too_large)
    if (auto refused = turn_head_checks(token, r, raw_id))
      return std::unexpected(std::move(*refused));
  Submission out;
  out.session_id = core::text::percent_decode(raw_id);
  // One parse for a sound body; only a refused one is parsed again, to tell bad JSON (400) from a
  // repeated member (422).
  auto strict = core::json::parse(r.body, {.reject_duplicate_keys = true});
  if (!strict) {
    if (auto syntax = core::json::parse(r.body); !syntax)
      return std::unexpected(
          text_reply(400, "Failed to parse the request body as JSON: " + syntax.error()));
    return std::unexpected(text_reply(
        422, "Failed to deserialize the JSON body into the target type: " + strict.error()));
  }
  auto request = turn_request_from(*strict);
  if (!request)
    return std::unexpected(text_reply(
        422, "Failed to deserialize the JSON body into the target type: " + request.error()));
  out.prompt = std::move(request->prompt);
  if (request->idempotency_key) {
    std::string trimmed(core::text::trim_unicode(*request->idempotency_key));
    if (!trimmed.empty()) out.key = std::move(trimmed);
  }
  return out;
}

HttpResponse submit_turn(const ApiContext& ctx, const std::string& token, const HttpRequest& r,
                         std::string_view raw_id) {
  auto submission = read_submission(token, r, raw_id, false);
  if (!submission) return std::move(submission.error());
  return *submit_one_per_key(ctx, submission->session_id, submission->prompt, submission->key,
                             nullptr, kSendLimit);
}

HttpResponse retry_later_reply(const std::string& session_id,
                               const std::optional<std::string>& key) {
  auto later = failed_result(TurnStatus::RetryLater, session_id, std::string(kRetryLaterMessage));
  later.idempotency_key = key;
  return turn_reply(later);
}

// The submission's steps on a kept thread, the connect included; the deadline answers "retry
// later" for one that has not claimed its answer by then, and its late result is dropped.
void answer_submission(ApiContextPtr ctx, Submission submission, std::shared_ptr<Answer> answer,
                       std::chrono::milliseconds limit) {
  // Built only when it is given: most submissions never need it.
  auto later = [id = submission.session_id, key = submission.key] {
    return retry_later_reply(id, key);
  };
  const auto ticket = watch_deadline(DeadlineClock::now() + limit, [answer, later] {
    if (!answer->claim()) return;
    // The work can start nothing now: a retry with the same key need not wait for it.
    answer->give_back_hold();
    answer->responder->respond(later());
  });
  auto job = [ctx, submission = std::move(submission), answer, ticket, limit] {
    std::optional<HttpResponse> reply;
    try {
      reply = submit_one_per_key(*ctx, submission.session_id, submission.prompt, submission.key,
                                 answer.get(), limit);
    } catch (...) {
      core::report_task_exception("session-api-turn", std::current_exception());
      if (answer->claim()) reply = HttpResponse{500, {}, "internal error"};
    }
    withdraw_deadline(ticket);
    if (reply) answer->responder->respond(std::move(*reply));
  };
  if (!run_on_kept_thread(std::move(job))) {
    withdraw_deadline(ticket);
    if (answer->claim()) answer->responder->respond(later());
  }
}

// What the server's thread does with a request: a submission and the session listing go to a
// kept thread (they wait for the disk and the connect); every other answer is given at once.
core::net::Outcome serve(const ApiContextPtr& ctx, const std::string& token,
                         const std::shared_ptr<boost::asio::io_context>& io,
                         std::chrono::milliseconds limit, const HttpRequest& r) {
  auto later = [io](std::function<HttpResponse()> work) {
    return core::net::Deferred{
        [io, work = std::move(work)](std::shared_ptr<core::net::Responder> responder) mutable {
          auto answer = std::make_shared<Answer>();
          answer->io = io;
          answer->responder = std::move(responder);
          auto job = [answer, work] { answer->responder->respond(work()); };
          if (!run_on_kept_thread(job)) job();
        }};
  };
  const std::string_view path = r.path();
  if (auto raw_id = turn_route_id(path); raw_id && r.method == "POST") {
    auto submission = read_submission(token, r, *raw_id, true);
    if (!submission) return std::move(submission.error());
    return core::net::Deferred{[ctx, io, limit, s = std::move(*submission)](
                                   std::shared_ptr<core::net::Responder> responder) mutable {
      auto answer = std::make_shared<Answer>();
      answer->io = io;
      answer->responder = std::move(responder);
      answer_submission(ctx, std::move(s), std::move(answer), limit);
    }};
  }
  if (path == "/v1/sessions" && (r.method == "GET" || r.method == "HEAD"))
    return later([token, r] { return handle_list_sessions(token, r); });
  return handle_request(*ctx, token, r);
}

class Server final : public SessionApiServer {
 public:
  Server(std::shared_ptr<boost::asio::io_context> io, std::unique_ptr<core::net::Server> listener,
         std::string url, ApiContextPtr ctx)
      : io_(std::move(io)),
        work_(boost::asio::make_work_guard(*io_)),
        listener_(std::move(listener)),
        url_(std::move(url)),
        ctx_(std::move(ctx)),
        ticker_(*io_) {}

  void drain_every(std::chrono::milliseconds period) {
    if (period.count() <= 0) return;
    ticker_.expires_after(period);
    ticker_.async_wait([this, period](const boost::system::error_code& ec) {
      if (ec) return;
      start_drain_pass(ctx_);
      drain_every(period);
    });
  }
  ~Server() override { stop(); }

  bool run(int threads) {
    for (int i = 0; i < threads; ++i) {
      auto t = core::NamedThread::start("session-api-" + std::to_string(i),
                                        core::kDefaultStackBytes, [io = io_.get()] { io->run(); });
      if (!t) return i > 0;
      threads_.push_back(std::move(*t));
    }
    return true;
  }

  const std::string& url() const override { return url_; }

  void stop() override {
    std::lock_guard lock(stop_mutex_);
    if (stopped_) return;
    stopped_ = true;
    listener_->stop();
    boost::asio::post(*io_, [this] { ticker_.cancel(); });
    work_.reset();
    io_->stop();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    std::error_code ec;
    std::filesystem::remove(endpoint_file_path(), ec);
  }

 private:
  std::shared_ptr<boost::asio::io_context> io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::unique_ptr<core::net::Server> listener_;
  std::string url_;
  ApiContextPtr ctx_;
  boost::asio::steady_timer ticker_;
  std::vector<core::NamedThread> threads_;
  std::mutex stop_mutex_;
  bool stopped_ = false;
};

}  // namespace

bool check_token(const std::vector<std::pair<std::string, std::string>>& headers,
                 std::string_view token) {
  auto matches = [&](std::string_view v) {
    auto t = core::text::trim_unicode(v);
    return t.size() == token.size() && core::net::equal_secret(t, token);
  };
  bool present = false;
  auto auth = first_header(headers, "authorization", present);
  if (present && visible_ascii(auth)) {
    std::string_view v = auth;
    if (v.size() >= 7 && v.starts_with("Bearer ")) v.remove_prefix(7);
    if (matches(v)) return true;
  }
  auto x = first_header(headers, "x-vorrel-token", present);
  return present && visible_ascii(x) && matches(x);
}

HttpResponse unauthorized_reply() {
  return json_reply(401, R"({"message":"missing or invalid token","ok":false,"status":"error"})");
}

HttpResponse handle_request(const ApiContext& ctx, const std::string& token, const HttpRequest& r) {
  std::string_view path = r.path();
  bool get = r.method == "GET" || r.method == "HEAD";
  if (path == "/v1/health")
    return get ? handle_health(ctx, token, r) : method_not_allowed("GET,HEAD");
  if (path == "/v1/sessions")
    return get ? handle_list_sessions(token, r) : method_not_allowed("GET,HEAD");
  if (auto id = turn_route_id(path))
    return r.method == "POST" ? submit_turn(ctx, token, r, *id) : method_not_allowed("POST");
  return {404, {}, ""};
}

std::optional<HttpResponse> screen_request(const std::string& token, const HttpRequest& head) {
  const auto id = turn_route_id(head.path());
  if (!id || head.method != "POST") return std::nullopt;
  HttpRequest judged = head;
  const auto length = head.header("content-length");
  std::size_t declared = 0;
  const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), declared);
  judged.body_too_large =
      error == std::errc() && end == length.data() + length.size() && declared > kMaxTurnBody;
  return turn_head_checks(token, judged, *id);
}

std::size_t body_limit_for(const HttpRequest& head) {
  return head.method == "POST" && turn_route_id(head.path()) ? kMaxTurnBody : kMaxOtherBody;
}

std::expected<std::shared_ptr<SessionApiServer>, std::string> start_server(
    ApiContextPtr ctx, ServerOptions server_options) {
  auto token = core::net::random_secret(24);
  if (!token) return std::unexpected("session api token: " + token.error());
  announce_stored_items(*ctx);
  start_drain_pass(ctx);
  // One thread reads and writes (a hand-over between several costs more than it spreads); the
  // work of a request that waits goes to a kept thread.
  auto io = std::make_shared<boost::asio::io_context>(std::max(1, server_options.threads));
  core::net::ServerOptions options;
  // A body over the limit still reaches the handler, which answers it after the path and the
  // content type, in the order of its checks.
  options.max_body = kMaxTurnBody;
  options.handler_answers_too_large = true;
  // A submission without its token, or too large, costs no more than its head.
  options.body_limit = body_limit_for;
  options.screen = [token = *token](const HttpRequest& head) {
    return screen_request(token, head);
  };
  auto listener = core::net::Server::listen_loopback(
      *io,
      [ctx, token = *token, io = std::weak_ptr<boost::asio::io_context>(io),
       limit = server_options.send_limit](const HttpRequest& r) -> core::net::Outcome {
        auto context = io.lock();
        if (!context) return HttpResponse{503, {}, ""};
        return serve(ctx, token, context, limit, r);
      },
      options);
  if (!listener) return std::unexpected("session api bind: " + listener.error());
  std::string url = "http://127.0.0.1:" + std::to_string((*listener)->port());
  core::json::OrderedJson endpoint;
  endpoint["url"] = url;
  endpoint["token"] = *token;
  endpoint["pid"] = static_cast<std::uint32_t>(::getpid());
  if (!write_private_file(endpoint_file_path(), core::json::pretty(endpoint))) {
    (*listener)->stop();
    return std::unexpected("session api endpoint file could not be written: " +
                           endpoint_file_path().string());
  }
  auto server = std::make_shared<Server>(std::move(io), std::move(*listener), url, ctx);
  server->drain_every(server_options.drain_every);
  if (!server->run(server_options.threads))
    return std::unexpected(std::string("session api: no server thread"));
  logging::info(kLogTarget, "session api listening (loopback, token-gated)",
                {logging::field("url", url)});
  return server;
}

ApiContextPtr app_context(App& app) {
  auto ctx = std::make_shared<ApiContext>();
  if (auto road = app.states().get<SendRoad>()) {
    ctx->road = *road;
  } else {
    ctx->road.session_is_busy = [](const std::string&) { return false; };
    ctx->road.connect = [](const std::string&,
                           const std::optional<std::string>&) -> std::expected<void, std::string> {
      return std::unexpected(std::string("session send is not available in this build"));
    };
    ctx->road.send_message =
        [](const std::string&, const std::string&,
           const std::optional<std::string>&) -> std::expected<void, std::string> {
      return std::unexpected(std::string("session send is not available in this build"));
    };
    ctx->road.connect_lock_busy = [] { return false; };
  }
  // The kept threads live for the process: they reach the application through its link.
  ctx->main_window_visible = [link = app.link()] {
    bool visible = false;
    link->with([&](App& a) {
      auto* shell = platform::shell_of(a);
      auto window = shell ? shell->window("main") : std::nullopt;
      visible = window && window->visible;
    });
    return visible;
  };
  ctx->emit_with_mirror = [link = app.link()](core::RawEvent event) {
    link->with([&](App& a) { a.emitter().emit_with_mirror(std::move(event)); });
  };
  ctx->now_millis = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  return ctx;
}

}  // namespace vorrel::session_api
