#pragma once
// Child WebKit views laid over an application window (the side browser), each with its own web
// context: its own cookies and downloads, no invoke bridge and no application scheme.
#include <memory>

#include "platform/child_views.hpp"

namespace vorrel::platform::gtk_child_views {

std::shared_ptr<child_views::Backend> make(Shell& shell);

}  // namespace vorrel::platform::gtk_child_views
