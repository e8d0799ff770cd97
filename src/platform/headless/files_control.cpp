/*
 * Passes media and asset requests to the handler registered for their scheme, and turns control
 * requests into desktop input. A route returns nothing for a path outside its prefix, so the
 * caller can try another; a matching path gets a 404 when no handler is registered, or else a
 * deferred reply that the handler completes through the responder. Injections check their fields
 * before they report a drop, set the pasteboard or queue an open-dialog answer, so a refused
 * request changes nothing.
 */
#include "platform/headless/files_control.hpp"

#include <algorithm>
#include <memory>

#include <boost/beast/core/detail/base64.hpp>

#include "core/app.hpp"
#include "core/emitter.hpp"
#include "platform/asset_scope.hpp"
#include "platform/dialogs.hpp"
#include "platform/drops.hpp"
#include "platform/headless/control_fields.hpp"
#include "platform/pasteboard.hpp"
#include "platform/schemes.hpp"
#include "platform/shell.hpp"

namespace vorrel::platform::headless_files {

namespace {

using Json = nlohmann::json;

// Read up to the first "=" and of any length, as the channel has always taken it; Beast's
// decoder stops quietly at a byte outside the alphabet, so stopping short is a refusal here.
std::optional<std::string> decode_base64(std::string_view text) {
  namespace base64 = boost::beast::detail::base64;
  // Without padding, find gives npos and min turns it into the full length. For "TWE=" this is 3:
  // the decoder reads 3 characters and writes 2 bytes, "Ma". For "T*E=" it would read 1, and the
  // mismatch refuses the text.
  const auto data_end = std::min(text.find('='), text.size());
  // Room for a last group short of four characters as well.
  std::string out(base64::decoded_size(text.size() + 3), '\0');
  const auto [written, read] = base64::decode(out.data(), text.data(), text.size());
  if (read != data_end) return std::nullopt;
  // The buffer had room for 3 bytes in the "TWE=" case; without this cut the result would end in a
  // stray zero byte.
  out.resize(written);
  return out;
}

// A missing list is refused here, where detail::strings_field would take it as empty. One entry of
// another type refuses the whole list; an empty list passes.
std::expected<std::vector<std::string>, std::string> paths_of(const Json& req) {
  if (!req.contains("paths") || !req["paths"].is_array())
    return std::unexpected(std::string("\"paths\" must be a list of texts"));
  std::vector<std::string> out;
  for (const auto& p : req["paths"]) {
    if (!p.is_string()) return std::unexpected(std::string("\"paths\" must be a list of texts"));
    out.push_back(p.get<std::string>());
  }
  return out;
}

}  // namespace

namespace {

// A request under `prefix`, handed to the handler registered for `scheme` as
// "<scheme>://localhost/<rest>".
std::optional<core::net::Outcome> scheme_route(const core::net::HttpRequest& req,
                                               std::string_view prefix, const std::string& scheme) {
  const std::string_view path = req.path();
  if (!path.starts_with(prefix)) return std::nullopt;
  auto handler = schemes::handler(scheme);
  if (!handler) {
    core::net::HttpResponse r;
    r.status = 404;
    r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    r.body = scheme + " scheme not registered";
    return r;
  }
  // The page is served from this origin: its own requests may read media.
  if (const auto host = req.header("Host"); !host.empty())
    schemes::add_page_origin("http://" + std::string(host));
  schemes::SchemeRequest request;
  request.method = req.method;
  request.url = scheme + "://localhost/" + std::string(req.target.substr(prefix.size()));
  for (const auto& [k, v] : req.headers)
    if (k != "Cookie" && k != "cookie") request.headers.emplace_back(k, v);
  // The handler may reply after this function has returned, so the lambda owns the handler and the
  // request, and the reply callback shares the responder to keep it alive. The call moves the
  // request out, so the deferred job is good for one run.
  return core::net::Deferred{[handler, request = std::move(request)](
                                 std::shared_ptr<core::net::Responder> responder) mutable {
    handler(std::move(request), [responder](schemes::SchemeResponse r) {
      core::net::HttpResponse out;
      out.status = r.status;
      out.headers = std::move(r.headers);
      out.body = std::move(r.body);
      responder->respond(std::move(out));
    });
  }};
}

}  // namespace

std::optional<core::net::Outcome> media_route(const core::net::HttpRequest& req) {
  return scheme_route(req, schemes::kHeadlessMediaPrefix, "media");
}

std::optional<core::net::Outcome> asset_route(const core::net::HttpRequest& req) {
  return scheme_route(req, asset_scope::kHeadlessAssetPrefix, "asset");
}

std::optional<std::expected<Json, std::string>> inject(Shell& shell, const std::string& what,
                                                       const Json& req) {
  if (what == "drop") {
    auto paths = paths_of(req);
    if (!paths) return std::unexpected(paths.error());
    drops::tell_dropped(shell.app().emitter(), *paths);
    return Json(nullptr);
  }
  if (what == "pasteboard") {
    // Built afresh for each injection and handed over once the fields have passed, so bad Base64
    // or a bad file list leaves the earlier contents in place.
    pasteboard::Contents contents;
    if (req.contains("imagePngBase64") && req["imagePngBase64"].is_string()) {
      auto png = decode_base64(req["imagePngBase64"].get<std::string>());
      if (!png) return std::unexpected(std::string("imagePngBase64 is not Base64"));
      contents.image_png = std::move(*png);
    }
    if (req.contains("text") && req["text"].is_string())
      contents.text = req["text"].get<std::string>();
    if (req.contains("files")) {
      // paths_of looks under "paths", so the list is wrapped under that name to get the same
      // checks.
      Json copy = Json{{"paths", req["files"]}};
      auto files = paths_of(copy);
      if (!files) return std::unexpected(files.error());
      contents.file_uris = std::move(*files);
    }
    pasteboard::set_contents(std::move(contents));
    return Json(nullptr);
  }
  if (what == "open_dialog") {
    // one path ("path", empty for a cancel) or a list ("paths", none for a cancel)
    if (req.contains("path")) {
      // A request with both keys is answered from "path"; "paths" is then not looked at.
      auto path = detail::string_field(req, "path", "");
      if (!path) return std::unexpected(path.error());
      queue_open_answer(path->empty() ? std::nullopt
                                      : std::optional<std::vector<std::string>>({*path}));
      return Json(nullptr);
    }
    if (!req.contains("paths") || req["paths"].is_null()) {
      queue_open_answer(std::nullopt);
      return Json(nullptr);
    }
    auto paths = paths_of(req);
    if (!paths) return std::unexpected(paths.error());
    queue_open_answer(std::move(*paths));
    return Json(nullptr);
  }
  return std::nullopt;
}

}  // namespace vorrel::platform::headless_files
