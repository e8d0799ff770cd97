/*
 * Turns what a side-browser page sends into downloads, by two ways in: requests on the "sbdl"
 * scheme and markers in the page title. Messages that only name a blob or a URL are handed to the
 * download jobs, while a POST carries the bytes themselves and is saved before its reply. Scheme
 * requests are answered on detached threads, and every reply, refusals included, carries the CORS
 * headers.
 */
#include "side_browser/bridge.hpp"

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "core/logging.hpp"
#include "core/thread.hpp"
#include "side_browser/blob.hpp"
#include "side_browser/host.hpp"
#include "side_browser/http_names.hpp"
#include "side_browser/jobs.hpp"

namespace vorrel::side_browser_blob {

namespace fs = std::filesystem;
using platform::child_views::SchemeReply;
using platform::child_views::SchemeRequest;

namespace {

// The page's origin is not the scheme's, so without these headers the web view would keep the
// reply from the page's script. A preflight result may be kept for 86400 seconds, one day.
void add_cors(SchemeReply& r) {
  r.headers.emplace_back("Access-Control-Allow-Origin", "*");
  r.headers.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS, GET");
  r.headers.emplace_back("Access-Control-Allow-Headers",
                         "Content-Type, X-Vorrel-Filename, X-Vorrel-Label, Content-Length");
  r.headers.emplace_back("Access-Control-Max-Age", "86400");
}

SchemeReply json_response(int status, const nlohmann::ordered_json& body) {
  SchemeReply r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  add_cors(r);
  // File paths and system messages need not be UTF-8; with the default handler `dump` would throw
  // on them, with `replace` the bad bytes become U+FFFD.
  r.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return r;
}

std::optional<std::uint64_t> strict_unsigned(std::string_view s) {
  // One sign only: in "++4" the second "+" is no digit and the text is refused.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before the multiplication, which would wrap. With n at 1844674407370955161 a further
    // 5 still fits and gives UINT64_MAX, while for a 6 the limit drops to 1844674407370955160 and
    // the text is refused.
    if (n > (UINT64_MAX - (c - '0')) / 10) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// "+42" and "42"; anything else (a sign alone, another character, an overflow) is 0.
std::uint64_t unsigned_or_zero(std::string_view s) {
  return strict_unsigned(s).value_or(0);
}

}  // namespace

std::optional<std::string> query_param(std::string_view uri, std::string_view key) {
  auto q = uri.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  auto query = uri.substr(q + 1);
  std::size_t start = 0;
  while (start <= query.size()) {
    auto end = query.find('&', start);
    auto piece = query.substr(start, end == std::string_view::npos ? query.npos : end - start);
    // One past the end stops the loop after the last piece; `query.size()` itself is still a valid
    // start, for the empty piece after a closing "&".
    start = end == std::string_view::npos ? query.size() + 1 : end + 1;
    auto eq = piece.find('=');
    // The key is compared undecoded and the first match wins. A piece without "=" is all key and
    // has an empty value, which differs from an absent key.
    if (piece.substr(0, eq) != key) continue;
    std::string raw(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (auto decoded = core::text::percent_decode_strict(raw, kQueryDecode)) return decoded;
    // Reached when strict decoding fails, for example on a stray percent sign: "50%+off" then
    // gives "50% off".
    std::replace(raw.begin(), raw.end(), '+', ' ');
    return raw;
  }
  return std::nullopt;
}

SchemeReply handle_sbdl_request(const std::shared_ptr<AppLink>& link, const SchemeRequest& req) {
  logging::info(kLogTarget, "sbdl protocol hit",
                {logging::field("method", req.method), logging::field("uri", url_for_log(req.uri)),
                 logging::field("label", req.label)});
  // A preflight starts nothing, so it is answered ahead of the label check.
  if (req.method == "OPTIONS") {
    SchemeReply r;
    r.status = 204;
    add_cors(r);
    return r;
  }
  // Only a side browser may use the bridge, and only for itself.
  auto named = query_param(req.uri, "label");
  if (!req.label.starts_with(side_browser_host::kLabelPrefix) || (named && *named != req.label))
    return json_response(403, {{"ok", false}, {"error", "label"}});
  const std::string& label = req.label;
  std::string_view rest = req.uri;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
    auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  std::string path(rest.substr(0, rest.find('?')));
  if (path.empty()) path = "/";

  if (req.method == "GET") {
    if (path.find("ready") != std::string::npos) {
      auto id = query_param(req.uri, "id");
      auto len = unsigned_or_zero(query_param(req.uri, "len").value_or(""));
      auto name = query_param(req.uri, "name").value_or("download.bin");
      // A missing or unreadable length reads as 0 and, like an empty id, starts no pull.
      if (id && !id->empty() && len != 0)
        start_blob_pull(link, label, *id, len, sanitize_download_name(name));
      return json_response(200, {{"ok", true}, {"queued", "blob"}});
    }
    if (path.find("/url") != std::string::npos) {
      auto name = query_param(req.uri, "name").value_or("download.bin");
      if (auto u = query_param(req.uri, "u"); u && !u->empty())
        start_http_download(link, label, *u, sanitize_download_name(name));
      return json_response(200, {{"ok", true}, {"queued", "url"}});
    }
    return json_response(200, {{"ok", true}, {"pong", true}});
  }
  if (req.method == "POST") {
    if (req.body.empty()) return json_response(400, {{"ok", false}, {"error", "empty"}});
    // A body of exactly `kMaxUpload` bytes still passes.
    if (req.body.size() > kMaxUpload)
      return json_response(413, {{"ok", false}, {"error", "too large"}});
    auto name = sanitize_download_name(query_param(req.uri, "name").value_or("download.bin"));
    auto path_chosen = pick_save_path(*link, label, name);
    // A cancel is no failure of the request, hence status 200 with `ok` false; a missing dialog
    // and an ended application answer the same.
    if (!path_chosen) return json_response(200, {{"ok", false}, {"cancelled", true}});
    std::error_code ec;
    fs::create_directories(fs::path(*path_chosen).parent_path(), ec);
    if (auto written = write_download_file(*path_chosen, req.body); !written)
      return json_response(500, {{"ok", false}, {"error", written.error()}});
    finish_saved_download(*link, label, name, *path_chosen);
    return json_response(200, {{"ok", true}, {"path", *path_chosen}});
  }
  return json_response(405, {{"ok", false}, {"error", "method"}});
}

void register_sbdl_scheme(App& app) {
  // The handler keeps the link, not the `App`, because a request can outlive the application. Each
  // request gets a thread since an upload blocks until the save dialog is answered.
  platform::child_views::set_scheme_handler(
      [link = app.link()](SchemeRequest request, platform::child_views::SchemeResponder respond) {
        bool started = core::start_detached_thread("sbdl-proto", [link, request, respond] {
          respond(handle_sbdl_request(link, request));
        });
        if (!started)
          logging::warn("vorrel_app_lib::side_browser_blob", "sbdl spawn failed",
                        {logging::field("error", "thread")});
      });
}

}  // namespace vorrel::side_browser_blob

namespace vorrel::side_browser_host {

// Titles without one of the two markers, and markers that lack a needed part, are ignored without
// a log line, since pages set ordinary titles all the time.
void on_title_changed(App& app, const std::string& label, const std::string& title) {
  using namespace side_browser_blob;
  constexpr std::string_view kUrl = "__VORREL_DL_URL__";
  constexpr std::string_view kBlob = "__VORREL_SBDL__|";
  std::string_view t = title;
  if (t.starts_with(kUrl)) {
    t.remove_prefix(kUrl.size());
    if (t.starts_with('|')) t.remove_prefix(1);
    auto bar = t.find('|');
    if (bar == std::string_view::npos) return;
    start_http_download(app.link(), label, std::string(t.substr(bar + 1)),
                        sanitize_download_name(t.substr(0, bar)));
    return;
  }
  if (!t.starts_with(kBlob)) return;
  t.remove_prefix(kBlob.size());
  auto first = t.find('|');
  if (first == std::string_view::npos) return;
  auto id = t.substr(0, first);
  auto rest = t.substr(first + 1);
  auto second = rest.find('|');
  // The name is optional: "ab|12" means id "ab", length 12 and "download.bin". Further bars belong
  // to the name, so "ab|12|x|y" is saved as "x_y".
  auto len_text = rest.substr(0, second);
  std::string name =
      second == std::string_view::npos ? "download.bin" : std::string(rest.substr(second + 1));
  // Parsed strictly, so a garbled length drops the marker instead of counting as 0.
  auto len = strict_unsigned(len_text);
  if (id.empty() || !len) return;
  start_blob_pull(app.link(), label, std::string(id), *len, sanitize_download_name(name));
}

}  // namespace vorrel::side_browser_host
