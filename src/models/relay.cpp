#include "models/relay.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "agent_cli/agent_home_config.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "models/relay_filter.hpp"
#include "platform/proxy.hpp"
#include "providers/base_url.hpp"
#include "providers/view.hpp"
#include "providers/writer.hpp"

namespace vorrel::relay_stream_proxy {

namespace {

constexpr unsigned kRelayThreads = 2;

// The relay's own event loop and server; they live until the process ends.
struct Relay {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{io.get_executor()};
  std::unique_ptr<core::net::Server> server;
};

std::atomic<std::uint16_t> g_port{0};
std::mutex g_start_mutex;
Relay* g_relay = nullptr;  // never freed: the relay serves until exit

bool host_is_own(std::string_view host, std::uint16_t own_port) {
  const auto h = core::text::ascii_lower(core::text::trim(host));
  const auto p = std::to_string(own_port);
  return h == "127.0.0.1:" + p || h == "localhost:" + p;
}

bool dropped_header(std::string_view name) {
  const auto n = core::text::ascii_lower(name);
  return n == "host" || n == "connection" || n == "content-length" || n == "accept-encoding" ||
         n == "transfer-encoding";
}

bool sensitive_header(std::string_view name) {
  const auto n = core::text::ascii_lower(name);
  return n == "authorization" || n == "x-api-key" || n == "api-key";
}

std::string printable_content_type(const std::optional<std::string>& value) {
  if (!value) return {};
  for (unsigned char c : *value)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return {};
  return *value;
}

}  // namespace

bool is_relay_url(std::string_view url) {
  return providers::is_relay_url(url);
}

std::uint16_t port() {
  return g_port.load();
}

core::net::HttpResponse error_reply(std::string_view message) {
  logging::warn(kLogTarget, "proxy error: " + std::string(message));
  nlohmann::ordered_json body{
      {"error", {{"message", std::string(message)}, {"type", "proxy_error"}}}};
  return {.status = 502,
          .headers = {{"Content-Type", "text/plain; charset=utf-8"}},
          .body = core::json::compact(body)};
}

namespace {

// Steps up to the request to send: the path, the provider, the target, the headers, the body.
std::expected<core::http::Request, std::string> upstream_request(
    const core::net::HttpRequest& request, std::uint16_t own_port) {
  if (!host_is_own(request.header("host"), own_port))
    return std::unexpected(std::string("relay accepts only requests for its own loopback address"));
  std::string path(request.path());
  if (path.empty()) path = "/";
  if (path.size() <= 2 || !path.starts_with("/r/"))
    return std::unexpected("expected /r/{provider}/… got " + path);
  const std::string_view rest = std::string_view(path).substr(3);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos)
    return std::unexpected(std::string("missing provider id in path"));
  const std::string id(rest.substr(0, slash));
  std::string_view tail = rest.substr(slash + 1);
  if (tail.starts_with("v1/"))
    tail.remove_prefix(3);
  else if (tail.starts_with("v1"))
    tail.remove_prefix(2);

  const auto text = providers::read_config_text(agent_home_config::app_agent_home_config_path());
  auto section = providers::find_section(text, id);
  if (!section) return std::unexpected(fmt::format("unknown provider `{}` for proxy", id));
  auto upstream = providers::upstream_base_url(*section);
  if (upstream.empty())
    return std::unexpected(fmt::format("provider `{}` has no upstream base_url", id));
  if (providers::is_relay_url(upstream))
    return std::unexpected(fmt::format("provider `{}` missing app_upstream_base_url", id));

  while (upstream.ends_with('/')) upstream.pop_back();
  std::string target = upstream;
  while (tail.starts_with('/')) tail.remove_prefix(1);
  if (!tail.empty()) target += "/" + std::string(tail);
  if (request.target.find('?') != std::string::npos) target += "?" + std::string(request.query());

