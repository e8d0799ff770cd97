#pragma once
// The side browser commands of the page.
#include <string>

#include "core/app.hpp"
#include "core/command_types.hpp"
#include "core/results/workspace.hpp"

namespace vorrel::side_browser_host {

struct CreateArgs {
  std::string label, url, window_label;
  double x = 0, y = 0, width = 0, height = 0;
  static constexpr auto fields() {
    using A = CreateArgs;
    return std::tuple{commands::arg("label", &A::label),
                      commands::arg("url", &A::url),
                      commands::arg("windowLabel", &A::window_label),
                      commands::arg("x", &A::x),
                      commands::arg("y", &A::y),
                      commands::arg("width", &A::width),
                      commands::arg("height", &A::height)};
  }
};
struct LabelArgs {
  std::string label;
  static constexpr auto fields() { return std::tuple{commands::arg("label", &LabelArgs::label)}; }
};
struct EvalArgs {
  std::string label, script;
  static constexpr auto fields() {
    return std::tuple{commands::arg("label", &EvalArgs::label),
                      commands::arg("script", &EvalArgs::script)};
  }
};
struct NavigateArgs {
  std::string label, url;
  static constexpr auto fields() {
    return std::tuple{commands::arg("label", &NavigateArgs::label),
                      commands::arg("url", &NavigateArgs::url)};
  }
};

commands::Answer<std::nullptr_t> side_browser_create_command(App& app, CreateArgs a);
commands::Answer<std::string> side_browser_snapshot_command(App& app, LabelArgs a);
commands::Answer<std::string> side_browser_eval_command(App& app, EvalArgs a);
commands::Answer<std::nullptr_t> side_browser_close_command(App& app, LabelArgs a);
commands::Answer<std::vector<core::records::SideBrowserView>> side_browser_list_command(App& app);
commands::Answer<std::nullptr_t> side_browser_navigate_command(App& app, NavigateArgs a);
commands::Answer<std::nullptr_t> side_browser_reload_command(App& app, LabelArgs a);
commands::Answer<std::string> side_browser_url_command(App& app, LabelArgs a);
commands::Answer<std::nullptr_t> side_browser_install_download_hook_command(App& app, LabelArgs a);

}  // namespace vorrel::side_browser_host
