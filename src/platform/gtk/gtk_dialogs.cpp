// The GTK open dialog: a modal file chooser for one file or one folder.
#include <gtk/gtk.h>

#include "platform/dialogs.hpp"

namespace vorrel::platform {

// Blocks in a nested main loop until the user answers, so it has to be called on the GTK main
// thread. There are three outcomes: an error when no chooser could be made, an empty optional on
// cancel or close, and a path on accept.
DialogAnswer run_gtk_open_dialog(const OpenDialog& dialog) {
  const auto action =
      dialog.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      dialog.title.c_str(), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
      dialog.folder ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  if (!chooser) return std::unexpected(std::string(kDialogUnavailable));
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
  for (const auto& f : dialog.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes the filter
  }
  std::optional<std::string> chosen;
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    // GTK returns null when the choice has no local path; the answer then looks the same as a
    // cancel.
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      chosen = name;
      g_free(name);
    }
  }
  gtk_widget_destroy(chooser);
  return chosen;
}

}  // namespace vorrel::platform

namespace vorrel::platform {

// Works like the open dialog, but the path may name a file that does not exist yet; nothing is
// created here.
DialogAnswer run_gtk_save_dialog(const SaveDialog& dialog) {
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      dialog.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
      "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  if (!chooser) return std::unexpected(std::string(kDialogUnavailable));
  // GTK itself asks before it accepts an existing file, so the caller gets such a path only after
  // the user has confirmed it.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  if (!dialog.default_name.empty())
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), dialog.default_name.c_str());
  for (const auto& f : dialog.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  std::optional<std::string> chosen;
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      chosen = name;
      g_free(name);
    }
  }
  gtk_widget_destroy(chooser);
  return chosen;
}

}  // namespace vorrel::platform

namespace vorrel::platform {

// Returns a list where the open dialog returns one path. Several files can be picked, but a folder
// choice stays single, so its list has at most one entry.
MultiDialogAnswer run_gtk_open_files_dialog(const OpenDialog& dialog) {
  const auto action =
      dialog.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      dialog.title.c_str(), nullptr, action, "_Cancel", GTK_RESPONSE_CANCEL,
      dialog.folder ? "_Select" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  if (!chooser) return std::unexpected(std::string(kDialogUnavailable));
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), dialog.folder ? FALSE : TRUE);
  for (const auto& f : dialog.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  std::optional<std::vector<std::string>> chosen;
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    // The list is made before a name is read, which keeps an accepted choice apart from a cancel
    // even when GTK gives no local names.
    chosen.emplace();
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
    for (GSList* it = names; it; it = it->next) {
      // GTK hands over both the names and the list: each name is copied and freed here, the nodes
      // after the loop.
      chosen->emplace_back(static_cast<const char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(names);
  }
  gtk_widget_destroy(chooser);
  return chosen;
}

}  // namespace vorrel::platform
