#include "app/local_servers.hpp"

#include <sys/stat.h>

#include "core/app.hpp"
#include "core/logging.hpp"
#include "media/editors.hpp"
#include "media/media_file.hpp"
#include "media/media_protocol.hpp"
#include "models/base_url.hpp"
#include "models/relay.hpp"
#include "platform/asset_scope.hpp"
#include "platform/schemes.hpp"
#include "session_api/session_media.hpp"
#include "store/data_root.hpp"
#include "store/store_files.hpp"

namespace vorrel::local_servers {

std::expected<std::shared_ptr<MediaServerHandle>, std::string> start_media_server(App& app) {
  auto server = media_server::start(app.runtime());
  if (!server) return std::unexpected(server.error());
  return std::shared_ptr<MediaServerHandle>(std::move(*server));
}
std::expected<std::shared_ptr<SessionApiHandle>, std::string> start_session_api(App& app) {
  auto ctx = session_api::app_context(app);
  auto server = session_api::start_server(ctx);
  if (!server) return std::unexpected(server.error());
  return std::make_shared<SessionApiHandle>(
      SessionApiHandle{(*server)->url(), std::move(*server), std::move(ctx)});
}
std::expected<std::uint16_t, std::string> serve_relay_stream_proxy(App&) {
  return relay_stream_proxy::ensure_started();
}
std::expected<void, std::string> repair_provider_base_urls() {
  auto repaired = relay_stream_proxy::repair_provider_base_urls();
  if (!repaired) return std::unexpected(repaired.error());
  return {};
}

namespace {

boost::asio::awaitable<void> local_servers_task(App& app) {
  constexpr std::string_view t = "vorrel_app_lib";
  auto media = local_servers::start_media_server(app);
  if (!media) {
    logging::error(t, "media server failed to start — local media previews may break",
                   {logging::field("error", media.error())});
  } else {
    logging::info(t, "media server ready", {logging::field("base_url", (*media)->base_url)});
    app.states().manage(std::make_shared<session_media::MediaServerEndpoint>(
        session_media::MediaServerEndpoint{(*media)->base_url, (*media)->token}));
    app.states().manage(*media);
  }
  auto api = local_servers::start_session_api(app);
  if (!api) {
    logging::error(t, "session api failed to start — external list/send is unavailable",
                   {logging::field("error", api.error())});
  } else {
    logging::info(t, "session api ready", {logging::field("url", (*api)->url)});
    app.states().manage(*api);
  }
  if (auto relay = local_servers::serve_relay_stream_proxy(app); !relay)
    logging::warn(t, "relay stream proxy failed to start",
                  {logging::field("error", relay.error())});
  try {
    auto repaired = co_await app.runtime().run_blocking(
        [] { return local_servers::repair_provider_base_urls(); });
    if (!repaired)
      logging::warn(t, "relay stream proxy base_url repair failed",
                    {logging::field("error", repaired.error())});
  } catch (const std::exception& e) {
    logging::warn(t, "relay stream proxy base_url repair join failed",
                  {logging::field("error", e.what())});
  }
}

}  // namespace

namespace {

namespace schemes = platform::schemes;

// The handler's answers carry the sandbox headers: a user's file opened from the page's origin
// (an SVG, an HTML preview) runs nothing there.
schemes::SchemeHandler sandboxed(schemes::SchemeHandler inner) {
  return [inner = std::move(inner)](schemes::SchemeRequest request,
                                    schemes::SchemeResponder responder) {
    inner(std::move(request), [responder = std::move(responder)](schemes::SchemeResponse r) {
      media_file::add_sandbox_headers(r.headers);
      responder(std::move(r));
    });
  };
}

schemes::SchemeResponse forbidden() {
  schemes::SchemeResponse r;
  r.status = 403;
  r.headers = {{"content-type", "text/plain; charset=utf-8"}, {"cache-control", "no-store"}};
  r.body = "forbidden";
  return r;
}

// The asset scope's handler, with the store's own files kept out: every entry of the store's
// table and the sign-in and credential files of every agent home, by name or by identity.
schemes::SchemeHandler asset_handler() {
  namespace asset_scope = platform::asset_scope;
  auto inner = asset_scope::make_handler(
      asset_scope::make_scope(asset_scope::current_folders(store::app_data_root(),
                                                           store::agent_home_dir("independent"))),
      [](const std::filesystem::path& p) { return media_file::mime_for_path(p.string()); });
  return [inner = std::move(inner)](schemes::SchemeRequest request,
                                    schemes::SchemeResponder responder) {
    std::error_code ec;
    const auto real = std::filesystem::canonical(asset_scope::path_of_url(request.url), ec);
    struct stat st {};
    if (!ec && ::stat(real.c_str(), &st) == 0 && store::StoreFiles::current().covers(real, &st)) {
      logging::warn("vorrel_app_lib::asset_scope", "asset request for a store file refused");
      return responder(forbidden());
    }
    inner(std::move(request), std::move(responder));
  };
}

}  // namespace

void register_file_schemes() {
  schemes::set_handler(
      "media", sandboxed([](schemes::SchemeRequest request, schemes::SchemeResponder responder) {
        media_protocol::respond({std::move(request), std::move(responder)});
      }));
  schemes::set_handler("asset", sandboxed(asset_handler()));
}

void start_local_servers(App& app) {
  register_file_schemes();
  // The first scan of each run announces its list to the page.
  editors::spawn_editor_scan(&app);
  app.runtime().spawn("local-servers", [&app] { return local_servers_task(app); });
}

}  // namespace vorrel::local_servers
