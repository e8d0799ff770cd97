#include "side_browser/host.hpp"

#include <future>
#include <memory>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "core/field_limits.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "platform/shell.hpp"
#include "side_browser/blob.hpp"
#include "side_browser/http_names.hpp"

namespace vorrel::side_browser_host {

namespace {

bool label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '/' || c == ':' || c == '_';
}

std::string normal_text(const boost::urls::url_view& parsed) {
  boost::urls::url u(parsed);
  u.normalize_scheme();
  if (!u.has_authority()) return std::string(u.buffer());
  u.set_encoded_host(core::text::ascii_lower(u.encoded_host()));
  std::string text(u.buffer());
  if (u.encoded_path().empty())
    text.insert(u.scheme().size() + 3 + u.encoded_authority().size(), "/");
  return text;
}

// Page loads of a side browser, and the download hook run again after each finished load.
void wire_handlers(App& app, platform::child_views::Spec& spec, const std::string& script) {
  App* a = &app;
  std::string created_as = spec.label;
  spec.handlers.page_load = [a, created_as, script](const std::string& label,
                                                    platform::PageLoad phase,
                                                    const std::string& url) {
    const std::string& who = label.empty() ? created_as : label;
    std::string text = url;
    if (auto parsed = boost::urls::parse_uri_reference(url)) text = normal_text(*parsed);
    if (phase == platform::PageLoad::Started) {
      emit_page_load(*a, "started", who, text);
      return;
    }
    emit_page_load(*a, "finished", who, text);
    if (auto views = platform::child_views::backend()) (void)views->eval(who, script, nullptr);
  };
  spec.handlers.title_changed = [a, created_as](const std::string& label,
                                                const std::string& title) {
    on_title_changed(*a, label.empty() ? created_as : label, title);
  };
  spec.handlers.download = [a](const std::string& label, platform::child_views::DownloadEvent& e) {
    return on_download(*a, label, e);
  };
}

}  // namespace

std::expected<void, std::string> validate_webview_label(std::string_view label) {
  auto trimmed = core::text::trim_unicode(label);
  if (trimmed.empty() || trimmed.size() > 96)
    return std::unexpected(std::string("invalid webview label"));
  for (char c : trimmed)
    if (!label_char(c)) return std::unexpected(std::string("invalid webview label chars"));
  return {};
}

std::expected<void, std::string> ensure_side_browser_label(std::string_view label) {
  if (auto ok = validate_webview_label(label); !ok) return ok;
  if (!label.starts_with(kLabelPrefix))
    return std::unexpected("side browser label must start with " + std::string(kLabelPrefix));
  return {};
}

std::expected<std::string, std::string> validate_url(std::string_view url) {
  auto trimmed = core::text::trim_unicode(url);
  if (trimmed.empty()) return std::unexpected(std::string("url empty"));
  auto lower = core::text::ascii_lower(trimmed);
  if (!lower.starts_with("http://") && !lower.starts_with("https://") &&
      !lower.starts_with("about:"))
    return std::unexpected(std::string("url scheme not allowed"));
  auto parsed = boost::urls::parse_absolute_uri(trimmed);
  if (!parsed) return std::unexpected("bad url: " + parsed.error().message());
  if (!lower.starts_with("about:") && parsed->encoded_host().empty())
    return std::unexpected(std::string("bad url: empty host"));
  return normal_text(*parsed);
}

void emit_page_load(App& app, std::string_view phase, const std::string& label,
                    const std::string& url) {
  try {
    app.emitter().emit(core::events::kSideBrowserPageLoad,
                       {.phase = std::string(phase), .label = label, .url = url});
  } catch (const std::exception& e) {
    logging::warn("vorrel_app_lib::side_browser_host", "side-browser page-load emit failed",
                  {logging::field("error", e.what())});
  }
}

Desktop desktop(App& app) {
  if (auto managed = app.states().get<Desktop>()) return *managed;
  App* a = &app;
  Desktop d;
  d.window_exists = [a](const std::string& label) {
    return platform::shell_of(*a) && platform::shell_of(*a)->window(label).has_value();
  };
  d.save_dialog = [a](const platform::SaveDialog& dialog) {
    if (auto* shell = platform::shell_of(*a)) return platform::ask_save_dialog(*shell, dialog);
    std::promise<platform::DialogAnswer> none;
    none.set_value(std::unexpected(std::string(platform::kDialogUnavailable)));
    return none.get_future();
  };
  d.reveal = [a](const std::string& path) {
    if (platform::shell_of(*a)) platform::reveal_file(*platform::shell_of(*a), path);
  };
  return d;
}

