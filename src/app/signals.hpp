#pragma once
// The quit signals (SIGTERM, SIGINT, SIGHUP and SIGUSR1 for an exit the application requested
// itself) end the event loop like any exit request.
namespace vorrel::platform {
class Shell;
}

namespace vorrel::lib {

// Routes the quit signals to a pipe through an async-signal-safe handler.
void install_quit_signals();
// Starts the thread that turns each signal on the pipe into the shell's exit.
void start_quit_signal_thread(platform::Shell& shell);
// Ends that thread and waits for it, before the shell it holds goes; a signal after it changes
// nothing.
void stop_quit_signal_thread();
// Asks for an exit with this status through the signal path (before the shell takes over).
void request_exit_by_signal(int status);

}  // namespace vorrel::lib
