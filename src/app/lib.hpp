#pragma once
#include <string>
#include <vector>

#include "platform/app_context.hpp"
#include "platform/shell.hpp"

namespace vorrel::lib {

// Takes the process from its command line to the event loop; returns the exit status.
int run(int argc, char** argv);

// The application menu: the application, File, Edit, View, Window and Help menus, with the
// close items labelled in the UI language.
std::vector<platform::MenuItem> app_menu(const app_context::AppContext& context,
                                         const std::string& close_label);

}  // namespace vorrel::lib
