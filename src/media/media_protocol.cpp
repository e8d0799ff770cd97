/*
 * Answers media requests on a small worker pool and hands each response to the job's responder.
 * respond is the way in: it queues the job, or uses a one-off thread when no worker exists or the
 * queue is full. A worker runs handle_request, which calls serve to build the response, turns an
 * exception into a 500, adds the sandbox headers and passes the result to answer. serve checks in
 * a fixed order: origin, path scope, the opened file, then the range; file bytes are read only
 * after all of these pass. The shared state is the Pool, whose two counters are atomic because
 * callers and workers both change them.
 */
#include "media/media_protocol.hpp"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "media/media_file.hpp"
#include "settings/path_scope.hpp"

namespace vorrel::media_protocol {

namespace asio = boost::asio;
using logging::field;

namespace {

constexpr std::string_view kExposed = "content-range, accept-ranges, content-length, content-type";
constexpr std::string_view kPlain = "text/plain; charset=utf-8";

Response error_response(const std::optional<std::string>& origin, int status,
                        std::string_view text) {
  Response r;
  r.status = status;
  r.headers.emplace_back("content-type", kPlain);
  if (origin) r.headers.emplace_back("access-control-allow-origin", *origin);
  r.body = std::string(text);
  return r;
}

// Methods other than OPTIONS and HEAD are handled as GET. The opened file is a local whose
// destructor closes the descriptor on every return.
Response serve(const Request& req) {
  const auto origin = media_file::allowed_origin(req.header("origin"));
  if (req.method == "OPTIONS") {
    // A preflight needs a listed Origin, whereas a plain request may come without one.
    if (!origin) return error_response(std::nullopt, 403, "origin not allowed");
    Response r;
    r.status = 204;
    r.headers = {{"access-control-allow-origin", *origin},
                 {"access-control-allow-methods", "GET, HEAD, OPTIONS"},
                 {"access-control-allow-headers", "range, content-type, accept, origin"},
                 {"access-control-expose-headers", std::string(kExposed)},
                 {"accept-ranges", "bytes"},
                 {"vary", "Origin"}};
    return r;
  }
  // An Origin that is not visible ASCII is treated like an absent one: the request goes on, but
  // its reply carries no access-control-allow-origin.
  if (auto o = req.header("origin"); o && media_file::visible_ascii(*o) && !origin) {
    logging::warn(kLogTarget, "media protocol: rejected disallowed Origin");
    return error_response(origin, 403, "origin not allowed");
  }
  const std::string path = path_of_url(req.url);
  if (path.empty()) return error_response(origin, 400, "missing path");
  auto canonical = path_scope::ensure_path_allowed(path);
  if (!canonical) {
    logging::warn(kLogTarget, "media protocol: path not allowed", {field("path", path)});
    return error_response(origin, 403, "path not allowed");
  }
  const std::string shown = core::text::lossy_utf8(canonical->native());
  auto file = media_file::open_checked(*canonical);
  if (!file) {
    logging::warn(kLogTarget, "media protocol: open failed",
                  {field("path", shown), field("error", core::fs::error_text(file.error()))});
    return error_response(origin, 403, "open failed: " + core::fs::error_text(file.error()));
  }
  // Uses the same status and text as the scope refusal above, so a client cannot tell the two
  // apart.
  if (file->secret) {
    logging::warn(kLogTarget, "media protocol: path not allowed", {field("path", shown)});
    return error_response(origin, 403, "path not allowed");
  }
  if (!file->regular) {
    logging::warn(kLogTarget, "media protocol: file not found", {field("path", shown)});
    return error_response(origin, 404, "file not found");
  }
  // The type follows the canonical path rather than the name in the URL, and also decides whether
  // the whole-image limit applies.
  const std::string mime = media_file::mime_for_path(shown);
  std::optional<std::string_view> range;
  // An unreadable Range header is ignored and the file is planned as if none was sent; a readable
  // but malformed one leads to 416.
  if (auto r = req.header("range"); r && media_file::visible_ascii(*r)) range = r;
  auto plan = media_file::plan_reply(file->size, mime.starts_with("image/"), range);
  if (!plan) {
    // Each case returns, so the plan is known to hold a value after this block.
    switch (plan.error()) {
      case media_file::Refusal::RangeNotSatisfiable: {
        Response r;
        r.status = 416;
        r.headers = {{"content-range", "bytes */" + std::to_string(file->size)},
                     {"accept-ranges", "bytes"}};
        if (origin) r.headers.emplace_back("access-control-allow-origin", *origin);
        return r;
      }
      case media_file::Refusal::ChunkTooLarge:
        logging::error(kLogTarget, "media protocol: chunk exceeds cap — refusing",
                       {field("max", media_file::kChunkCap), field("path", shown)});
        return error_response(origin, 500, "chunk too large");
      case media_file::Refusal::FileTooLarge:
        return error_response(origin, 413, "file too large");
    }
  }
  const bool head = req.method == "HEAD";
  Response r;
  // Can be 206 without a Range header, when a non-image is longer than one chunk.
  r.status = plan->partial ? 206 : 200;
  r.headers = {{"content-type", mime},
               {"accept-ranges", "bytes"},
               {"content-length", std::to_string(plan->length)},
               {"access-control-expose-headers", std::string(kExposed)}};
  if (!head) r.headers.emplace_back("cache-control", "no-cache");
  if (origin) r.headers.emplace_back("access-control-allow-origin", *origin);
  // A partial plan has at least one byte, so the - 1 cannot wrap. A video of 5000000 bytes
  // requested without a range gives "bytes 0-2097151/5000000".
  if (plan->partial)
    r.headers.emplace_back("content-range", "bytes " + std::to_string(plan->first) + "-" +
                                                std::to_string(plan->first + plan->length - 1) +
                                                "/" + std::to_string(file->size));
  // HEAD reports the length a GET would have but never reads the file, so read errors show up only
  // on GET.
  if (head) return r;
  auto body = media_file::read_plan(file->fd, *plan);
  if (!body) {
    const std::string text = core::fs::error_text(body.error().code);
    // These replies replace the prepared one, so its content-length and content-range are dropped
    // with it.
    if (body.error().stage == media_file::ReadStage::Seek)
      return error_response(origin, 500, "seek: " + text);
    logging::warn(kLogTarget, "media protocol: read failed",
                  {field("path", shown), field("error", text)});
    return error_response(origin, 500, "read: " + text);
  }
  r.body = std::move(*body);
  return r;
}

// The workers: one io_context served by four named threads. `pending` counts the jobs handed to
// them and not yet done, so at most four run and 48 wait.
struct Pool {
  asio::io_context io;
  // Keeps io.run() waiting while the queue is empty; without it the workers would return at once.
  // It is declared after `io` because it is built from its executor.
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::atomic<int> pending{0};
  // Threads started and still inside io.run(); zero sends respond to its fallback.
  std::atomic<int> workers{0};
};

// Built on the first call. Other first callers wait for the static to be initialised, so they see
// `workers` after every start has been tried.
Pool& pool() {
  static Pool* p = [] {
    auto* created = new Pool();  // lives for the rest of the process
    for (int i = 0; i < kWorkers; ++i) {
      const std::string name = "media-proto-" + std::to_string(i);
      auto started = core::NamedThread::start(name, core::kDefaultStackBytes, [created] {
        created->io.run();
        created->workers.fetch_sub(1);
      });
      if (!started) {
        std::fprintf(stderr, "media protocol: failed to spawn %s: %s\n", name.c_str(),
                     started.error().c_str());
        // A failed start only leaves a smaller pool.
        continue;
      }
      created->workers.fetch_add(1);
      started->detach();
    }
    return created;
  }();
  return *p;
}

}  // namespace

std::string path_of_url(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    const auto slash = url.find('/');
    url = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
  }
  // Cut before decoding, so that an encoded %3F or %23 stays part of the file name.
  if (auto q = url.find_first_of("?#"); q != std::string_view::npos) url = url.substr(0, q);
  if (url.empty() || url == "/") return {};
  if (url.front() == '/') url.remove_prefix(1);
  return core::text::lossy_utf8(core::text::percent_decode(url, core::text::Plus::IsSpace));
}

