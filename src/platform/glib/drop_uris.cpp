/*
 * Turns dropped URIs into local paths; an entry GLib cannot parse, or one naming a host other than
 * localhost, is skipped without an error.
 */
#include "platform/glib/drop_uris.hpp"

#include <glib.h>

namespace vorrel::platform::glib {

std::vector<std::string> paths_from_drop_uris(const std::vector<std::string>& uris) {
  std::vector<std::string> out;
  for (const auto& uri : uris) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    const bool here = host == nullptr || g_strcmp0(host, "localhost") == 0;
    if (path && here) out.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return out;
}

}  // namespace vorrel::platform::glib
