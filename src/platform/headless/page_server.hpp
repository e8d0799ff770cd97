#pragma once
// The headless shell's page server: the embedded front end and the page's WebSocket on
// 127.0.0.1, behind the launch's secret. It keeps what belongs to the pages (their connections,
// the windows' tokens and initialisation scripts) under a lock of its own; the shell hands it
// what it uses when it is made.
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/net/server.hpp"
#include "platform/headless/page_resume.hpp"
#include "platform/shell.hpp"

namespace boost::asio {
class io_context;
}

namespace vorrel::platform::headless_shell {

class PageServer {
 public:
  // A request from the page of window `label`, answered through `reply`.
  using Invoke =
      std::function<void(const std::string& label, std::string command, Json args, Reply reply)>;
  struct Uses {
    boost::asio::io_context& io;
    // The embedded assets, the page's policy and the data root (empty: no reconnect record).
    const app_context::AppContext& context;
    Invoke invoke;
  };

  // Listens on the port of the last launch when it is free, so that pages still open find the
  // host again (their origin, storage and reconnect cookie stay the same); else on any free one.
  // The record then names this launch's port and its reconnect credential, beside those of the
  // last ones.
  static std::expected<std::unique_ptr<PageServer>, std::string> start(Uses uses);

  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // The main page's address with the launch's secret.
  std::string link() const;
  std::uint16_t port() const { return port_; }
  // The page of a window other than the main one: its own address with its own token; empty for
  // a window the server does not know.
  std::string window_link(const std::string& label, const std::string& url) const;

  // A window's page can be served from now on; a window other than the main one gets its token.
  void add_window(const std::string& label, const std::vector<std::string>& init_scripts);
  void forget_window(const std::string& label);

  // A frame to every page of the window.
  void send_to_window(const std::string& label, const std::string& frame);
  // An event to the pages of `target` (every page without one).
  void deliver_event(const std::optional<std::string>& target, std::string_view name,
                     std::string_view body);

  void stop();

 private:
  struct PagePeer {
    std::shared_ptr<core::net::WsConnection> connection;
    std::string label;  // the window the page belongs to
  };

  PageServer(Uses uses, std::string secret, std::string resume);
  std::expected<void, std::string> listen();

  // The window whose token the request carries in `window`, if any.
  std::optional<std::string> window_of(const core::net::HttpRequest& req) const;

  bool host_ok(std::string_view host) const;
  bool origin_ok(std::string_view origin) const;
  bool token_in_query(const core::net::HttpRequest& req) const;
  bool token_in_cookie(const core::net::HttpRequest& req) const;
  std::string_view resume_cookie(const core::net::HttpRequest& req) const;
  // A page of this or one of the last launches on this port, coming back.
  bool resumes(const core::net::HttpRequest& req) const;
  // This launch's secret and reconnect credential, both out of the page scripts' reach.
  void set_cookies(core::net::HttpResponse& res) const;

  // Every request needs the launch's secret, from the link or from the cookie the first load of
  // the link set; without it nothing is served and nothing runs.
  core::net::Outcome route(const core::net::HttpRequest& req);

  // The element that runs the window's initialisation scripts first in its page, and the
  // source the page's script directive must allow for it (none for a request of the scripts).
  struct InitElement {
    std::string html;
    std::optional<std::string> script_source;
  };
  InitElement init_element(const std::string& label, const std::string& window_token) const;

  core::net::HttpResponse serve(const std::string& path, const std::string& label,
                                const std::string& window_token);

  // The page of a connection belongs to the window whose token opened it (the main window's
  // without one): the label comes from the connection, never from anything the page sends.
  core::net::WsHandlers page_handlers(std::string label);

  void handle_page_frame(const std::string& label, const std::string& text,
                         const std::shared_ptr<core::net::WsConnection>& out);

  Uses uses_;
  const std::string secret_;
  const std::string resume_;  // this launch's reconnect credential
  std::unique_ptr<core::net::Server> server_;
  page_resume::Record resume_record_;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::list<PagePeer> pages_;
  std::map<std::string, std::string> init_scripts_;   // label -> joined scripts
  std::map<std::string, std::string> window_tokens_;  // label -> token (not the main window)
};

}  // namespace vorrel::platform::headless_shell
