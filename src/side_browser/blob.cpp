/*
 * Takes a side-browser download from a proposed file name to a file in the place the user picks,
 * by two routes that share the name cleaning and the dialog wait. Callers that hold the bytes pick
 * a path, write it, then finish or report a failure, reaching the application through its link.
 * The web view's own downloads arrive as events: a request is pointed at a staging file and noted
 * under its URL, and the finish event takes that note out, asks for the place and moves the file
 * there. The pending notes and the in-flight keys are process-wide, each behind its own mutex.
 */
#include "side_browser/blob.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include <boost/url/parse.hpp>

#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "settings/path_scope.hpp"
#include "side_browser/host.hpp"
#include "side_browser/http_names.hpp"
#include "side_browser/jobs.hpp"
#include "store/data_root.hpp"

namespace vorrel::side_browser_blob {

namespace fs = std::filesystem;
using side_browser_host::emit_download_event;
using side_browser_host::SideBrowserDownload;

namespace {

// How often a wait for the save dialog looks whether the application still runs.
constexpr auto kAnswerPoll = std::chrono::milliseconds(50);
constexpr std::string_view kApplicationEnded = "application ended";

// Takes a decoded code point, not a byte: a UTF-8 continuation byte such as 0x80 inside a longer
// character must not be mistaken for a control character of the 0x7F to 0x9F range.
bool reserved_char(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == '"' || cp == '*' || cp == '/' ||
         cp == ':' || cp == '<' || cp == '>' || cp == '?' || cp == '\\' || cp == '|';
}

std::mutex& keys_mutex() {
  static std::mutex m;
  return m;
}
// The set has no lock of its own: hold `keys_mutex` for as long as the reference is used.
std::set<std::string>& keys() {
  static std::set<std::string> s;
  return s;
}

// Empty when the path ends in a slash or the name is not valid UTF-8; `finish_saved_download` then
// reports the suggested name instead.
std::string last_component(const std::string& path) {
  auto name = fs::path(path).filename().string();
  return core::text::is_valid_utf8(name) ? name : std::string();
}

}  // namespace

std::string replace_reserved(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    char32_t cp = core::text::decode_utf8_at(s, i, len);
    // One "_" stands for one character, however many bytes it took: "a:b" gives "a_b", and the
    // two-byte U+0085 also becomes a single "_".
    if (reserved_char(cp))
      out += '_';
    else
      out.append(s.substr(i, len));
    i += len;
  }
  return out;
}

// Dots go from both ends, so "..report.pdf." gives "report.pdf", and "." or ".." shrinks to
// nothing and yields the fallback. The fallback is returned as given, neither cleaned nor
// shortened.
std::string finish_name(std::string_view name, std::string_view fallback) {
  auto t = core::text::trim_unicode(name);
  while (!t.empty() && t.front() == '.') t.remove_prefix(1);
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  if (t.empty()) return std::string(fallback);
  return core::text::truncate_chars(t, 200);
}

std::string sanitize_download_name(std::string_view name) {
  auto t = core::text::trim_unicode(name);
  if (t.empty()) return "download.bin";
  // The folder part must go before the reserved characters are replaced, since that step would
  // turn the slashes into "_" and keep the folders in the name. "a/b:c.txt" gives "b_c.txt"; a
  // name ending in a slash leaves nothing and gets the fallback.
  if (auto slash = t.find_last_of("/\\"); slash != std::string_view::npos) t = t.substr(slash + 1);
  return finish_name(replace_reserved(t), "download.bin");
}

platform::DialogAnswer ask_save_dialog(AppLink& link, const platform::SaveDialog& dialog) {
  std::future<platform::DialogAnswer> asked;
  // When the link is already cut the request is not made, `asked` stays without a shared state and
  // the loop below is skipped.
  link.with([&](App& app) { asked = side_browser_host::desktop(app).save_dialog(dialog); });
  while (asked.valid() && link.alive()) {
    if (asked.wait_for(kAnswerPoll) != std::future_status::ready) continue;
    // Looked at again because the application may have ended during the wait; an answer that
    // arrives that late is dropped.
    if (!link.alive()) break;
    try {
      // A promise destroyed without an answer surfaces here as a `future_error` and counts as a
      // dialog that could not be shown.
      return asked.get();
    } catch (const std::future_error&) {
      return std::unexpected(std::string(platform::kDialogUnavailable));
    }
  }
  return std::unexpected(std::string(kApplicationEnded));
}