std::expected<void, std::string> create_side_browser(App& app, const CreateRequest& r) {
  if (auto ok = ensure_side_browser_label(r.label); !ok) return ok;
  auto url = validate_url(r.url);
  if (!url) return std::unexpected(url.error());
  std::string window(core::text::trim_unicode(r.window_label));
  if (window.empty()) return std::unexpected(std::string("window_label empty"));
  double width = std::max(r.width, 40.0), height = std::max(r.height, 40.0);
  if (!desktop(app).window_exists(window)) return std::unexpected("window not found: " + window);
  auto views = platform::child_views::backend();
  if (!views) return std::unexpected(std::string("side browser create: no child web views here"));

  if (auto existing = views->info(r.label)) {
    logging::info(kLogTarget, "reusing existing side browser webview",
                  {logging::field("webview_label", r.label), logging::field("window", window),
                   logging::field("url", side_browser_blob::url_for_log(r.url))});
    if (auto ok = views->set_bounds(r.label, r.x, r.y, width, height); !ok)
      return std::unexpected("reuse side browser position: " + ok.error());
    if (existing->url != *url) {
      emit_page_load(app, "started", r.label, r.url);
      if (auto ok = views->navigate(r.label, *url); !ok)
        return std::unexpected("reuse side browser navigate: " + ok.error());
    }
    logging::info(kLogTarget, "existing side browser webview ready",
                  {logging::field("webview_label", r.label)});
    return {};
  }

  auto script = side_browser_blob::download_polyfill_script(r.label);
  emit_page_load(app, "started", r.label, r.url);
  platform::child_views::Spec spec{r.label, window, *url, {script}, r.x, r.y, width, height, {}};
  wire_handlers(app, spec, script);
  logging::info(
      kLogTarget, "creating side browser child webview",
      {logging::field("webview_label", r.label), logging::field("window", window),
       logging::field("url", side_browser_blob::url_for_log(r.url)), logging::field("x", r.x),
       logging::field("y", r.y), logging::field("width", width), logging::field("height", height)});
  if (auto ok = views->add(std::move(spec)); !ok)
    return std::unexpected("side browser create: " + ok.error());
  logging::info(kLogTarget, "side browser webview created",
                {logging::field("webview_label", r.label), logging::field("window", window),
                 logging::field("url", side_browser_blob::url_for_log(r.url))});
  return {};
}

std::expected<std::string, std::string> eval_with_result(const std::string& label,
                                                         const std::string& script,
                                                         std::chrono::milliseconds wait) {
  if (auto ok = validate_webview_label(label); !ok) return std::unexpected(ok.error());
  if (core::text::trim_unicode(script).empty()) return std::unexpected(std::string("script empty"));
  if (script.size() > kMaxScriptBytes) return std::unexpected(std::string("script too large"));
  auto views = platform::child_views::backend();
  if (!views || !views->exists(label))
    return std::unexpected("side browser webview not found: " + core::limits::quoted(label));
  // Nothing would ever answer: say so now rather than after the whole wait.
  if (!views->renders_pages()) return std::unexpected(std::string(kNoRenderer));
  struct Rendezvous {
    std::promise<std::string> value;
    std::once_flag once;
  };
  auto meet = std::make_shared<Rendezvous>();
  auto answer = meet->value.get_future();
  auto dispatched = views->eval(label, script, [meet](std::string completion) {
    std::call_once(meet->once, [&] { meet->value.set_value(std::move(completion)); });
  });
  if (!dispatched) return std::unexpected("eval: " + dispatched.error());
  if (answer.wait_for(wait) != std::future_status::ready)
    return std::unexpected(std::string("eval timeout"));
  return answer.get();
}

void emit_download_event(App& app, const SideBrowserDownload& d) {
  try {
    app.emitter().emit(core::events::kSideBrowserDownload, d);
  } catch (const std::exception& e) {
    logging::warn("vorrel_app_lib::side_browser_host", "side-browser download emit failed",
                  {logging::field("error", e.what())});
  }
}

}  // namespace vorrel::side_browser_host
