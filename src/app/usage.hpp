#pragma once
// The command line's own help: asked for with --help or -h, answered before anything starts.
#include <string>
#include <vector>

namespace vorrel::lib {

// True when the arguments (the program path first) ask for the usage text. A value that follows
// an option taking one (a prompt reading "--help") is that option's, not a request for help.
bool wants_usage(const std::vector<std::string>& args);

std::string usage_text();

}  // namespace vorrel::lib
