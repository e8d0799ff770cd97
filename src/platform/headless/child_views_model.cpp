#include "platform/headless/child_views_model.hpp"

#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "core/field_limits.hpp"
#include "platform/headless/control_fields.hpp"

namespace vorrel::platform::headless_views {

namespace {

using child_views::Cookie;
using child_views::DownloadEvent;
using child_views::EvalDone;
using child_views::Spec;
using child_views::ViewInfo;

struct View {
  Spec spec;
  std::string url;
  std::vector<Cookie> cookies;
  std::deque<EvalDone> waiting;        // evaluations waiting for an answer, oldest first
  std::deque<std::string> answers;     // answers given before their evaluation came
  std::vector<std::string> evaluated;  // every script run, oldest first
};

bool host_matches(const std::string& url, const std::string& domain) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return false;
  std::string host(parsed->host());
  std::string d = domain;
  while (!d.empty() && d.front() == '.') d.erase(0, 1);
  return !d.empty() && (host == d || (host.size() > d.size() && host.ends_with("." + d)));
}

class Model final : public child_views::Backend {
 public:
  Model(Shell& shell, bool driven) : shell_(shell), driven_(driven) {}

  bool renders_pages() const override { return driven_; }

  Status add(Spec spec) override {
    if (!shell_.window(spec.window_label))
      return std::unexpected("window not found: " + core::limits::quoted(spec.window_label));
    std::string label = spec.label, url = spec.url;
    {
      std::lock_guard lock(mutex_);
      if (views_.contains(label))
        return std::unexpected(
            fmt::format("a webview with label `{}` already exists", core::limits::quoted(label)));
      View view;
      view.url = url;
      view.spec = std::move(spec);
      views_.emplace(label, std::move(view));
    }
    load(label, url);
    return {};
  }

  bool exists(const std::string& label) const override {
    std::lock_guard lock(mutex_);
    return views_.contains(label);
  }

  std::optional<ViewInfo> info(const std::string& label) const override {
    std::lock_guard lock(mutex_);
    auto it = views_.find(label);
    if (it == views_.end()) return std::nullopt;
    const auto& s = it->second.spec;
    return ViewInfo{label, s.window_label, it->second.url, s.x, s.y, s.width, s.height};
  }

