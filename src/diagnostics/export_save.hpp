#pragma once
// Saving a prepared export: a staging file in a private temporary folder, the native save
// dialog, the copy to the chosen place and the reveal of the result.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_types.hpp"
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
// Asks where to save; copies there and removes the staging file, or keeps it on a cancel.
// Reveals the result and answers {ok: true, path, sizeBytes}; "copy archive: …" on a failed copy.
commands::Result save_export_file(App& app, const SaveRequest& request);

// The same with the dialog and the reveal given (the shell's, or a test's).
using AskWhere = std::function<platform::DialogAnswer(const platform::SaveDialog&)>;
using Reveal = std::function<void(const std::string&)>;
commands::Result save_export_file_with(const SaveRequest& request, const AskWhere& ask,
                                       const Reveal& reveal);

}  // namespace vorrel::export_save
