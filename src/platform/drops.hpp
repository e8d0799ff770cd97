#pragma once
// Files the desktop itself reported: dropped on the window, or listed by the pasteboard. Only
// these may be granted to the path scope when the page classifies paths; a path the page merely
// names stays out.
#include <string>
#include <vector>

namespace vorrel::core {
class Emitter;
}

namespace vorrel::platform::drops {

// Records the paths (as reported) and, when a page listens, is followed by the "window://drop"
// event the shell sends.
void report(const std::vector<std::string>& paths);
// A drop on the window: the paths are reported and the page gets "window://drop" with them.
void tell_dropped(core::Emitter& emitter, const std::vector<std::string>& paths);
// True when the path, or its canonical form, was reported.
bool was_reported(const std::string& path);
void reset_for_tests();

}  // namespace vorrel::platform::drops