  core::http::Request out{.url = target, .method = request.method};
  for (const auto& [name, value] : request.headers) {
    if (dropped_header(name)) continue;
    std::erase_if(out.headers, [&](const core::http::Header& h) {
      return core::text::iequals_ascii(h.name, name);
    });
    out.headers.push_back({.name = name, .value = value, .sensitive = sensitive_header(name)});
  }
  if (request.body_too_large || request.body.size() > kMaxBodyBytes)
    return std::unexpected(std::string("read body: length limit exceeded"));
  if (!request.body.empty()) out.body = request.body;
  return out;
}

// The producer waits until the piece has left: the agent's reading paces the upstream.
bool write_and_wait(core::net::Responder& out, std::string piece) {
  auto written = std::make_shared<std::promise<bool>>();
  auto left = written->get_future();
  out.write(std::move(piece), [written](bool ok) { written->set_value(ok); });
  try {
    return left.get();
  } catch (const std::future_error&) {
    return false;  // the server went away with the piece unwritten
  }
}

// Sends the request and answers through `out`: an event stream cleaned and passed on event by
// event, anything else whole.
void forward(const core::http::Request& request, core::net::Responder& out, const Limits& limits) {
  using Clock = std::chrono::steady_clock;
  enum class Phase { head, stream, whole } phase = Phase::head;
  int status = 502;
  std::string content_type, body;
  SseSanitizer sanitizer;
  auto last_data = Clock::now();
  bool idle = false, reader_gone = false, too_long = false;
  auto emit = [&](std::vector<std::string> events) {
    for (auto& e : events) {
      if (!write_and_wait(out, std::move(e))) {
        reader_gone = true;
        return false;
      }
    }
    return true;
  };

  core::http::Options options;
  options.connect_timeout = limits.connect;
  // No overall limit: a long answer that keeps coming is not cut; the idle limit ends a stall.
  options.total_timeout = std::chrono::hours(24 * 30);
  options.max_redirects = 0;
  // An event stream is passed on as it comes, for as long as it lasts; an answer kept whole
  // has the client's usual limit, below.
  options.max_body = std::nullopt;
  options.keep_going = [&] {
    if (out.closed()) {
      reader_gone = true;
      return false;
    }
    if (Clock::now() - last_data >= limits.idle) {
      idle = true;
      return false;
    }
    return true;
  };
  proxy::apply_proxy_to_client(options);
  auto result = core::http::get_streaming(
      request, options,
      [&](const core::http::Response& r) {
        last_data = Clock::now();
        status = r.status >= 100 && r.status <= 999 ? static_cast<int>(r.status) : 502;
        content_type = printable_content_type(r.header("content-type"));
        if (content_type.find("text/event-stream") == std::string::npos) {
          phase = Phase::whole;
          return true;
        }
        phase = Phase::stream;
        out.begin(status, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}});
        return true;
      },
      [&](std::string_view chunk) {
        last_data = Clock::now();
        if (phase == Phase::stream) return emit(sanitizer.feed(chunk));
        if (body.size() + chunk.size() > core::http::kDefaultMaxBody) {
          too_long = true;
          return false;
        }
        body.append(chunk);
        return true;
      });
  const std::string idle_text =
      fmt::format("no data from the upstream for {} s",
                  std::chrono::duration_cast<std::chrono::seconds>(limits.idle).count());
  if (phase == Phase::head) {
    if (!reader_gone) out.respond(error_reply("upstream: " + (idle ? idle_text : result.error())));
    return;
  }
  if (phase == Phase::whole) {
    if (!result) {
      if (!reader_gone)
        out.respond(error_reply(
            "upstream body: " +
            (idle       ? idle_text
             : too_long ? fmt::format("over the limit of {} bytes", core::http::kDefaultMaxBody)
                        : result.error())));
      return;
    }
    out.respond(
        {.status = status, .headers = {{"Content-Type", content_type}}, .body = std::move(body)});
    return;
  }
  if (reader_gone) return;  // dropping the responder cuts the stream
  if (!result && idle) {
    logging::warn(kLogTarget, "upstream SSE idle timeout");
    if (!emit({stream_error_event("upstream SSE idle timeout")})) return;
  } else if (!result) {
    logging::warn(kLogTarget, "upstream stream: " + result.error());
    if (!emit({stream_error_event("upstream SSE read failed: " + result.error())})) return;
  }
  if (!emit(sanitizer.finish())) return;
  out.end();
}

}  // namespace

core::net::Outcome handle_relay_request(const core::net::HttpRequest& request,
                                        std::uint16_t own_port, Limits limits) {
  return core::net::Deferred{
      [request, own_port, limits](std::shared_ptr<core::net::Responder> out) mutable {
        auto job = [request = std::move(request), own_port, limits, out]() {
          auto upstream = upstream_request(request, own_port);
          if (!upstream) return out->respond(error_reply(upstream.error()));
          forward(*upstream, *out, limits);
        };
        if (!core::start_detached_thread("relay-request", job))
          out->respond(error_reply("relay: no thread for the request"));
      }};
}

std::expected<std::uint16_t, std::string> ensure_started() {
  if (auto p = g_port.load()) return p;
  std::lock_guard lock(g_start_mutex);
  if (auto p = g_port.load()) return p;
  if (!g_relay) {
    g_relay = new Relay();
    for (unsigned i = 0; i < kRelayThreads; ++i) {
      if (!core::start_detached_thread(fmt::format("relay-proxy-{}", i),
                                       [relay = g_relay] { relay->io.run(); }))
        return std::unexpected("relay stream proxy start spawn: cannot create a thread");
    }
  }
  auto port_cell = std::make_shared<std::atomic<std::uint16_t>>(0);
  auto server =
      core::net::Server::listen_loopback(g_relay->io,
                                         [port_cell](const core::net::HttpRequest& r) {
                                           return handle_relay_request(r, port_cell->load());
                                         },
                                         {.max_body = kMaxBodyBytes,
                                          .handler_answers_too_large = true,
                                          .idle = std::chrono::minutes(30)});
  if (!server) return std::unexpected("relay stream proxy bind: " + server.error());
  const auto p = (*server)->port();
  port_cell->store(p);
  g_relay->server = std::move(*server);
  g_port.store(p);
  logging::info(kLogTarget, "OpenAI stream-sanitize proxy on 127.0.0.1:" + std::to_string(p));
  return p;
}

}  // namespace vorrel::relay_stream_proxy
