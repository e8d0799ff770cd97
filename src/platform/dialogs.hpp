#pragma once
// Native open and save dialogs, and the reveal of a saved file. The backend shows a dialog on
// the main thread; the caller, a blocking job, waits there for the user's choice. The headless
// shell has no dialogs: a save dialog takes the next answer queued through its control channel
// (a path, or a cancel), and answers "dialog unavailable" when none is queued; an open dialog
// always answers "dialog unavailable". Every save dialog shown and every reveal is recorded.
#include <expected>
#include <future>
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

// Several files (or one folder) in the order chosen; nothing when the user cancelled. The headless
// shell answers the next reply queued with `queue_open_answer`, else "dialog unavailable".
using MultiDialogAnswer = std::expected<std::optional<std::vector<std::string>>, std::string>;
MultiDialogAnswer show_open_files_dialog(Shell& shell, const OpenDialog& dialog);
void queue_open_answer(std::optional<std::vector<std::string>> paths);

struct SaveDialog {
  std::string title;
  std::string default_name;
  std::vector<DialogFilter> filters;
};
DialogAnswer show_save_dialog(Shell& shell, const SaveDialog& dialog);
// The same dialog asked for without waiting: the answer comes through the future, which a job
// waits for where it holds nothing the main thread needs. A dialog posted to a loop that then
// ends is never answered: the waiter bounds its own wait.
std::future<DialogAnswer> ask_save_dialog(Shell& shell, const SaveDialog& dialog);

// The headless answer queue, first in first out: a path to answer, or none for a cancel.
void queue_save_answer(std::optional<std::string> path);
void clear_save_answers();
// What was shown and revealed, oldest first (the headless control channel's query).
struct DialogRecord {
  std::string kind;  // "save" or "reveal"
  std::string text;  // the title, or the revealed path
};
std::vector<DialogRecord> dialog_records();

// Shows the file in the desktop's file manager, without waiting for it; recorded.
void reveal_file(Shell& shell, const std::string& path);

}  // namespace vorrel::platform
