#include "session_api/cli_client.hpp"
#include "core/http_client.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <sstream>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "session_api/endpoint.hpp"
#include "session_api/listing.hpp"
#include "session_api/turn_result.hpp"

namespace vorrel::session_api {

using core::json::OrderedJson;

namespace {

constexpr const char* kUsage = "usage: --session-send <session-id> --prompt <text>";
constexpr long kReplyTimeoutSeconds = 20;
// An endpoint that accepts and says nothing is a stale listener (a child of a host that died
// kept the port open), not an app still at work.
constexpr long kHealthTimeoutMs = 2000;

bool has_arg(const std::vector<std::string>& args, std::string_view name) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == name) return true;
  return false;
}

bool is_unicode_blank(std::string_view s) {
  // ASCII white space plus the common Unicode spaces (NBSP, ideographic space, the U+2000 block).
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
      ++i;
    } else if (s.substr(i, 2) == "\xc2\xa0" || s.substr(i, 2) == "\xc2\x85") {
      i += 2;
    } else if (s.substr(i, 3) == "\xe3\x80\x80" || s.substr(i, 3) == "\xe1\x9a\x80" ||
               s.substr(i, 3) == "\xe2\x80\xa8" || s.substr(i, 3) == "\xe2\x80\xa9" ||
               s.substr(i, 3) == "\xe2\x80\xaf" || s.substr(i, 3) == "\xe2\x81\x9f" ||
               (s.substr(i, 2) == "\xe2\x80" && i + 2 < s.size() &&
                static_cast<unsigned char>(s[i + 2]) >= 0x80 &&
                static_cast<unsigned char>(s[i + 2]) <= 0x8a)) {
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

// The standard phrase, or the client's own words for a status it does not know.
std::string reason_phrase(long code) {
  const auto phrase = core::http::reason_phrase(code);
  return phrase.empty() ? std::string("<unknown status code>") : std::string(phrase);
}

struct HttpReply {
  long status;
  std::string body;
};

struct HttpFailure {
  std::string text;
  // The connection was refused or the host could not be found: nobody listens there. A time
  // limit reached is not this: something may be listening and still working on the request.
  bool unreachable = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

std::expected<HttpReply, HttpFailure> http(const std::string& method, const std::string& url,
                                           const std::string& token,
                                           const std::optional<std::string>& body,
                                           std::optional<long> total_timeout_ms = std::nullopt) {
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(HttpFailure{"cannot create the HTTP client"});
  std::string response;
  char error[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  if (body) headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kReplyTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 2 * kReplyTimeoutSeconds);
  if (total_timeout_ms) {
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, *total_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, *total_timeout_ms);
  }
  // The token goes to the loopback address only, never through a proxy.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body ? body->c_str() : "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body ? body->size() : 0));
  }
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    std::string text = curl_easy_strerror(rc);
    if (error[0]) text += std::string(": ") + error;
    bool unreachable = rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST;
    if (unreachable) text += " (connection refused)";
    return std::unexpected(
        HttpFailure{"error sending request for url (" + url + "): " + text, unreachable});
  }
  return HttpReply{status, std::move(response)};
}

