#pragma once
// The pending quit: a close request tells the front end ("app://close-requested") and waits for
// it to complete (`force_quit`) or cancel; a watchdog ends the process 3 s later when neither
// came, and a second close request ends it at once. Every exit requested here uses status 0.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace vorrel {
class App;
}

namespace vorrel::pending_quit {

inline constexpr std::chrono::seconds kGrace{3};

void begin(App& app);
// A quit the user asked for: the quit is pending before the front end is told, so that a cancel
// it answers at once is never undone by the start of the wait.
void ask(App& app);
void cancel();
void force_quit(App& app);

bool pending();
std::uint64_t generation();

}  // namespace vorrel::pending_quit
