#include "session_api/cli_client.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "core/json.hpp"
#include "core/text.hpp"
#include "session_api/endpoint.hpp"
#include "session_api/listing.hpp"

namespace vorrel::session_api {

using core::json::Json;
using core::json::OrderedJson;

namespace {

constexpr const char* kUsage = "usage: --session-send <session-id> --prompt <text>";
constexpr long kReplyTimeoutSeconds = 20;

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

std::string reason_phrase(long code) {
  switch (code) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "<unknown status code>";
  }
}

struct HttpReply {
  long status;
  std::string body;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

std::expected<HttpReply, std::string> http(const std::string& method, const std::string& url,
                                           const std::string& token,
                                           const std::optional<std::string>& body) {
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(std::string("cannot create the HTTP client"));
  std::string response;
  char error[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
  if (body) headers = curl_slist_append(headers, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kReplyTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 2 * kReplyTimeoutSeconds);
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
    return std::unexpected("error sending request for url (" + url + "): " + text);
  }
  return HttpReply{status, std::move(response)};
}

std::string base_url(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

const char* kStatuses[] = {"accepted",        "completed",       "busy", "queued",
                           "app_not_running", "session_missing", "error"};

bool known_status(const std::string& s) {
  for (const char* k : kStatuses)
    if (s == k) return true;
  return false;
}

// A reply body that is a turn result: "ok", "status" and "sessionId" required.
std::optional<Json> read_turn_result(const std::string& body) {
  auto parsed = core::json::parse(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& j = *parsed;
  auto ok = core::json::get_bool(j, "ok");
  auto status = core::json::get_string(j, "status");
  auto session = core::json::get_string(j, "sessionId");
  if (!ok || !status || !session || !known_status(*status)) return std::nullopt;
  for (const char* key : {"idempotencyKey", "message", "queueItemId", "queuedPrompt"}) {
    if (auto it = j.find(key); it != j.end() && !it->is_null() && !it->is_string())
      return std::nullopt;
  }
  return j;
}

void print_turn_result(const Json& r) {
  OrderedJson out;
  out["ok"] = r.at("ok");
  out["status"] = r.at("status");
  out["sessionId"] = r.at("sessionId");
  for (const char* key : {"idempotencyKey", "message", "queueItemId", "queuedPrompt"}) {
    if (auto it = r.find(key); it != r.end() && !it->is_null()) out[key] = *it;
  }
  std::cout << core::json::pretty(out) << "\n";
}

Json failure_result(const SendRequest& send, const char* status, std::string message) {
  Json r{{"ok", false},
         {"status", status},
         {"sessionId", send.session_id},
         {"message", std::move(message)}};
  if (send.idempotency_key) r["idempotencyKey"] = *send.idempotency_key;
  return r;
}

int exit_status_of(const Json& result) {
  if (result.at("ok").get<bool>()) return 0;
  auto status = result.at("status").get<std::string>();
  if (status == "busy") return 3;
  if (status == "app_not_running") return 2;
  return 1;
}

int send(const SendRequest& request) {
  auto endpoint = read_endpoint_file();
  if (!endpoint) {
    auto r = failure_result(request, "app_not_running",
                            "Vorrel App is not running. Start the app (or leave it in the "
                            "tray), then retry.");
    print_turn_result(r);
    return 2;
  }
  OrderedJson body;
  body["prompt"] = request.prompt;
  body["idempotencyKey"] =
      request.idempotency_key ? OrderedJson(*request.idempotency_key) : OrderedJson();
  auto url = base_url(endpoint->url) + "/v1/sessions/" + request.session_id + "/turns";
  auto reply = http("POST", url, endpoint->token, core::json::compact(body));
  std::optional<Json> result;
  std::string failure;
  if (!reply) {
    failure = reply.error();
  } else if (!(result = read_turn_result(reply->body))) {
    failure = "error decoding response body: not a turn result";
  }
  if (result) {
    print_turn_result(*result);
    return exit_status_of(*result);
  }
  auto lower = core::text::ascii_lower(failure);
  auto contains = [&](std::initializer_list<const char*> words) {
    for (const char* w : words)
      if (lower.find(w) != std::string::npos) return true;
    return false;
  };
  bool not_running =
      !contains({"timed out", "timeout", "503", "500", "502", "504"}) &&
      contains({"connection refused", "connect error", "error connecting", "dns error",
                "no such host", "network is unreachable", "failed to lookup", "couldn't connect"});
  Json r = not_running
               ? failure_result(request, "app_not_running",
                                "Vorrel App is not running (" + failure +
                                    "). Start the app (or leave it in the tray), then retry.")
               : failure_result(request, "error",
                                "session-api request failed (" + failure + ") for session " +
                                    request.session_id);
  print_turn_result(r);
  return exit_status_of(r);
}

void print_list(const std::vector<SessionListItem>& items) {
  OrderedJson list = OrderedJson::array();
  for (const auto& item : items) {
    OrderedJson o;
    o["id"] = item.id;
    o["title"] = item.title;
    o["projectId"] = item.project_id ? OrderedJson(*item.project_id) : OrderedJson();
    o["projectName"] = item.project_name ? OrderedJson(*item.project_name) : OrderedJson();
    o["updatedAt"] = item.updated_at;
    o["archived"] = item.archived;
    o["pinned"] = item.pinned;
    list.push_back(std::move(o));
  }
  std::cout << core::json::pretty(list) << "\n";
}

std::optional<std::vector<SessionListItem>> list_remote(const EndpointFile& endpoint,
                                                        bool include_archived) {
  auto url = base_url(endpoint.url) +
             "/v1/sessions?include_archived=" + (include_archived ? "true" : "false");
  auto reply = http("GET", url, endpoint.token, std::nullopt);
  std::string failure;
  if (!reply) {
    failure = reply.error();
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
      std::ifstream in(*file, std::ios::binary);
      if (!in) return Refusal{*file + ": " + std::strerror(errno)};
      content.assign(std::istreambuf_iterator<char>(in), {});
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
