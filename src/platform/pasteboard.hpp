#pragma once
// The desktop's pasteboard: an image (PNG bytes), text and a list of files. The GTK shell reads
// and writes the system clipboard; elsewhere (the headless shell, tests) an in-memory pasteboard
// stands in, set through the control channel.
#include <optional>
#include <string>
#include <vector>

namespace vorrel::platform {
class Shell;
}

namespace vorrel::platform::pasteboard {

struct Contents {
  std::optional<std::string> image_png;
  std::optional<std::string> text;
  std::vector<std::string> file_uris;  // "file:///..." or paths, as the desktop lists them
};

// What the pasteboard holds now (the GTK clipboard on the main thread when a GTK shell runs).
Contents read(Shell* shell);
// Puts encoded image bytes (PNG, JPEG, ...) on the pasteboard as an image; false when it cannot.
bool write_image_png(Shell* shell, std::string png);

// The in-memory pasteboard (headless shell and tests).
void set_contents(Contents contents);
Contents stand_in_contents();

}  // namespace vorrel::platform::pasteboard
