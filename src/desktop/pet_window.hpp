#pragma once
// The desktop pet window. Placeholder until the pet module lands: preferences read as "off", so
// nothing is restored, and hiding a missing pet window does nothing.
#include <expected>
#include <string>

namespace vorrel {
class App;
}

namespace vorrel::pet_window {

struct PetPrefs {
  bool enabled = false;
  bool visible = false;
};

inline PetPrefs load_pet_prefs() {
  return {};
}
std::expected<void, std::string> ensure_pet_window(App& app);
std::expected<void, std::string> hide_pet_window(App& app);

}  // namespace vorrel::pet_window
