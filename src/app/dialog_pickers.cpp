/*
 * Connects the file, folder and transcript pickers of other modules to the platform's open dialog,
 * so that those modules need not know the shell. Each callback goes through show, which looks the
 * shell up at the time of the call. The callbacks hold app by reference, so it must outlive them.
 */
#include "app/dialog_pickers.hpp"

#include "accounts/account_commands.hpp"
#include "agent_cli/cli_upkeep.hpp"
#include "core/app.hpp"
#include "platform/dialogs.hpp"
#include "platform/shell.hpp"
#include "projects/project_list.hpp"

namespace vorrel::dialog_pickers {

namespace {

using cli_upkeep::PickAnswer;

PickAnswer show(App& app, const platform::OpenDialog& dialog) {
  auto* shell = platform::shell_of(app);
  // Without a shell the caller gets an error, which is distinct from a dialog closed without a
  // choice.
  if (!shell) return std::unexpected(std::string(platform::kDialogUnavailable));
  return platform::show_open_dialog(*shell, dialog);
}

// "md" becomes "*.md"; "*" stays.
platform::OpenDialog open_dialog(const cli_upkeep::FileDialog& d) {
  platform::OpenDialog out{.title = d.title};
  for (const auto& f : d.filters) {
    platform::DialogFilter filter{.name = f.name};
    for (const auto& ext : f.extensions) filter.patterns.push_back(ext == "*" ? ext : "*." + ext);
    out.filters.push_back(std::move(filter));
  }
  return out;
}

}  // namespace

void install(App& app) {
  cli_upkeep::set_file_picker(
      [&app](const cli_upkeep::FileDialog& d) { return show(app, open_dialog(d)); });
  app.states().manage(
      std::make_shared<projects::FolderPicker>(projects::FolderPicker{.pick = [&app] {
        return show(app, {.title = "选择项目目录 / Choose project folder", .folder = true});
      }}));
  // These patterns are already complete globs, so they bypass open_dialog, which would put "*." in
  // front again.
  app.states().manage(std::make_shared<account::TranscriptFilePicker>(account::TranscriptFilePicker{
      .pick = [&app]() -> std::expected<std::optional<std::filesystem::path>, std::string> {
        auto answer =
            show(app, {.title = "Import conversation / 导入对话",
                       .filters = {{.name = "Transcript",
                                    .patterns = {"*.md", "*.txt", "*.json", "*.markdown"}}}});
        // Keeps three outcomes apart: an error, no choice as nullopt, and a chosen path.
        if (!answer) return std::unexpected(answer.error());
        if (!*answer) return std::nullopt;
        return std::filesystem::path(**answer);
      }}));
}

}  // namespace vorrel::dialog_pickers
