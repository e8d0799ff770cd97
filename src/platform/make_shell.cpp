#include "platform/headless/headless_shell.hpp"
#include "platform/shell.hpp"

namespace vorrel::platform {

#ifdef VORREL_HAVE_GTK
std::expected<std::unique_ptr<Shell>, std::string> make_gtk_shell(App& app,
                                                                  app_context::AppContext context);
#endif

std::expected<std::unique_ptr<Shell>, std::string> make_shell(Backend backend, App& app,
                                                              app_context::AppContext context) {
  if (backend == Backend::Gtk) {
#ifdef VORREL_HAVE_GTK
    return make_gtk_shell(app, std::move(context));
#else
    return std::unexpected("this build has no gtk backend");
#endif
  }
  return make_headless_shell(app, std::move(context));
}

}  // namespace vorrel::platform
