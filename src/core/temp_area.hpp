#pragma once
// The one place the application writes into the system's temporary folder: a folder of this
// process's own, `vorrel-tmp-<uid>-<pid>-<start ticks>-<boot>` (core/process_identity.hpp), made
// private (0700) at its first use. Everything the host stages there (downloads offered to a page,
// exports before they are saved, a side job's working folder, a probe's output) ends with it: the
// folder is removed at a clean exit, and a later start removes every such folder whose owner is
// provably gone (another boot, or no process of that id and start time now), so a kill -9 leaves
// nothing for long. A live instance's folder is never touched: besides its name, the owner holds a
// lock on the folder itself for its whole life, and a folder whose lock is held stays.
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorrel::core::temp_area {

// The system's temporary folder: $TMPDIR when set, else /tmp.
std::filesystem::path system_temp();

// This process's folder, made (0700, checked to be a folder of this user's and no link) at the
// first call in the process. A forked child has a folder of its own, never its parent's.
std::expected<std::filesystem::path, std::string> area();

// A new private folder (0700, an unguessable name after `prefix`) inside this process's folder.
std::expected<std::filesystem::path, std::string> make_dir(std::string_view prefix);

// Removes this process's folder and all it holds (a clean exit).
void remove_own();

// Removes the folders of owners provably gone from `temp` (the system's temporary folder by
// default): only this user's, only real folders named as above, never this process's or a live
// one's. Answers how many it removed.
std::size_t sweep_gone(const std::filesystem::path& temp);
std::size_t sweep_gone();

// The name of the folder of the process `pid` started `start_ticks` after boot `boot` (what
// `sweep_gone` reads back): for tests and the sweep.
std::string folder_name(uid_t uid, pid_t pid, std::uint64_t start_ticks, std::string_view boot);

}  // namespace vorrel::core::temp_area
