#pragma once
// The editors, IDEs, terminals and git clients the host can open a path in: a fixed table of
// twenty tools, detected through the search path, fixed program paths and application folders;
// the last list kept in memory and in "cache/editors-list.json", refreshed by one background
// scan at a time ("editors://updated" when the start-up scan ends); and the start of a chosen
// tool on a file (at its line for code editors), a folder (terminals, git clients) or with the
// desktop's default application.
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_types.hpp"
#include "core/results/desktop.hpp"

namespace vorrel {
class App;
}

namespace vorrel::editors {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::editors";
inline constexpr std::string_view kUpdatedEvent = core::events::kEditorsUpdated.name;
inline constexpr std::string_view kAppOpenMarker = "__mac_open__:";

enum class EditorKind { CodeLike = 0, PathOnly = 1, Terminal = 2, GitClient = 3 };

struct KnownEditor {
  std::string_view id;
  std::string_view label;
  EditorKind kind;
  std::vector<std::string_view> cli_names;
  std::vector<std::string_view> fixed_paths;
  std::vector<std::string_view> bundles;
};
const std::vector<KnownEditor>& known_editors();
EditorKind editor_kind(std::string_view lower_id);

using DetectedEditor = core::records::EditorRow;
using EditorsListResult = core::records::EditorsList;
commands::Json to_json(const EditorsListResult& r);
std::optional<EditorsListResult> from_json(const commands::Json& j);

std::optional<DetectedEditor> detect_editor(const KnownEditor& entry);
std::vector<DetectedEditor> quick_pass();

// Fixed program paths and application folders are looked up under this prefix (tests point it
// at a fake tree; empty in the application).
void set_root_prefix_for_tests(std::string prefix);
// The fixed path under the prefix above.
std::filesystem::path prefixed_path(std::string_view path);
// The first application folder of the tool that exists ("finder" included), or nothing.
std::optional<std::filesystem::path> app_bundle_path(std::string_view id);
// Forgets the process-wide list (tests).
void reset_cache_for_tests();

// Starts the background scan unless one runs or the list is under 300 s old; with the
// application, the finished scan is announced to the page.
void spawn_editor_scan(App* app);
// Whether that scan is still at work (tests wait for its end).
bool editor_scan_running();

// The command a tool choice starts: nothing means the default application; a choice that is no
// tool of the table nor one of the default words is refused ("unknown editor: ...") unless it is
// the program `VORREL_APP_EDITOR` names.
std::expected<std::optional<std::string>, std::string> resolve_editor(
    std::optional<std::string_view> requested);

commands::Answer<EditorsListResult> editors_list_command();

struct OpenInEditorArgs {
  std::string path;
  std::optional<std::uint32_t> line;
  std::optional<std::string> editor;
  static constexpr auto fields() {
    return std::tuple{commands::arg("path", &OpenInEditorArgs::path),
                      commands::arg("line", &OpenInEditorArgs::line),
                      commands::arg("editor", &OpenInEditorArgs::editor)};
  }
};
commands::Answer<std::nullptr_t> open_in_editor_command(OpenInEditorArgs args);

}  // namespace vorrel::editors
