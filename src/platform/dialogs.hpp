#pragma once
// Native open dialogs for one file (with name filters) or one folder. The backend shows them on
// the main thread; the caller, a blocking job, waits there for the user's choice. A shell
// without dialogs (headless) answers "dialog unavailable".
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorrel::platform {

class Shell;

inline constexpr std::string_view kDialogUnavailable = "dialog unavailable";

struct DialogFilter {
  std::string name;
  std::vector<std::string> patterns;  // "*.md", "*"
};
struct OpenDialog {
  std::string title;
  std::vector<DialogFilter> filters;
  bool folder = false;
};
// The chosen path, nothing when the user cancelled, or why no dialog could be shown.
using DialogAnswer = std::expected<std::optional<std::string>, std::string>;

DialogAnswer show_open_dialog(Shell& shell, const OpenDialog& dialog);

}  // namespace vorrel::platform
