#pragma once

namespace vorrel::lib {

// Takes the process from its command line to the event loop; returns the exit status.
int run(int argc, char** argv);

}  // namespace vorrel::lib