std::optional<std::string> pick_save_path(AppLink& link, const std::string& label,
                                          const std::string& suggested) {
  auto name = sanitize_download_name(suggested);
  logging::info(kLogTarget, "save dialog open",
                {logging::field("webview_label", label), logging::field("suggested", name)});
  auto answer = ask_save_dialog(link, platform::SaveDialog{std::string(kSaveTitle), name, {}});
  // The outer level is an error (no dialog, or the application ended), the inner one the user's
  // cancel. Both end the same way for the caller.
  if (!answer || !*answer) {
    logging::info(kLogTarget, "save dialog cancelled", {logging::field("webview_label", label)});
    return std::nullopt;
  }
  return **answer;
}

std::expected<void, std::string> write_download_file(const std::string& path,
                                                     std::string_view bytes) {
  // Written beside the chosen file and renamed over it: a write cut short (a full disk) leaves a
  // file the user chose to replace as it was, and no half-written one in its place.
  auto written = core::fs::atomic_write(path, bytes);
  if (written) return {};
  // The prefix tells which step failed: filling the temporary file, or putting it in place of the
  // chosen one.
  const char* stage = written.error().stage == core::fs::WriteStage::Temp ? "write: " : "rename: ";
  return std::unexpected(stage + core::fs::error_text(written.error().code));
}

void report_download(AppLink& link, const SideBrowserDownload& download) {
  link.with([&](App& app) { emit_download_event(app, download); });
}

void finish_saved_download(AppLink& link, const std::string& label, const std::string& suggested,
                           const std::string& path) {
  logging::info(kLogTarget, "download saved",
                {logging::field("label", label), logging::field("path", path)});
  // Granted outside the link, so the grant is made even when the application has ended, and before
  // the event tells the front end about the path.
  path_scope::grant_user_path(path);
  auto name = last_component(path);
  link.with([&](App& app) {
    side_browser_host::desktop(app).reveal(path);
    emit_download_event(app, SideBrowserDownload{"finished", label, "download:" + path, path, true,
                                                 name.empty() ? suggested : name});
  });
}

void report_download_failure(AppLink& link, const std::string& label, const std::string& file_name,
                             const std::string& error, const std::optional<std::string>& blob_id) {
  logging::warn(kLogTarget, "download failed",
                {logging::field("label", label), logging::field("error", error)});
  // The outcome of the delete script is dropped on purpose: the failure is reported whether or not
  // the page could still run it.
  if (blob_id) (void)side_browser_host::eval_with_result(label, blob_delete_script(*blob_id));
  report_download(link, SideBrowserDownload{"finished", label, "download:" + file_name,
                                            std::nullopt, false, file_name});
}

// True for the first claim of a key, false for further ones until it is released. Lookup and
// insertion are one step under the lock, so two threads cannot both win. Only the winner may
// release, because `release_in_flight` erases the key no matter who claimed it.
bool claim_in_flight(const std::string& key) {
  std::lock_guard lock(keys_mutex());
  return keys().insert(key).second;
}

void release_in_flight(const std::string& key) {
  std::lock_guard lock(keys_mutex());
  keys().erase(key);
}

}  // namespace vorrel::side_browser_blob