  std::vector<std::string> labels() const override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [label, view] : views_) out.push_back(label);
    return out;
  }

  Status set_bounds(const std::string& label, double x, double y, double w, double h) override {
    std::lock_guard lock(mutex_);
    auto* view = find(label);
    if (!view) return std::unexpected(missing(label));
    view->spec.x = x;
    view->spec.y = y;
    view->spec.width = w;
    view->spec.height = h;
    return {};
  }

  Status navigate(const std::string& label, const std::string& url) override {
    {
      std::lock_guard lock(mutex_);
      auto* view = find(label);
      if (!view) return std::unexpected(missing(label));
      view->url = url;
    }
    load(label, url);
    return {};
  }

  Status reload(const std::string& label) override {
    auto now = info(label);
    if (!now) return std::unexpected(missing(label));
    load(label, now->url);
    return {};
  }

  Status close(const std::string& label) override {
    std::deque<EvalDone> dropped;
    {
      std::lock_guard lock(mutex_);
      auto it = views_.find(label);
      if (it == views_.end()) return std::unexpected(missing(label));
      dropped = std::move(it->second.waiting);
      views_.erase(it);
    }
    return {};
  }

  Status eval(const std::string& label, const std::string& script, EvalDone done) override {
    std::optional<std::string> answer;
    {
      std::lock_guard lock(mutex_);
      auto* view = find(label);
      if (!view) return std::unexpected(missing(label));
      view->evaluated.push_back(script);
      if (!done) return {};
      if (!view->answers.empty()) {
        answer = std::move(view->answers.front());
        view->answers.pop_front();
      } else {
        view->waiting.push_back(std::move(done));
      }
    }
    if (answer) done(*answer);
    return {};
  }

  std::vector<Cookie> cookies(const std::string& label, const std::string& url) const override {
    std::lock_guard lock(mutex_);
    std::vector<Cookie> out;
    auto it = views_.find(label);
    if (it == views_.end()) return out;
    for (const auto& c : it->second.cookies)
      if (url.empty() || host_matches(url, c.domain)) out.push_back(c);
    return out;
  }

  // --- control channel ---

  std::expected<Json, std::string> answer_eval(const std::string& label, std::string answer) {
    EvalDone done;
    {
      std::lock_guard lock(mutex_);
      auto* view = find(label);
      if (!view) return std::unexpected(missing(label));
      if (view->waiting.empty()) {
        view->answers.push_back(std::move(answer));
        return Json{{"queued", true}};
      }
      done = std::move(view->waiting.front());
      view->waiting.pop_front();
    }
    done(answer);
    return Json{{"queued", false}};
  }

  std::expected<Json, std::string> title(const std::string& label, std::string title) {
    auto handler = handlers(label);
    if (!handler) return std::unexpected(missing(label));
    auto call = handler->title_changed;
    if (call) (void)shell_.run_on_main([call, label, title] { call(label, title); });
    return Json(nullptr);
  }

  // The view's own download, played whole: the request (the handler picks the file), the bytes
  // written there, then the end.
  std::expected<Json, std::string> download(const std::string& label, const Json& req) {
    auto handler = handlers(label);
    if (!handler) return std::unexpected(missing(label));
    auto url = detail::string_field(req, "url", "");
    auto proposal = detail::string_field(req, "proposal", "");
    auto body = detail::string_field(req, "body", "");
    auto success = detail::bool_field(req, "success", true);
    if (!url || url->empty()) return std::unexpected(std::string("webview_download needs a url"));
    if (!proposal || !body || !success)
      return std::unexpected(std::string("webview_download: bad field"));
    auto call = handler->download;
    if (!call) return Json(nullptr);
    (void)shell_.run_on_main([call, label, url = *url, proposal = *proposal, body = *body,
                              ok = *success] {
      DownloadEvent requested{DownloadEvent::Kind::Requested, url, proposal, std::nullopt, false};
      call(label, requested);
      std::optional<std::string> written;
      if (!requested.destination.empty()) {
        std::ofstream out(requested.destination, std::ios::binary | std::ios::trunc);
        out << body;
        if (out) written = requested.destination;
      }
      DownloadEvent finished{DownloadEvent::Kind::Finished, url, "", written, ok && written};
      call(label, finished);
    });
    return Json(nullptr);
  }

  std::expected<Json, std::string> add_cookie(const std::string& label, Cookie cookie) {
    std::lock_guard lock(mutex_);
    auto* view = find(label);
    if (!view) return std::unexpected(missing(label));
    view->cookies.push_back(std::move(cookie));
    return Json(nullptr);
  }

  std::expected<Json, std::string> init_scripts(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = views_.find(label);
    if (it == views_.end()) return std::unexpected(missing(label));
    return Json(it->second.spec.init_scripts);
  }

  Json list() const {
    std::lock_guard lock(mutex_);
    Json out = Json::array();
    for (const auto& [label, v] : views_)
      out.push_back({{"label", label},
                     {"window", v.spec.window_label},
                     {"url", v.url},
                     {"x", v.spec.x},
                     {"y", v.spec.y},
                     {"width", v.spec.width},
                     {"height", v.spec.height},
                     {"initScripts", v.spec.init_scripts.size()},
                     {"evaluated", v.evaluated.size()},
                     {"waitingEvals", v.waiting.size()},
                     {"cookies", v.cookies.size()}});
    return out;
  }

 private:
  static std::string missing(const std::string& label) {
    return "webview not found: " + core::limits::quoted(label);
  }
  View* find(const std::string& label) {
    auto it = views_.find(label);
    return it == views_.end() ? nullptr : &it->second;
  }
  std::optional<child_views::Handlers> handlers(const std::string& label) const {
    std::lock_guard lock(mutex_);
    auto it = views_.find(label);
    if (it == views_.end()) return std::nullopt;
    return it->second.spec.handlers;
  }
  // A navigation: started, then finished, on the main thread.
  void load(const std::string& label, const std::string& url) {
    auto handler = handlers(label);
    if (!handler || !handler->page_load) return;
    auto call = handler->page_load;
    (void)shell_.run_on_main([call, label, url] {
      call(label, PageLoad::Started, url);
      call(label, PageLoad::Finished, url);
    });
  }

  Shell& shell_;
  const bool driven_;
  mutable std::mutex mutex_;
  std::map<std::string, View> views_;
};

