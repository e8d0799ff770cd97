#include <stdlib.h>

#include <filesystem>
#include <system_error>

#include "platform/gtk_backend.hpp"
#include "platform/headless/headless_shell.hpp"
#include "platform/shell.hpp"

namespace vorrel::platform {

void prepare_backend_environment(Backend backend) {
  if (backend != Backend::Gtk) return;
  // WebKit's DMA-BUF renderer needs a GPU render node. Without one (virtual machines, Xvfb,
  // containers) the web view paints only into its own snapshots and the window on screen stays
  // empty, so the shared-memory path is taken. An explicit setting of the variable is kept.
  std::error_code ec;
  bool render_node = false;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    render_node = render_node || entry.path().filename().string().starts_with("renderD");
  if (!render_node) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
}

std::expected<std::unique_ptr<Shell>, std::string> make_shell(Backend backend, App& app,
                                                              app_context::AppContext context) {
  if (backend == Backend::Gtk) {
#ifdef VORREL_HAVE_GTK
    auto gtk = gtk_backend::load();
    if (!gtk) return std::unexpected(gtk.error());
    return (*gtk)->make_shell(app, std::move(context));
#else
    return std::unexpected("this build has no gtk backend");
#endif
  }
  return make_headless_shell(app, std::move(context));
}

}  // namespace vorrel::platform
