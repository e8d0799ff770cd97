/*
 * Builds the application's menu bar as a tree of platform::MenuItem values: small lambdas make one
 * entry of each kind, and the return statement sets out the six menus in their order.
 */
#include "app/lib.hpp"

namespace vorrel::lib {

std::vector<platform::MenuItem> app_menu(const app_context::AppContext& context,
                                         const std::string& close_label) {
  using Item = platform::MenuItem;
  // A standard entry carries its role in id and gets no label or shortcut here.
  auto standard = [](std::string role) {
    Item i;
    i.kind = Item::Kind::Standard;
    i.id = std::move(role);
    return i;
  };
  auto item = [](std::string id, std::string label, std::string accel) {
    Item i;
    i.id = std::move(id);
    i.label = std::move(label);
    i.accelerator = std::move(accel);
    return i;
  };
  auto submenu = [](std::string label, std::vector<Item> items) {
    Item i;
    i.kind = Item::Kind::Submenu;
    i.label = std::move(label);
    i.items = std::move(items);
    return i;
  };
  Item sep;
  sep.kind = Item::Kind::Separator;
  // Both close entries show close_label but need ids of their own to be told apart. Only the one
  // under File has the shortcut, so CmdOrCtrl+W belongs to a single entry.
  return {submenu(context.product_name,
                  {standard("about"), sep, item("app-quit", "Quit", "CmdOrCtrl+Q")}),
          submenu("File", {item("close-tab-or-window", close_label, "CmdOrCtrl+W")}),
          submenu("Edit", {standard("undo"), standard("redo"), sep, standard("cut"),
                           standard("copy"), standard("paste"), standard("select_all")}),
          submenu("View", {standard("fullscreen")}),
          submenu("Window", {standard("minimize"), standard("zoom"), sep,
                             item("close-tab-or-window-window", close_label, "")}),
          submenu("Help", {})};
}

}  // namespace vorrel::lib
