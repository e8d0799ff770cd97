#pragma once
// The application's identity and configuration, built once at start-up.
#include <string>

namespace vorrel::app_context {

struct AppContext {
  std::string product_name = "Vorrel";
  std::string identifier = "zuz.urorazadi.vorrel-app";
  std::string version = VORREL_APP_VERSION;
};

// Throws when the embedded configuration cannot be read.
AppContext build();

}  // namespace vorrel::app_context
