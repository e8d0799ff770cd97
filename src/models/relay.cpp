#include "models/relay.hpp"

#include <atomic>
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

constexpr unsigned kRelayThreads = 8;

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

core::net::HttpResponse handle_relay_request(const core::net::HttpRequest& request,
                                             std::uint16_t own_port) {
  if (!host_is_own(request.header("host"), own_port))
    return error_reply("relay accepts only requests for its own loopback address");
  std::string path(request.path());
  if (path.empty()) path = "/";
  if (path.size() <= 2 || !path.starts_with("/r/"))
    return error_reply("expected /r/{provider}/… got " + path);
  const std::string_view rest = std::string_view(path).substr(3);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return error_reply("missing provider id in path");
  const std::string id(rest.substr(0, slash));
  std::string_view tail = rest.substr(slash + 1);
  if (tail.starts_with("v1/"))
    tail.remove_prefix(3);
  else if (tail.starts_with("v1"))
    tail.remove_prefix(2);

  const auto text = providers::read_config_text(agent_home_config::app_agent_home_config_path());
  auto section = providers::find_section(text, id);
  if (!section) return error_reply(fmt::format("unknown provider `{}` for proxy", id));
  auto upstream = providers::upstream_base_url(*section);
  if (upstream.empty())
    return error_reply(fmt::format("provider `{}` has no upstream base_url", id));
  if (providers::is_relay_url(upstream))
    return error_reply(fmt::format("provider `{}` missing app_upstream_base_url", id));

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
  if (request.body.size() > kMaxBodyBytes)
    return error_reply("read body: body is larger than 32 MiB");
  if (!request.body.empty()) out.body = request.body;

  core::http::Options options;
  options.connect_timeout = std::chrono::seconds(30);
  options.total_timeout = std::chrono::minutes(30);
  options.max_redirects = 0;
  proxy::apply_proxy_to_client(options);
  auto response = core::http::send(out, options);
  if (!response) return error_reply("upstream: " + response.error());
  const int status =
      response->status >= 100 && response->status <= 999 ? static_cast<int>(response->status) : 502;
  const auto content_type = printable_content_type(response->header("content-type"));
  if (content_type.find("text/event-stream") != std::string::npos) {
    SseSanitizer sanitizer;
    std::string body;
    for (auto& e : sanitizer.feed(response->body)) body += e;
    for (auto& e : sanitizer.finish()) body += e;
    return {.status = status,
            .headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}},
            .body = std::move(body)};
  }
  return {.status = status,
          .headers = {{"Content-Type", content_type}},
          .body = std::move(response->body)};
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
  auto server = core::net::Server::listen_loopback(
      g_relay->io,
      [port_cell](const core::net::HttpRequest& r) -> core::net::Outcome {
        return handle_relay_request(r, port_cell->load());
      },
      {.max_body = kMaxBodyBytes + 1, .idle = std::chrono::minutes(30)});
  if (!server) return std::unexpected("relay stream proxy bind: " + server.error());
  const auto p = (*server)->port();
  port_cell->store(p);
  g_relay->server = std::move(*server);
  g_port.store(p);
  logging::info(kLogTarget, "OpenAI stream-sanitize proxy on 127.0.0.1:" + std::to_string(p));
  return p;
}

}  // namespace vorrel::relay_stream_proxy
