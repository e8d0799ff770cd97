#pragma once
// The pickers of the project and CLI commands answered by the shell's native open dialogs.
namespace vorrel {
class App;
}

namespace vorrel::dialog_pickers {

// From now on the folder and file pickers (the transcript import's managed on the states) show
// the shell's dialog (asked for at each call, so the shell may attach later); a shell without
// dialogs answers "dialog unavailable".
void install(App& app);

}  // namespace vorrel::dialog_pickers