// A page's request to the "sbdl" scheme, as the view would send it; the reply comes back.
std::expected<Json, std::string> scheme_request(const std::string& label, const Json& req) {
  auto handler = child_views::scheme_handler();
  if (!handler) return std::unexpected(std::string("no sbdl handler"));
  auto method = detail::string_field(req, "method", "GET");
  auto uri = detail::string_field(req, "uri", "");
  auto body = detail::string_field(req, "body", "");
  if (!method || !uri || !body) return std::unexpected(std::string("sbdl: bad field"));
  auto reply = std::make_shared<std::promise<child_views::SchemeReply>>();
  auto answer = reply->get_future();
  auto once = std::make_shared<std::once_flag>();
  handler(child_views::SchemeRequest{label, *method, *uri, *body},
          [reply, once](child_views::SchemeReply r) {
            std::call_once(*once, [&] { reply->set_value(std::move(r)); });
          });
  if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    return std::unexpected(std::string("sbdl: no reply"));
  auto r = answer.get();
  Json headers = Json::object();
  for (const auto& [k, v] : r.headers) headers[k] = v;
  return Json{{"status", r.status}, {"headers", headers}, {"body", r.body}};
}

std::mutex& model_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Model>& current() {
  static std::shared_ptr<Model> model;
  return model;
}

}  // namespace

std::shared_ptr<child_views::Backend> make(Shell& shell, bool driven) {
  auto model = std::make_shared<Model>(shell, driven);
  std::lock_guard lock(model_mutex());
  current() = model;
  return model;
}

std::optional<std::expected<Json, std::string>> inject(const std::string& what, const Json& req) {
  static const std::vector<std::string> kinds = {"webview_title", "webview_download",
                                                 "webview_eval", "webview_cookie", "sbdl"};
  if (std::find(kinds.begin(), kinds.end(), what) == kinds.end()) return std::nullopt;
  std::shared_ptr<Model> model;
  {
    std::lock_guard lock(model_mutex());
    model = current();
  }
  if (!model) return std::unexpected(std::string("no child views"));
  auto label = detail::string_field(req, "label", "");
  if (!label) return std::unexpected(label.error());
  if (what == "webview_title") {
    auto title = detail::string_field(req, "title", "");
    if (!title) return std::unexpected(title.error());
    return model->title(*label, *title);
  }
  if (what == "webview_download") return model->download(*label, req);
  if (what == "sbdl") return scheme_request(*label, req);
  if (what == "webview_eval") {
    // The completion text as the page would hand it over: the JSON text of the value.
    std::string answer;
    if (req.contains("answer"))
      answer = req["answer"].is_string() ? req["answer"].get<std::string>() : req["answer"].dump();
    return model->answer_eval(*label, std::move(answer));
  }
  auto name = detail::string_field(req, "name", "");
  auto value = detail::string_field(req, "value", "");
  auto domain = detail::string_field(req, "domain", "");
  if (!name || !value || !domain) return std::unexpected(std::string("webview_cookie: bad field"));
  return model->add_cookie(*label, Cookie{*name, *value, *domain});
}

std::optional<std::expected<Json, std::string>> query(const std::string& what, const Json& req) {
  if (what != "webviews" && what != "webview_init_scripts") return std::nullopt;
  std::lock_guard lock(model_mutex());
  if (!current()) return what == "webviews" ? Json::array() : Json(nullptr);
  if (what == "webviews") return current()->list();
  auto label = detail::string_field(req, "label", "");
  if (!label) return std::unexpected(label.error());
  return current()->init_scripts(*label);
}

}  // namespace vorrel::platform::headless_views
