#pragma once
// Upkeep of the agent CLI installation and small desktop services: the fixed WSL record of this
// platform, the repair of the agent sidecar link, the two file pickers, and opening a web page
// in the user's browser.
#include <expected>
#include <filesystem>
#include <vector>

#include "core/command_types.hpp"
#include "core/results/diagnostics.hpp"
#include "platform/dialogs.hpp"

namespace vorrel::cli_upkeep {

using commands::Answer;
using commands::arg;
using commands::Json;
using commands::Result;
using PickAnswer = platform::DialogAnswer;

// One file chosen in an open-file dialog, nothing when the user cancelled, or why no dialog
// could be shown.
struct FileDialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct FileDialog {
  std::string title;
  std::vector<FileDialogFilter> filters;
};
using FilePicker = std::function<PickAnswer(const FileDialog&)>;
// Until a shell installs one, every dialog counts as cancelled.
void set_file_picker(FilePicker picker);

// Makes `~/.vorrel/bin/agent` a link to the CLI (the manual path when it exists, else
// `~/.vorrel/bin/vorrel`); returns the link's path.
std::expected<std::filesystem::path, std::string> repair_agent_sidecar(
    const std::optional<std::string>& manual_path);

// "empty url", "only http(s) URLs allowed", "invalid url", or the trimmed address.
std::expected<std::string, std::string> check_external_url(std::string_view url);

struct RepairSidecarArgs {
  std::optional<std::string> vorrel_path;
  static constexpr auto fields() {
    return std::tuple{arg("vorrelPath", &RepairSidecarArgs::vorrel_path)};
  }
};
struct OpenUrlArgs {
  std::string url;
  static constexpr auto fields() { return std::tuple{arg("url", &OpenUrlArgs::url)}; }
};

Answer<core::records::WslStatus> wsl_status_command();
Answer<core::records::CliSidecarRepair> cli_repair_agent_sidecar_command(RepairSidecarArgs args);
// The chosen file, or null when the dialog is cancelled.
Answer<std::optional<std::string>> pick_agent_profile_command();
Answer<std::optional<std::string>> pick_cli_binary_command();
commands::Answer<std::nullptr_t> open_external_url_command(OpenUrlArgs args);

}  // namespace vorrel::cli_upkeep
