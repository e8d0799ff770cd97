#pragma once
// A call of a command by name, for a table of calls run in turn on one state: each must succeed.
#include <string>

#include "commands/table.hpp"

namespace vorrel::commands::testing {

struct Call {
  std::string command;
  Json args = Json::object();
  Caller::Via via = Caller::Via::InProcess;
};

// As a mirror client asks: a file to save is offered as a download.
inline constexpr Caller::Via kMirror = Caller::Via::Mirror;

}  // namespace vorrel::commands::testing
