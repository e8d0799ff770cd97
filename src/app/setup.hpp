#pragma once
// The start-up steps the shell runs once its event loop is ready, in their fixed order.
#include <string>
#include <vector>

#include "platform/shell.hpp"

namespace vorrel {
class App;
}

namespace vorrel::lib {

platform::Status setup(App& app, const std::vector<std::string>& args);

}  // namespace vorrel::lib
