#pragma once
// Saving what the side browser downloads: safe names, the save dialog, writing, the reveal and
// the closing report; the jobs' in-flight keys; the page's download hook; and the web view's own
// downloads and title markers.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.hpp"
#include "platform/child_views.hpp"
#include "platform/dialogs.hpp"
#include "side_browser/host.hpp"

namespace vorrel::side_browser_blob {

inline constexpr std::string_view kLogTarget = "side_browser";
inline constexpr std::string_view kSaveTitle = "Save file / 保存文件";

// At most 200 characters, no folder part, no control or reserved character, never empty
// ("download.bin").
std::string sanitize_download_name(std::string_view name);

// A download's thread reaches the application through its link, only around a short use.
// The save dialog is asked for under the link and waited for outside it (the end of the
// application never waits for the main thread's dialog); the wait ends as "application ended"
// once the link is cut, whether or not the dialog ever answers.
platform::DialogAnswer ask_save_dialog(AppLink& link, const platform::SaveDialog& dialog);
// The chosen path, or nothing when the user cancelled, no dialog could be shown or the
// application ended first.
std::optional<std::string> pick_save_path(AppLink& link, const std::string& label,
                                          const std::string& suggested);
std::expected<void, std::string> write_download_file(const std::string& path,
                                                     std::string_view bytes);
// The saved file granted, revealed and reported (the last two while the application runs).
void finish_saved_download(AppLink& link, const std::string& label, const std::string& suggested,
                           const std::string& path);
void report_download_failure(AppLink& link, const std::string& label, const std::string& file_name,
                             const std::string& error, const std::optional<std::string>& blob_id);
// A download event, while the application runs.
void report_download(AppLink& link, const side_browser_host::SideBrowserDownload& download);

bool claim_in_flight(const std::string& key);
void release_in_flight(const std::string& key);

// The page script that hands the page's downloads to the host, for one side browser.
std::string download_polyfill_script(const std::string& label);

}  // namespace vorrel::side_browser_blob

namespace vorrel::side_browser_host {

// The web view's own downloads: staged under the data root, then moved where the user chooses.
bool on_download(App& app, const std::string& label, platform::child_views::DownloadEvent& event);
// The download script's title markers.
void on_title_changed(App& app, const std::string& label, const std::string& title);
// Like the blob sanitiser, but keeps a folder part as "_" and falls back to "download".
std::string sanitize_native_download_name(std::string_view name);

}  // namespace vorrel::side_browser_host
