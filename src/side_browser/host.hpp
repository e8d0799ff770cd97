#pragma once
// The side browser: child web views labelled "resource-browser…" that the page places beside
// the chat to show outside pages, their page-load events, script evaluation with a result, and
// the download events every download road reports through.
#include <chrono>
#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "core/results/workspace.hpp"
#include "platform/child_views.hpp"
#include "platform/dialogs.hpp"

namespace vorrel::side_browser_host {

inline constexpr std::string_view kLogTarget = "side_browser";
inline constexpr std::string_view kLabelPrefix = "resource-browser";
inline constexpr std::size_t kMaxScriptBytes = 512000;
// The evaluation error where no web view shows the pages (a shell without a display).
inline constexpr std::string_view kNoRenderer = "eval: no web view shows pages in this shell";
inline constexpr auto kEvalWait = std::chrono::seconds(15);

std::expected<void, std::string> validate_webview_label(std::string_view label);
std::expected<void, std::string> ensure_side_browser_label(std::string_view label);
// The URL in its normal form: http, https and about only (a side browser never opens local
// files or inline documents).
std::expected<std::string, std::string> validate_url(std::string_view url);

void emit_page_load(App& app, std::string_view phase, const std::string& label,
                    const std::string& url);

struct CreateRequest {
  std::string label;
  std::string url;
  std::string window_label;
  double x = 0, y = 0, width = 0, height = 0;
};
std::expected<void, std::string> create_side_browser(App& app, const CreateRequest& request);

// The completion text of the script (the JSON text of its value), or the error. It needs
// nothing of the application: a download's thread evaluates after the application has ended.
std::expected<std::string, std::string> eval_with_result(
    const std::string& label, const std::string& script,
    std::chrono::milliseconds wait = kEvalWait);

// What the side browser needs of the desktop: the app's own when it manages one (a test hands its
// fake to the app it builds), else the shell's.
struct Desktop {
  std::function<bool(const std::string& window_label)> window_exists;
  // Asks for the dialog and returns at once; the choice comes through the future.
  std::function<std::future<platform::DialogAnswer>(const platform::SaveDialog&)> save_dialog;
  std::function<void(const std::string& path)> reveal;
};
Desktop desktop(App& app);

using SideBrowserDownload = core::records::SideBrowserDownload;
void emit_download_event(App& app, const SideBrowserDownload& download);

}  // namespace vorrel::side_browser_host
