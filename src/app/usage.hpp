#pragma once
// The command line's own help, asked for with --help or -h, and its check: both answered before
// anything starts.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorrel::lib {

// True when the arguments (the program path first) ask for the usage text. A value that follows
// an option taking one (a prompt reading "--help") is that option's, not a request for help.
bool wants_usage(const std::vector<std::string>& args);

std::string usage_text();

// The usage text's first line, which a refused command line is answered with.
std::string_view usage_line();

// What is wrong with the command line of a desktop start (the program path first), or nothing:
// an option it does not know, or a value it does not take. Words that are no options (links and
// skin packs handed over by the desktop, a launcher's files) are for the run events to judge.
std::optional<std::string> launch_args_problem(const std::vector<std::string>& args);

}  // namespace vorrel::lib
