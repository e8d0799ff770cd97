#include "app/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "app/host_state.hpp"
#include "core/thread.hpp"
#include "platform/shell.hpp"

namespace vorrel::lib {

namespace {

sigset_t quit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR1);  // an exit the application requested itself
  return set;
}

// Whichever thread the kernel picks (libraries may start threads of their own before `run` can
// mask anything), the handler only writes a byte.
void on_quit_signal(int sig) {
  const unsigned char byte = static_cast<unsigned char>(sig);
  [[maybe_unused]] auto n = ::write(host_state().signal_pipe[1], &byte, 1);
}

}  // namespace

void install_quit_signals() {
  const auto set = quit_signals();
  if (::pipe2(host_state().signal_pipe, O_CLOEXEC) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sigismember(&set, sig) == 1) ::sigaction(sig, &sa, nullptr);
}

namespace {
// A byte no signal writes: the thread ends on it.
constexpr unsigned char kStopReading = 0;

core::NamedThread& quit_thread() {
  static core::NamedThread thread;
  return thread;
}
}  // namespace

void start_quit_signal_thread(platform::Shell& shell) {
  auto started = core::NamedThread::start("quit-signals", 256 * 1024, [&shell] {
    auto& state = host_state();
    for (;;) {
      unsigned char sig = 0;
      auto n = ::read(state.signal_pipe[0], &sig, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || sig == kStopReading) return;
      try {
        shell.exit(sig == SIGUSR1 ? state.exit_status.load() : 0);
      } catch (...) {
        core::report_task_exception("quit-signals", std::current_exception());
      }
    }
  });
  if (started) quit_thread() = std::move(*started);
}

void stop_quit_signal_thread() {
  if (!quit_thread().joinable()) return;
  [[maybe_unused]] auto n = ::write(host_state().signal_pipe[1], &kStopReading, 1);
  quit_thread().join();
}

void request_exit_by_signal(int status) {
  host_state().exit_status = status;
  ::kill(::getpid(), SIGUSR1);
}

}  // namespace vorrel::lib