namespace vorrel::side_browser_host {

namespace fs = std::filesystem;
using side_browser_blob::sanitize_download_name;
using side_browser_blob::url_for_log;

namespace {

// What a request leaves for its finish event, which may come without a path and does not carry the
// cleaned name.
struct PendingNativeDownload {
  std::string label;
  std::string staging_path;
  std::string file_name;
};

std::mutex& pending_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, PendingNativeDownload>& pending() {
  static std::map<std::string, PendingNativeDownload> map;
  return map;
}
// Shared by the staging names and the ".part" names; atomic, because neither use holds a lock
// while drawing a number.
std::atomic<std::uint64_t>& sequence() {
  static std::atomic<std::uint64_t> seq{1};
  return seq;
}

// The web view's proposal comes first, then the last segment of the URL's path, then "download".
std::string requested_name(const platform::child_views::DownloadEvent& e) {
  auto proposal = fs::path(e.destination).filename().string();
  if (core::text::is_valid_utf8(proposal) && !core::text::trim_unicode(proposal).empty())
    return sanitize_native_download_name(core::text::trim_unicode(proposal));
  if (auto parsed = boost::urls::parse_uri(e.url)) {
    std::string path(parsed->encoded_path());
    if (path.starts_with("/")) {
      auto segment = core::text::trim_unicode(std::string_view(path).substr(path.rfind('/') + 1));
      if (!segment.empty()) return sanitize_native_download_name(segment);
    }
  }
  return "download";
}

// "{ms}-{seq}-{name}" gives back the name.
std::string name_from_staged(const std::string& path) {
  auto file = fs::path(path).filename().string();
  if (!core::text::is_valid_utf8(file)) return "download";
  std::string t(core::text::trim_unicode(file));
  if (t.empty()) return "download";
  auto first = t.find('-');
  // Without a first dash the search must not go on: `npos + 1` wraps to 0 and would start again at
  // the front.
  auto second = first == std::string::npos ? first : t.find('-', first + 1);
  // In "1700000000000-3-my-file.pdf" the dashes are at 13 and 15, so the result is "my-file.pdf",
  // with its own dash kept. A file name without two dashes is returned whole.
  if (second != std::string::npos && second + 1 < t.size()) return t.substr(second + 1);
  return t;
}

void report(App& app, const std::string& phase, const std::string& label, const std::string& url,
            std::optional<std::string> path, bool success, const std::string& name) {
  emit_download_event(app, SideBrowserDownload{phase, label, url, std::move(path), success, name});
}

bool requested(App& app, const std::string& label, platform::child_views::DownloadEvent& e) {
  auto name = requested_name(e);
  auto folder = store::app_data_root() / "cache" / "side-browser-downloads";
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A clock set before 1970 gives a negative count, whose minus sign `name_from_staged` would take
  // for the first separator; hence the floor of 0.
  auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  auto staging = (folder / fmt::format("{}-{}-{}", ms, sequence().fetch_add(1), name)).string();
  logging::info(kLogTarget, "download requested → staging",
                {logging::field("label", label), logging::field("url", url_for_log(e.url)),
                 logging::field("suggested", name), logging::field("staging", staging)});
  {
    // The note has to be in place before this returns, since `finished` looks it up by the same
    // URL.
    std::lock_guard lock(pending_mutex());
    pending().insert_or_assign(e.url, PendingNativeDownload{label, staging, name});
  }
  path_scope::grant_user_path(staging);
  // Written into the caller's event, which is how the web view learns the staging place; this is
  // why `e` is not const here.
  e.destination = staging;
  // Neither a path nor a success flag yet: the outcome is known only at the finish event.
  emit_download_event(
      app, SideBrowserDownload{"requested", label, e.url, std::nullopt, std::nullopt, name});
  return true;
}

// A staged download on another file system than the chosen place: copied beside that place and
// renamed over it, so that a copy cut short (a full disk) leaves the file it was to replace whole.
std::expected<void, std::error_code> copy_into_place(const fs::path& from, const fs::path& to) {
  // In the target's own folder, because a rename cannot cross file systems. For "report.pdf" the
  // name looks like ".report.pdf.4242-7.part"; process id and sequence number keep parallel copies
  // apart.
  const fs::path beside = to.parent_path() / fmt::format(".{}.{}-{}.part", to.filename().string(),
                                                         ::getpid(), sequence().fetch_add(1));
  std::error_code ec;
  fs::copy_file(from, beside, ec);
  if (!ec) fs::rename(beside, to, ec);
  if (!ec) return {};
  // A code of its own, so that the clean-up does not overwrite the error that is returned.
  std::error_code ignored;
  fs::remove(beside, ignored);
  return std::unexpected(ec);
}

// Each way out sends exactly one closing event, "finished" with its success flag or "cancelled".
// Blocks while the save dialog is open.
void finished(App& app, const std::string& view_label,
              const platform::child_views::DownloadEvent& e) {
  std::optional<PendingNativeDownload> entry;
  {
    // The note is moved out and the lock released before the dialog wait, so other downloads can
    // start and finish meanwhile.
    std::lock_guard lock(pending_mutex());
    if (auto it = pending().find(e.url); it != pending().end()) {
      entry = std::move(it->second);
      pending().erase(it);
    }
  }
  std::optional<std::string> path = e.path;
  std::string name = "download", label = view_label;
  if (entry) {
    name = entry->file_name;
    label = entry->label;
    // A path carried by the event wins over the noted one. Without a note, the name is rebuilt
    // from the staged file's name and the label stays the view's.
    if (!path) path = entry->staging_path;
  } else if (path) {
    name = name_from_staged(*path);
  }
  std::error_code ec;
  if (!e.success) {
    // Removes what a broken download left in staging.
    if (path) fs::remove(*path, ec);
    logging::info(kLogTarget, "download failed",
                  {logging::field("label", label), logging::field("url", url_for_log(e.url))});
    return report(app, "finished", label, e.url, std::nullopt, false, name);
  }
  if (!path) {
    logging::warn(kLogTarget, "download finished without path",
                  {logging::field("label", label), logging::field("url", url_for_log(e.url))});
    return report(app, "finished", label, e.url, std::nullopt, false, name);
  }
  // `symlink_status` looks at the entry itself, so a link whose target is gone still counts as
  // present.
  if (!fs::exists(fs::symlink_status(*path, ec))) {
    logging::warn(kLogTarget, "download staging missing",
                  {logging::field("label", label), logging::field("url", url_for_log(e.url)),
                   logging::field("path", *path)});
    return report(app, "finished", label, e.url, std::nullopt, false, name);
  }
  auto answer = side_browser_blob::ask_save_dialog(
      *app.link(), platform::SaveDialog{std::string(side_browser_blob::kSaveTitle), name, {}});
  if (!answer || !*answer) {
    // Nothing else refers to the staged file once no place was chosen, so it goes now; this also
    // covers a missing dialog and the application's end.
    fs::remove(*path, ec);
    logging::info(kLogTarget, "download save cancelled",
                  {logging::field("label", label), logging::field("url", url_for_log(e.url))});
    return report(app, "cancelled", label, e.url, std::nullopt, false, name);
  }
  std::string dest = **answer;
  fs::create_directories(fs::path(dest).parent_path(), ec);
  fs::rename(*path, dest, ec);
  // `ec` holds the rename's result here, not that of the folder creation. A rename to another file
  // system fails, and any rename error leads to the copy.
  if (ec) {
    const auto copied = copy_into_place(*path, dest);
    // The staged file goes whether or not the copy succeeded; `copied` keeps the result, as `ec`
    // is reused.
    fs::remove(*path, ec);
    if (!copied) {
      logging::warn(kLogTarget, "download finalize failed",
                    {logging::field("error", "copy download: " + copied.error().message())});
      return report(app, "finished", label, e.url, std::nullopt, false, name);
    }
  }
  path_scope::grant_user_path(dest);
  // The user may have typed another name in the dialog, so the event carries the final one, unless
  // it is not valid UTF-8.
  auto saved = fs::path(dest).filename().string();
  if (core::text::is_valid_utf8(saved) && !saved.empty()) name = saved;
  logging::info(kLogTarget, "download saved",
                {logging::field("label", label), logging::field("url", url_for_log(e.url)),
                 logging::field("path", dest)});
  report(app, "finished", label, e.url, dest, true, name);
}

}  // namespace

// No cut at the last slash here: "a/b.txt" gives "a_b.txt", where `sanitize_download_name` gives
// "b.txt".
std::string sanitize_native_download_name(std::string_view name) {
  auto t = core::text::trim_unicode(name);
  return side_browser_blob::finish_name(
      side_browser_blob::replace_reserved(t.empty() ? std::string_view("download") : t),
      "download");
}

// Any kind other than `Requested` is handled as the finish of a download.
bool on_download(App& app, const std::string& label, platform::child_views::DownloadEvent& e) {
  if (e.kind == platform::child_views::DownloadEvent::Kind::Requested)
    return requested(app, label, e);
  finished(app, label, e);
  return true;
}

}  // namespace vorrel::side_browser_host
