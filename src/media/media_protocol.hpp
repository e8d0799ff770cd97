#pragma once
// The "media" scheme of the web views: local files by path, checked against the path scope and
// the Origin allow-list, in bounded pieces. The shell hands each request to `respond`, which
// never touches a file: four "media-proto-N" workers serve the requests, 48 more may wait, and
// what comes beyond is answered 503 "media busy" at once.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/schemes.hpp"

namespace vorrel::media_protocol {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::media_protocol";
inline constexpr int kWorkers = 4;
inline constexpr int kQueueCap = 48;

using Response = platform::schemes::SchemeResponse;
using Request = platform::schemes::SchemeRequest;

using Responder = platform::schemes::SchemeResponder;
struct Job {
  Request request;
  Responder responder;
};

// Queues the job to the worker pool (started by the first call); never waits.
void respond(Job job);
// Serves one request on the calling thread and answers it exactly once.
void handle_request(Job job);

Response text_response(int status, std::string_view text);
// Hands the response to the responder; an exception thrown there is logged and swallowed.
void answer(const Responder& responder, Response response);

// The path a URL names: its path without the query, one leading '/' removed, %-decoded.
std::string path_of_url(std::string_view url);

}  // namespace vorrel::media_protocol
