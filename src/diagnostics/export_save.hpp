#pragma once
// Saving a prepared export: a staging file in a private temporary folder, the native save
// dialog, the copy to the chosen place and the reveal of the result.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/command_types.hpp"
#include "core/results/diagnostics.hpp"
#include "platform/dialogs.hpp"

namespace vorrel {
class App;
}

namespace vorrel::export_save {

// A fresh folder of ours (0700) under the system temporary folder.
std::expected<std::filesystem::path, std::string> make_private_dir(std::string_view prefix);
// Writes a new file there (0600, never through a link, never over an existing file).
std::expected<std::filesystem::path, std::string> write_private_file(
    const std::filesystem::path& dir, const std::string& name, std::string_view bytes);
// Stages `bytes` as `name` in a fresh private folder ("write temp: …" on failure).
std::expected<std::filesystem::path, std::string> stage_export(std::string_view prefix,
                                                               const std::string& name,
                                                               std::string_view bytes);

struct SaveRequest {
  std::filesystem::path staged;
  std::string title;
  std::string default_name;
  std::string filter_name;
  std::vector<std::string> extensions;
};
// Hands a staged file to a page that has no save dialog, as a one-time download.
using Offer = std::function<commands::Answer<core::records::ExportSaved>(
    const std::filesystem::path& staged, const std::string& name)>;
// The page server's one-time download of `staged` (taken over, removed once fetched or expired):
// no path, the download's address and name, and the size.
commands::Answer<core::records::ExportSaved> offer_page_download(
    const std::filesystem::path& staged, const std::string& name);
// The offer of a shell whose page is served over HTTP (the headless one); nothing otherwise.
Offer page_download_offer(App& app);
// The offer for `caller`: always one for a mirror client, else as above.
Offer page_download_offer(App& app, const commands::Caller& caller);

// Asks where to save; copies there and removes the staging file, or keeps it on a cancel.
// Reveals the result and answers where it went and its size; "copy archive: …" on a failed copy.
commands::Answer<core::records::ExportSaved> save_export_file(App& app, const SaveRequest& request);

// The same with the dialog and the reveal given (the shell's, or a test's). With `offer`, a
// "dialog unavailable" answer hands the staged file to the offer instead.
using AskWhere = std::function<platform::DialogAnswer(const platform::SaveDialog&)>;
using Reveal = std::function<void(const std::string&)>;
commands::Answer<core::records::ExportSaved> save_export_file_with(const SaveRequest& request,
                                                                   const AskWhere& ask,
                                                                   const Reveal& reveal,
                                                                   const Offer& offer = {});

struct Dialogs {
  AskWhere ask;
  Reveal reveal;
};
// The shell's save dialog and reveal; "dialog unavailable" without a shell.
std::expected<Dialogs, std::string> shell_dialogs(App& app);
// The dialogs that reach `caller`: a mirror client's device has none here, so every ask answers
// "dialog unavailable" and nothing is revealed on this machine.
std::expected<Dialogs, std::string> caller_dialogs(App& app, const commands::Caller& caller);

// Runs `body(ask, reveal)` with the shell's dialogs, or answers why there are none.
template <class Body>
auto with_shell_dialogs(App& app, Body&& body) -> decltype(body(AskWhere{}, Reveal{})) {
  auto dialogs = shell_dialogs(app);
  if (!dialogs) return std::unexpected(dialogs.error());
  return body(dialogs->ask, dialogs->reveal);
}
// The same with the dialogs that reach `caller`.
template <class Body>
auto with_caller_dialogs(App& app, const commands::Caller& caller, Body&& body)
    -> decltype(body(AskWhere{}, Reveal{})) {
  auto dialogs = caller_dialogs(app, caller);
  if (!dialogs) return std::unexpected(dialogs.error());
  return body(dialogs->ask, dialogs->reveal);
}

inline constexpr std::size_t kMaxExportBytes = 41943040;

// Standard base64 with its canonical padding; "invalid base64: …" otherwise.
std::expected<std::string, std::string> decode_base64(std::string_view text);

struct BytesSaveArgs {
  std::string bytes_base64;
  std::string default_name;
  std::optional<std::string> dialog_title;
  std::optional<std::string> filter_name;
  std::optional<std::vector<std::string>> extensions;
  static constexpr auto fields() {
    return std::tuple{commands::arg("bytesBase64", &BytesSaveArgs::bytes_base64),
                      commands::arg("defaultName", &BytesSaveArgs::default_name),
                      commands::arg("dialogTitle", &BytesSaveArgs::dialog_title),
                      commands::arg("filterName", &BytesSaveArgs::filter_name),
                      commands::arg("extensions", &BytesSaveArgs::extensions)};
  }
};
// The save dialog proposed for bytes the page made itself (slashes and backslashes in the name
// become "_").
std::expected<std::pair<std::string, platform::SaveDialog>, std::string> prepare_bytes_save(
    const BytesSaveArgs& args);
// Saves the page's bytes where the user says, or answers the cancel; "export payload is empty",
// "export payload too large", "create parent dir: …", "write file: …".
commands::Answer<core::records::ExportBytesSaved> export_bytes_save_with(const BytesSaveArgs& args,
                                                                         const AskWhere& ask,
                                                                         const Reveal& reveal);
commands::Answer<core::records::ExportBytesSaved> export_bytes_save_command(App& app,
                                                                            BytesSaveArgs args);

}  // namespace vorrel::export_save
