/*
 * Answers the front end's side-browser commands by checking the label, asking the current web view
 * backend and turning a refusal into an error text that names the failed step. The backend is
 * fetched anew for each command and may be absent, so no command keeps a view between calls.
 * Navigating and closing accept only side-browser labels. Navigating and reloading announce the
 * page load before they ask the view for it.
 */
#include "side_browser/commands.hpp"

#include <algorithm>

#include "core/field_limits.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "platform/child_views.hpp"
#include "side_browser/blob.hpp"
#include "side_browser/bridge.hpp"
#include "side_browser/host.hpp"

namespace vorrel::side_browser_host {

namespace {

using platform::child_views::Backend;

// Evaluates to a JSON string in either case: the page's state, or an object with only `error` when
// reading it throws. The text is cut at 8000 UTF-16 units, and a document without a body gives an
// empty one.
constexpr std::string_view kSnapshotScript =
    "(function(){try{var b=document.body;var t=b&&b.innerText?b.innerText:'';"
    "return JSON.stringify({title:document.title||'',href:location.href||'',"
    "readyState:document.readyState||'',text:t.slice(0,8000)});}"
    "catch(e){return JSON.stringify({error:String(e)});}})()";

// The view of an existing label (checked), or the error.
std::expected<std::shared_ptr<Backend>, std::string> existing(const std::string& label) {
  // The label is validated before it is looked up, so a malformed one gets the validator's error
  // instead of "not found".
  if (auto ok = validate_webview_label(label); !ok) return std::unexpected(ok.error());
  auto views = platform::child_views::backend();
  if (!views || !views->exists(label))
    return std::unexpected("side browser webview not found: " + core::limits::quoted(label));
  return views;
}

}  // namespace

commands::Answer<std::nullptr_t> side_browser_create_command(App& app, CreateArgs a) {
  // Registered before the view exists, so that the new page's first request already finds a
  // handler.
  side_browser_blob::register_sbdl_scheme(app);
  return commands::done_or_error(
      create_side_browser(app, {a.label, a.url, a.window_label, a.x, a.y, a.width, a.height}));
}

commands::Answer<std::string> side_browser_snapshot_command(App&, LabelArgs a) {
  return eval_with_result(a.label, std::string(kSnapshotScript));
}

commands::Answer<std::string> side_browser_eval_command(App&, EvalArgs a) {
  return eval_with_result(a.label, a.script);
}

commands::Answer<std::nullptr_t> side_browser_close_command(App&, LabelArgs a) {
  if (auto ok = ensure_side_browser_label(a.label); !ok) return std::unexpected(ok.error());
  auto views = platform::child_views::backend();
  // Closing a view that is already gone succeeds, so a repeated close does no harm.
  if (!views || !views->exists(a.label)) return nullptr;
  if (auto ok = views->close(a.label); !ok)
    return std::unexpected("side browser close: " + ok.error());
  return nullptr;
}

commands::Answer<std::vector<core::records::SideBrowserView>> side_browser_list_command(App&) {
  std::vector<core::records::SideBrowserView> out;
  auto views = platform::child_views::backend();
  if (!views) return out;
  auto labels = views->labels();
  // Sorted so that the answer does not depend on the backend's own order.
  std::sort(labels.begin(), labels.end());
  for (const auto& label : labels) {
    // The backend also knows views that are not side browsers; they are left out.
    if (!label.starts_with(kLabelPrefix)) continue;
    // A view can vanish after the labels were read; it is then still listed, without a URL.
    auto info = views->info(label);
    // `shown`: whether a web view really shows the page, or the shell keeps only its model.
    out.push_back({.label = label,
                   .url = info ? std::optional(info->url) : std::nullopt,
                   .shown = views->renders_pages()});
  }
  return out;
}

commands::Answer<std::nullptr_t> side_browser_navigate_command(App& app, NavigateArgs a) {
  auto url = validate_url(a.url);
  if (!url) return std::unexpected(url.error());
  // An application window keeps the embedded front end: only side browsers are navigated.
  if (auto ok = ensure_side_browser_label(a.label); !ok) return std::unexpected(ok.error());
  auto views = existing(a.label);
  if (!views) return std::unexpected(views.error());
  // The event carries the address as the caller sent it, while the view is given the validated
  // form.
  emit_page_load(app, "started", a.label, a.url);
  if (auto ok = (*views)->navigate(a.label, *url); !ok)
    return std::unexpected("navigate: " + ok.error());
  return nullptr;
}

commands::Answer<std::nullptr_t> side_browser_reload_command(App& app, LabelArgs a) {
  auto views = existing(a.label);
  if (!views) return std::unexpected(views.error());
  auto info = (*views)->info(a.label);
  // Reload has no address argument, so the event takes the view's current one, or an empty text
  // when the view gives no information.
  emit_page_load(app, "started", a.label, info ? info->url : std::string());
  if (auto ok = (*views)->reload(a.label); !ok) return std::unexpected("reload: " + ok.error());
  return nullptr;
}

commands::Answer<std::string> side_browser_url_command(App&, LabelArgs a) {
  auto views = existing(a.label);
  if (!views) return std::unexpected(views.error());
  auto info = (*views)->info(a.label);
  // `existing` found the view a moment ago, but that check and this lookup are separate calls and
  // the view may close in between.
  if (!info) return std::unexpected(std::string("url: the web view is gone"));
  return info->url;
}

commands::Answer<std::nullptr_t> side_browser_install_download_hook_command(App&, LabelArgs a) {
  // The trimmed label is used from here on, in the lookup as well as in the script, so that the
  // script names the view it runs in.
  std::string label(core::text::trim_unicode(a.label));
  if (label.empty()) return std::unexpected(std::string("label empty"));
  auto views = platform::child_views::backend();
  if (!views || !views->exists(label))
    return std::unexpected("side browser webview not found: " + core::limits::quoted(label));
  // No callback is passed, so success means that the script was accepted, not that it has run in
  // the page.
  if (auto ok = views->eval(label, side_browser_blob::download_polyfill_script(label), nullptr);
      !ok)
    return std::unexpected("install download polyfill: " + ok.error());
  logging::debug("side_browser", "download polyfill eval scheduled",
                 {logging::field("label", label)});
  return nullptr;
}

}  // namespace vorrel::side_browser_host