Response text_response(int status, std::string_view text) {
  Response r;
  r.status = status;
  r.headers = {{"content-type", std::string(kPlain)}, {"cache-control", "no-store"}};
  r.body = std::string(text);
  return r;
}

// Stops exceptions from the responder here: one that escaped would leave io.run() and skip the
// decrement of `pending` in respond.
void answer(const Responder& responder, Response response) {
  try {
    responder(std::move(response));
  } catch (const std::exception& e) {
    logging::error(kLogTarget, "media protocol: responder panicked — process stays up",
                   {field("panic", std::string(e.what()))});
  } catch (...) {
    logging::error(kLogTarget, "media protocol: responder panicked — process stays up",
                   {field("panic", std::string("unknown panic"))});
  }
}

void handle_request(Job job) {
  Response response;
  try {
    response = serve(job.request);
  } catch (const std::exception& e) {
    logging::error(kLogTarget, "media protocol: handler panicked — returning 500",
                   {field("panic", std::string(e.what()))});
    response = text_response(500, "media handler error");
  } catch (...) {
    logging::error(kLogTarget, "media protocol: handler panicked — returning 500",
                   {field("panic", std::string("unknown panic"))});
    response = text_response(500, "media handler error");
  }
  // Done after the try block so that error replies get the headers as well.
  media_file::add_sandbox_headers(response.headers);
  answer(job.responder, std::move(response));
}

void respond(Job job) {
  auto& p = pool();
  // Tested before `pending` is touched, since a fallback job takes no slot in the queue.
  if (p.workers.load() == 0) {
    logging::error(kLogTarget, "media protocol: pool disconnected — one-shot fallback");
    auto shared = std::make_shared<Job>(std::move(job));
    core::start_detached_thread("media-proto-fallback",
                                [shared] { handle_request(std::move(*shared)); });
    return;
  }
  // Adding first and undoing on refusal makes the claim atomic, so two callers cannot both take
  // the last slot. fetch_add returns the old count: with 4 workers and 48 waiting places, 51 is
  // admitted and 52 refused.
  if (p.pending.fetch_add(1) >= kWorkers + kQueueCap) {
    p.pending.fetch_sub(1);
    logging::warn(kLogTarget, "media protocol: queue full — 503 media busy",
                  {field("queue_cap", kQueueCap)});
    // The refusal goes out on its own thread, so the responder does not run inside the caller's
    // respond.
    auto responder = std::make_shared<Responder>(std::move(job.responder));
    core::start_detached_thread(
        "media-proto-busy", [responder] { answer(*responder, text_response(503, "media busy")); });
    return;
  }
  auto shared = std::make_shared<Job>(std::move(job));
  // The slot is given back only after the responder has been called, so `pending` covers running
  // jobs as well as waiting ones. The reference to the pool stays valid because the pool is never
  // destroyed.
  asio::post(p.io, [shared, &p] {
    handle_request(std::move(*shared));
    p.pending.fetch_sub(1);
  });
}

}  // namespace vorrel::media_protocol