std::string base_url(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Whether something answers HTTP at the endpoint within the health time limit; any status
// counts as an answer.
std::expected<void, HttpFailure> endpoint_answers(const EndpointFile& endpoint) {
  auto reply = http("GET", base_url(endpoint.url) + "/v1/health", endpoint.token, std::nullopt,
                    kHealthTimeoutMs);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

void print_turn_result(const TurnResult& r) {
  std::cout << to_pretty_json(r) << "\n";
}

TurnResult failure_result(const SendRequest& send, TurnStatus status, std::string message) {
  auto r = failed_result(status, send.session_id, std::move(message));
  r.idempotency_key = send.idempotency_key;
  return r;
}

int exit_status_of(const TurnResult& result) {
  if (result.ok) return 0;
  if (result.status == TurnStatus::Busy) return 3;
  if (result.status == TurnStatus::AppNotRunning) return 2;
  return 1;
}

int send(const SendRequest& request) {
  auto endpoint = read_endpoint_file();
  if (!endpoint) {
    auto r = failure_result(request, TurnStatus::AppNotRunning,
                            "Vorrel App is not running. Start the app (or leave it in the "
                            "tray), then retry.");
    print_turn_result(r);
    return 2;
  }
  if (auto answers = endpoint_answers(*endpoint); !answers) {
    auto r = failure_result(request, TurnStatus::AppNotRunning,
                            "Vorrel App is not running (" + answers.error().text +
                                "). Start the app (or leave it in the tray), then retry.");
    print_turn_result(r);
    return 2;
  }
  OrderedJson body;
  body["prompt"] = request.prompt;
  body["idempotencyKey"] =
      request.idempotency_key ? OrderedJson(*request.idempotency_key) : OrderedJson();
  // Encoded, an id can never change the path.
  auto url = base_url(endpoint->url) + "/v1/sessions/" +
             core::text::percent_encode(request.session_id) + "/turns";
  auto reply = http("POST", url, endpoint->token, core::json::compact(body));
  std::optional<TurnResult> result;
  HttpFailure failure;
  if (!reply) {
    failure = reply.error();
  } else if (!(result = parse_turn_result(reply->body))) {
    failure.text = "error decoding response body: not a turn result";
  }
  if (result) {
    print_turn_result(*result);
    return exit_status_of(*result);
  }
  // The classification comes from the transport's own code, never from the failure's text:
  // that text holds the URL, whose port digits or session id could read as anything.
  TurnResult r = failure.unreachable
                     ? failure_result(request, TurnStatus::AppNotRunning,
                                      "Vorrel App is not running (" + failure.text +
                                          "). Start the app (or leave it in the tray), then retry.")
                     : failure_result(request, TurnStatus::Error,
                                      "session-api request failed (" + failure.text +
                                          ") for session " + request.session_id);
  print_turn_result(r);
  return exit_status_of(r);
}

void print_list(const std::vector<SessionListItem>& items) {
  std::cout << core::json::pretty(session_list_to_json(items)) << "\n";
}

std::optional<std::vector<SessionListItem>> list_remote(const EndpointFile& endpoint,
                                                        bool include_archived) {
  auto url = base_url(endpoint.url) +
             "/v1/sessions?include_archived=" + (include_archived ? "true" : "false");
  std::string failure;
  auto answers = endpoint_answers(endpoint);
  auto reply = answers ? http("GET", url, endpoint.token, std::nullopt)
                       : std::expected<HttpReply, HttpFailure>(std::unexpected(answers.error()));
  if (!reply) {
    failure = reply.error().text;
  } else if (reply->status < 200 || reply->status > 299) {
    failure = "HTTP " + std::to_string(reply->status) + " " + reason_phrase(reply->status);
  } else if (auto items = parse_session_list(reply->body)) {
    return std::move(*items);
  } else {
    failure = "error decoding response body: " + items.error();
  }
  std::cerr << "session-api: " << failure << "; falling back to local index\n";
  return std::nullopt;
}

int list(const ListRequest& request) {
  std::optional<std::vector<SessionListItem>> items;
  if (auto endpoint = read_endpoint_file())
    items = list_remote(*endpoint, request.include_archived);
  if (!items) items = list_session_items(request.include_archived);
  print_list(*items);
  return 0;
}

}  // namespace

std::optional<std::string> option_value(const std::vector<std::string>& args,
                                        std::string_view name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != name) continue;
    if (i + 1 >= args.size()) return std::nullopt;
    const auto& next = args[i + 1];
    if (next.size() > 1 && next.starts_with("--")) return std::nullopt;
    return next;
  }
  return std::nullopt;
}

SessionApiCliRequest parse_cli_args(const std::vector<std::string>& args) {
  if (args.size() <= 1) return Refusal{kNotASessionApiCommand};
  if (has_arg(args, "--sessions")) return ListRequest{has_arg(args, "--include-archived")};
  std::size_t send_at = 0;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--session-send") {
      send_at = i;
      break;
    }
  }
  if (send_at == 0) return Refusal{kNotASessionApiCommand};
  if (send_at + 1 >= args.size()) return Refusal{kUsage};
  std::string id(core::text::trim(args[send_at + 1]));
  if (id.empty() || (id.size() > 1 && id.starts_with("--"))) return Refusal{kUsage};
  // Option values are looked up past the program path only.
  std::vector<std::string> rest(args.begin() + 1, args.end());
  std::string prompt;
  if (auto p = option_value(rest, "--prompt")) {
    prompt = *p;
  } else if (auto file = option_value(rest, "--prompt-file")) {
    std::string content;
    if (*file == "-") {
      content.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
      auto read = core::fs::read_file(*file);
      if (!read) return Refusal{*file + ": " + core::fs::error_text(read.error())};
      content = std::move(*read);
    }
    if (!core::text::is_valid_utf8(content)) return Refusal{"stream did not contain valid UTF-8"};
    prompt = std::move(content);
  } else {
    return Refusal{"provide --prompt <text> or --prompt-file <path>"};
  }
  if (is_unicode_blank(prompt)) return Refusal{"empty prompt"};
  return SendRequest{id, prompt, option_value(rest, "--idempotency-key")};
}

bool is_client_request(const SessionApiCliRequest& request) {
  auto* refusal = std::get_if<Refusal>(&request);
  return !refusal || refusal->message != kNotASessionApiCommand;
}

int run_cli_client(const SessionApiCliRequest& request) {
  if (auto* refusal = std::get_if<Refusal>(&request)) {
    std::cerr << refusal->message << "\n";
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (auto* l = std::get_if<ListRequest>(&request)) return list(*l);
  return send(std::get<SendRequest>(request));
}

bool env_flag(const char* name) {
  auto v = core::text::env_utf8(name);
  if (!v) return false;
  auto t = core::text::ascii_lower(core::text::trim(*v));
  return t == "1" || t == "on" || t == "yes" || t == "true";
}

}  // namespace vorrel::session_api
