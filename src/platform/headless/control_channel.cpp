// The headless shell's control channel: one JSON request a line on a 0600 local socket
// (invoke, inject, query), answered on the same line, with the events written between.
#include "platform/headless/control_channel.hpp"

#include <unistd.h>

#include <iterator>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/json.hpp"
#include "core/json_limits.hpp"
#include "core/logging.hpp"
#include "core/net/memory.hpp"
#include "platform/headless/control_fields.hpp"
#include "platform/headless/reply_text.hpp"

namespace vorrel::platform::headless_shell {

namespace asio = boost::asio;

namespace {

// The largest request line the control socket takes: room for the largest payload a command
// admits (an attachment or an export of 40 MiB travels as 56 MB of Base64).
constexpr std::size_t kMaxControlLine = detail::kPageFrameAttachment;

}  // namespace

std::expected<std::unique_ptr<ControlChannel>, std::string> ControlChannel::bind(
    const std::filesystem::path& path, Uses uses) {
  auto listener = core::net::LocalListener::bind(uses.io, path);
  if (!listener) return std::unexpected("control socket: " + listener.error());
  return std::unique_ptr<ControlChannel>(new ControlChannel(std::move(*listener), std::move(uses)));
}

ControlChannel::ControlChannel(std::unique_ptr<core::net::LocalListener> listener, Uses uses)
    : uses_(std::move(uses)), listener_(std::move(listener)) {}

ControlChannel::~ControlChannel() {
  listener_.reset();  // stops accepting and removes the socket
}

void ControlChannel::accept() {
  listener_->start([this](int fd) {
    local::socket socket(asio::make_strand(uses_.io));
    boost::system::error_code ec;
    socket.assign(local(), fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    auto ex = socket.get_executor();
    asio::co_spawn(ex, session(std::move(socket)), asio::detached);
  });
}

void ControlChannel::deliver_event(const std::optional<std::string>& target, std::string_view name,
                                   std::string_view body) {
  std::lock_guard lock(mutex_);
  if (peers_.empty()) return;
  using namespace std::string_view_literals;  // the pieces' lengths known where they are written
  std::string frame;
  frame.reserve(name.size() + body.size() + 48);
  frame.append(R"({"event":)"sv);
  core::json::append_string(frame, name);
  frame.append(R"(,"payload":)"sv).append(body);
  if (target) core::json::append_string(frame.append(R"(,"target":)"sv), *target);
  frame.append("}\n"sv);
  for (auto it = peers_.begin(); it != peers_.end(); ++it)
    (*it)->send(std::next(it) == peers_.end() ? std::move(frame) : frame);
}

asio::awaitable<bool> ControlChannel::skip_to_line_end(local::socket& sock, std::string& buffer) {
  std::string chunk(64 * 1024, '\0');
  for (;;) {
    auto [ec, n] =
        co_await sock.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;
    const auto got = std::string_view(chunk).substr(0, n);
    if (const auto nl = got.find('\n'); nl != std::string_view::npos) {
      buffer.assign(got.substr(nl + 1));
      co_return true;
    }
  }
}

asio::awaitable<void> ControlChannel::session(local::socket raw) {
  auto sock = std::make_shared<local::socket>(std::move(raw));
  Strand strand = *sock->get_executor().target<Strand>();
  // Events are written on the thread that emits them while the peer keeps up: no pool wake.
  auto out = detail::socket_frame_queue(sock, strand);
  {
    std::lock_guard lock(mutex_);
    peers_.push_back(out);
  }
  std::string buffer;
  // What a large line held goes with it, and the freed memory back to the system: a line cut
  // short by its limit or by the peer's leaving as well as one that was handled.
  auto let_go = [&buffer, &io = uses_.io](std::size_t bytes) {
    if (bytes < core::net::kTrimAfterBytes) return;
    buffer.shrink_to_fit();
    core::net::give_back_after(bytes, io);
  };
  for (;;) {
    auto [ec, n] =
        co_await asio::async_read_until(*sock, asio::dynamic_buffer(buffer, kMaxControlLine), '\n',
                                        asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::not_found) {
      // The line is refused by its start and skipped to its end; the channel stays open.
      logging::warn(kLogTarget, "control line over the size limit: refused",
                    {logging::field("limit", kMaxControlLine)});
      const auto head = detail::page_frame_head(std::string_view(buffer).substr(0, 4096));
      out->send(R"({"id":)" + dump(head.id) + R"(,"ok":false,"error":)" +
                dump(fmt::format("request too large: a control line takes at most {} bytes",
                                 kMaxControlLine)) +
                "}\n");
      const std::size_t held = buffer.capacity();
      buffer.clear();
      let_go(held);
      if (!co_await skip_to_line_end(*sock, buffer)) break;
      continue;
    }
    if (ec) {
      const std::size_t held = buffer.capacity();
      buffer = std::string();
      let_go(held);
      break;
    }
    std::string line = buffer.substr(0, n - 1);
    buffer.erase(0, n);
    handle_line(line, out);  // an empty line too: every line is answered
    line = std::string();
    let_go(n);
  }
  // Gone at once: replies still in flight find the queue closed.
  {
    std::lock_guard lock(mutex_);
    peers_.remove(out);
  }
  out->close();
  boost::system::error_code ignored;
  sock->close(ignored);
}

void ControlChannel::handle_line(const std::string& line, const Out& out) {
  auto parsed = core::json::parse_bounded(line, {.max_bytes = kMaxControlLine});
  Json req = parsed ? std::move(*parsed) : Json(nullptr);
  Json id = req.is_object() && req.contains("id") ? req["id"] : Json(nullptr);
  auto answer = [out, id](bool ok, const std::string& body) {
    out->send(R"({"id":)" + dump(id) +
              (ok ? R"(,"ok":true,"result":)" : R"(,"ok":false,"error":)") + body + "}\n");
  };
  if (!parsed) return answer(false, dump("request is not valid JSON: " + parsed.error()));
  if (!req.is_object()) return answer(false, dump("request is not a JSON object"));
  if (req.contains("invoke")) {
    if (!req["invoke"].is_string()) return answer(false, dump("\"invoke\" must name a command"));
    auto label = detail::string_field(req, "window", "main");
    if (!label) return answer(false, dump(label.error()));
    Json args = req.contains("args") ? req["args"] : Json::object();
    uses_.invoke(
        *label, req["invoke"].get<std::string>(), std::move(args),
        [answer, size = line.size(), &io = uses_.io](bool ok, std::string body, bool bytes) {
          answer(ok, bytes ? dump(Json{{"bytes", base64(body)}}) : body);
          core::net::give_back_after(size, io);
        });
    return;
  }
  if (!req.contains("inject") && !req.contains("query"))
    return answer(false, dump("unknown request: expected invoke, inject or query"));
  auto posted = uses_.run_on_main([this, req, answer] {
    std::expected<Json, std::string> result;
    try {
      result = req.contains("inject") ? uses_.inject(req) : uses_.query(req);
    } catch (const std::exception& e) {
      result = std::unexpected(std::string(e.what()));
    }
    if (result)
      answer(true, dump(*result));
    else
      answer(false, dump(result.error()));
  });
  if (!posted) answer(false, dump(posted.error()));
}

}  // namespace vorrel::platform::headless_shell
