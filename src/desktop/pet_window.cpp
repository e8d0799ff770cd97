#include "desktop/pet_window.hpp"

#include "core/app.hpp"
#include "platform/shell.hpp"

namespace vorrel::pet_window {

std::expected<void, std::string> ensure_pet_window(App&) {
  return std::unexpected("the pet window is not part of this build");
}

std::expected<void, std::string> hide_pet_window(App& app) {
  if (auto* shell = app.shell(); shell && shell->window("pet")) return shell->hide("pet");
  return {};
}

}  // namespace vorrel::pet_window
