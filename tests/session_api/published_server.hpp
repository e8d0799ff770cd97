#pragma once
// A session API server started for a test, with the address and token it published in its
// endpoint file (what a client on this machine reads to find it).
#include <expected>
#include <memory>
#include <string>

#include "session_api/endpoint.hpp"
#include "session_api/http_api.hpp"

namespace vorrel::session_api::testing {

struct PublishedServer {
  std::shared_ptr<SessionApiServer> server;
  std::string url, token;
};

inline std::expected<PublishedServer, std::string> start_published(ApiContextPtr ctx,
                                                                   ServerOptions options) {
  auto started = start_server(std::move(ctx), options);
  if (!started) return std::unexpected(started.error());
  auto endpoint = read_endpoint_file();
  if (!endpoint) return std::unexpected(std::string("no endpoint file after the start"));
  return PublishedServer{std::move(*started), endpoint->url, endpoint->token};
}

}  // namespace vorrel::session_api::testing
