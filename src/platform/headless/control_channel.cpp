// The headless shell's control channel: one JSON request a line on a 0600 local socket
// (invoke, inject, query), answered on the same line, with the events written between.
#include "platform/headless/headless_shell_impl.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iterator>
#include <list>
#include <optional>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/detail/base64.hpp>

#include "core/app.hpp"
#include "core/json.hpp"
#include "core/json_limits.hpp"
#include "core/logging.hpp"
#include "core/net/local_listener.hpp"
#include "core/net/memory.hpp"
#include "core/net/server.hpp"
#include "platform/dialogs.hpp"
#include "platform/headless/child_views_model.hpp"
#include "platform/headless/control_fields.hpp"
#include "platform/headless/files_control.hpp"
#include "platform/headless/headless_shell_impl.hpp"
#include "platform/headless/line_writer.hpp"
#include "platform/headless/page_resume.hpp"
#include "platform/page_downloads.hpp"

namespace vorrel::platform::headless_shell {

namespace {

// The largest request line the control socket takes: room for the largest payload a command
// admits (an attachment or an export of 40 MiB travels as 56 MB of Base64).
constexpr std::size_t kMaxControlLine = detail::kPageFrameAttachment;

}  // namespace

Status HeadlessShell::start_control(const std::string& path) {
  auto listener = core::net::LocalListener::bind(app().runtime().io(), path);
  if (!listener) return std::unexpected("control socket: " + listener.error());
  control_listener_ = std::move(*listener);
  return {};
}

void HeadlessShell::accept_control() {
  control_listener_->start([this](int fd) {
    local::socket socket(asio::make_strand(app().runtime().io()));
    boost::system::error_code ec;
    socket.assign(local(), fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    auto ex = socket.get_executor();
    asio::co_spawn(ex, control_session(std::move(socket)), asio::detached);
  });
}

asio::awaitable<bool> HeadlessShell::skip_to_line_end(local::socket& sock, std::string& buffer) {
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

asio::awaitable<void> HeadlessShell::control_session(local::socket raw) {
  auto sock = std::make_shared<local::socket>(std::move(raw));
  Strand strand = *sock->get_executor().target<Strand>();
  // Events are written on the thread that emits them while the peer keeps up: no pool wake.
  auto out = detail::socket_frame_queue(sock, strand);
  {
    std::lock_guard lock(mutex_);
    controls_.push_back({out});
  }
  std::string buffer;
  // What a large line held goes with it, and the freed memory back to the system: a line cut
  // short by its limit or by the peer's leaving as well as one that was handled.
  auto let_go = [&buffer, &io = app().runtime().io()](std::size_t bytes) {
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
    if (!line.empty()) handle_control_line(line, out);
    line = std::string();
    let_go(n);
  }
  // Gone at once: replies still in flight find the queue closed.
  {
    std::lock_guard lock(mutex_);
    controls_.remove_if([&](const ControlPeer& p) { return p.out == out; });
  }
  out->close();
  boost::system::error_code ignored;
  sock->close(ignored);
}

void HeadlessShell::handle_control_line(const std::string& line,
                                        const std::shared_ptr<detail::FrameQueue<Strand>>& out) {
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
    invoke_from_page(*label, Channel::Control, req["invoke"].get<std::string>(), std::move(args),
                     [answer, size = line.size(), &io = app().runtime().io()](
                         bool ok, std::string body, bool bytes) {
                       answer(ok, bytes ? dump(Json{{"bytes", base64(body)}}) : body);
                       core::net::give_back_after(size, io);
                     });
    return;
  }
  if (!req.contains("inject") && !req.contains("query"))
    return answer(false, dump("unknown request: expected invoke, inject or query"));
  auto posted = run_on_main([this, req, answer] {
    std::expected<Json, std::string> result;
    try {
      result = req.contains("inject") ? inject(req) : query(req);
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

std::expected<Json, std::string> HeadlessShell::inject(const Json& req) {
  auto what = detail::string_field(req, "inject", "");
  if (!what) return std::unexpected(what.error());
  if (*what == "window") return inject_window(req);
  if (auto files = headless_files::inject(*this, *what, req)) return *files;
  if (auto views = headless_views::inject(*what, req)) return *views;
  if (*what == "cursor") {
    auto x = detail::number_field(req, "x", 0);
    if (!x) return std::unexpected(x.error());
    auto y = detail::number_field(req, "y", 0);
    if (!y) return std::unexpected(y.error());
    std::lock_guard lock(mutex_);
    cursor_ = std::pair{*x, *y};
    return Json(nullptr);
  }
  if (*what == "monitors") return inject_monitors(req);
  if (*what == "tray_menu" || *what == "app_menu") {
    auto item = detail::string_field(req, "item", "");
    if (!item) return std::unexpected(item.error());
    if (*what == "app_menu") {
      menu_event_from_backend(*item);
      return Json(nullptr);
    }
    if (!has_tray()) return std::unexpected("no tray icon");
    tray_menu_event_from_backend(*item);
    return Json(nullptr);
  }
  if (*what == "tray_icon") return inject_tray_icon(req);
  if (*what == "save_dialog") {
    // {"inject":"save_dialog","path":"/x"} answers the next save dialog; no path: a cancel.
    auto path = detail::string_field(req, "path", "");
    if (!path) return std::unexpected(path.error());
    queue_save_answer(path->empty() ? std::nullopt : std::optional<std::string>(*path));
    return Json(nullptr);
  }
  if (*what == "deep_link") {
    if (!req.contains("urls") || !req["urls"].is_array())
      return std::unexpected("deep_link needs a list of urls");
    app().emitter().emit("deep-link://new-url", req["urls"]);
    return Json(nullptr);
  }
  if (*what == "second_instance") {
    auto args = detail::strings_field(req, "args");
    if (!args) return std::unexpected(args.error());
    auto cwd = detail::string_field(req, "cwd", "");
    if (!cwd) return std::unexpected(cwd.error());
    if (handlers().second_instance) handlers().second_instance(*args, *cwd);
    return Json(nullptr);
  }
  return std::unexpected("unknown injection: " + *what);
}

std::expected<Json, std::string> HeadlessShell::inject_window(const Json& req) {
  auto label = detail::string_field(req, "label", "main");
  if (!label) return std::unexpected(label.error());
  auto kind = detail::string_field(req, "kind", "");
  if (!kind) return std::unexpected(kind.error());
  if (!window(*label)) return std::unexpected("window not found: " + *label);
  auto w = *window(*label);
  WindowEvent ev{WindowEvent::Kind::Resized};
  if (*kind == "close_requested") {
    ev.kind = WindowEvent::Kind::CloseRequested;
  } else if (*kind == "focused") {
    auto focused = detail::bool_field(req, "focused", true);
    if (!focused) return std::unexpected(focused.error());
    ev = {WindowEvent::Kind::Focused, *focused};
  } else if (*kind == "resized" || *kind == "moved") {
    const bool resized = *kind == "resized";
    auto a = detail::number_field(req, resized ? "width" : "x", resized ? w.width : w.x);
    if (!a) return std::unexpected(a.error());
    auto b = detail::number_field(req, resized ? "height" : "y", resized ? w.height : w.y);
    if (!b) return std::unexpected(b.error());
    ev.kind = resized ? WindowEvent::Kind::Resized : WindowEvent::Kind::Moved;
    update_model(*label, [&](WindowState& s) {
      (resized ? s.width : s.x) = *a;
      (resized ? s.height : s.y) = *b;
    });
  } else if (*kind == "scale_factor_changed") {
    ev.kind = WindowEvent::Kind::ScaleFactorChanged;
  } else if (*kind == "destroyed") {
    // Gone from the model first, as the window is gone when a real one reports this.
    remove_from_model(*label);
    {
      std::lock_guard lock(mutex_);
      window_tokens_.erase(*label);
      init_scripts_.erase(*label);
    }
    window_event_from_backend(*label, WindowEvent{WindowEvent::Kind::Destroyed});
    return Json(nullptr);
  } else {
    return std::unexpected("unknown window event kind: " + *kind);
  }
  window_event_from_backend(*label, ev);
  return Json(nullptr);
}

std::expected<Json, std::string> HeadlessShell::inject_monitors(const Json& req) {
  if (!req.contains("monitors") || !req["monitors"].is_array())
    return std::unexpected("\"monitors\" must be a list");
  std::vector<Monitor> list;
  try {
    for (const auto& m : req["monitors"]) {
      Monitor mon{m.value("name", "headless"),
                  m.at("x").get<int>(),
                  m.at("y").get<int>(),
                  m.at("width").get<unsigned>(),
                  m.at("height").get<unsigned>(),
                  m.value("scale", 1.0),
                  {}};
      mon.work_area = {mon.x, mon.y, mon.width, mon.height};
      if (auto wa = m.find("workArea"); wa != m.end())
        mon.work_area = {wa->at("x").get<int>(), wa->at("y").get<int>(),
                         wa->at("width").get<unsigned>(), wa->at("height").get<unsigned>()};
      list.push_back(std::move(mon));
    }
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("bad monitor: ") + e.what());
  }
  std::lock_guard lock(mutex_);
  monitors_ = std::move(list);
  return Json(nullptr);
}

std::expected<Json, std::string> HeadlessShell::inject_tray_icon(const Json& req) {
  if (!has_tray()) return std::unexpected("no tray icon");
  auto kind = detail::string_field(req, "kind", "click");
  if (!kind) return std::unexpected(kind.error());
  auto button = detail::string_field(req, "button", "Left");
  if (!button) return std::unexpected(button.error());
  static const std::map<std::string, TrayIconEvent::Kind, std::less<>> kinds = {
      {"click", TrayIconEvent::Kind::Click},
      {"double_click", TrayIconEvent::Kind::DoubleClick},
      {"enter", TrayIconEvent::Kind::Enter},
      {"move", TrayIconEvent::Kind::Move},
      {"leave", TrayIconEvent::Kind::Leave}};
  auto k = kinds.find(*kind);
  if (k == kinds.end()) return std::unexpected("unknown tray icon event kind: " + *kind);
  tray_icon_event_from_backend(TrayIconEvent{k->second, *button});
  return Json(nullptr);
}

std::expected<Json, std::string> HeadlessShell::query(const Json& req) {
  auto name = detail::string_field(req, "query", "");
  if (!name) return std::unexpected(name.error());
  const std::string& what = *name;
  if (auto views = headless_views::query(what, req)) return *views;
  if (what == "dialogs") {
    Json out = Json::array();
    for (const auto& r : dialog_records()) out.push_back(Json{{"kind", r.kind}, {"text", r.text}});
    return out;
  }
  if (what == "windows") {
    Json out = Json::array();
    for (const auto& l : window_labels())
      if (auto w = window(l)) {
        auto row = window_state_to_json(*w);
        row["url"] = window_link(*w);
        out.push_back(std::move(row));
      }
    return out;
  }
  if (what == "tray") {
    std::lock_guard lock(mutex_);
    if (!tray_) return Json{{"exists", false}};
    return Json{{"exists", true},
                {"id", tray_->id},
                {"tooltip", tray_->tooltip},
                {"title", tray_title_},
                {"menu", menu_to_json(tray_->menu)}};
  }
  if (what == "badge") {
    std::lock_guard lock(mutex_);
    return Json{{"count", badge_ ? Json(*badge_) : Json(nullptr)}};
  }
  if (what == "menu") return menu_to_json(app_menu());
  if (what == "monitors") {
    Json out = Json::array();
    for (const auto& m : monitors())
      out.push_back({{"name", m.name},
                     {"x", m.x},
                     {"y", m.y},
                     {"width", m.width},
                     {"height", m.height},
                     {"scale", m.scale},
                     {"workArea",
                      {{"x", m.work_area.x},
                       {"y", m.work_area.y},
                       {"width", m.work_area.width},
                       {"height", m.work_area.height}}}});
    return out;
  }
  if (what == "server") return Json{{"url", link()}};
  return std::unexpected("unknown query: " + what);
}

}  // namespace vorrel::platform::headless_shell
