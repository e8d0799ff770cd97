// Every place in the sources that names the system's temporary folder or makes something in it.
// The application's own files go through core::temp_area, whose folder ends with the process; a
// file that reaches the temporary folder another way fails here unless it is listed below with
// the reason its files are not the host's to end.
#include <map>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/source_sites.hpp"

namespace vorrel {
namespace {

TEST(TempWriters, EveryWriterIntoTheTemporaryFolderGoesThroughTheTemporaryArea) {
  const std::map<std::string, std::string> listed = {
      {"src/core/temp_area.cpp", "the one folder of the process: made, swept and removed here"},
      {"src/core/temp_area.hpp", "declares it"},
      {"src/core/net/local_listener.cpp",
       "a socket's staging folder beside the socket's own path, removed before bind() returns"},
      {"src/platform/single_instance.cpp",
       "the runtime folder where a later launch finds the running one: the same for every "
       "instance, holding only its socket"},
      {"src/pty_host/ssh_options.cpp",
       "ssh's control sockets, kept short for ssh's limit; the masters end them"},
      {"src/platform/asset_scope.cpp", "names the folder as one a page may read; writes nothing"},
      {"src/settings/path_scope.cpp", "names the folder as an allowed root; writes nothing"},
      {"src/platform/gtk/gtk_child_views.cpp",
       "a download's proposed place, replaced by the download handler (side_browser/blob.cpp, "
       "the data root's cache) before the view writes"},
      {"src/diagnostics/probes.cpp",
       "a probe's working folder: the process's own, the system's only when that cannot be made"},
      {"src/acp_client/remote.cpp", "a script that runs on the SSH host, in that host's folder"},
      {"src/ssh_remote/sessions.cpp", "a script that runs on the SSH host, in that host's folder"},
      {"src/models/media_hook.cpp",
       "a hook script the agent runs under its own TMPDIR; it removes its file itself"},
      {"src/models/assets/official_aux_mcp.cpp",
       "a server script the agent runs under its own TMPDIR; it removes its folder itself"},
  };
  const std::regex writer(
      R"(temp_directory_path|mkdtemp|mkstemp|mkostemp|mktemp|tmpfile|tmpnam|tmpdir\(|TMPDIR|system_temp|"/tmp|/var/tmp|/dev/shm)");
  const auto sites = testing::source_sites(
      writer,
      {"temp_directory_path", "mkdtemp", "mkstemp", "mkostemp", "mktemp", "tmpfile", "tmpnam",
       "tmpdir(", "TMPDIR", "system_temp", "/tmp", "/var/tmp", "/dev/shm"},
      "src", testing::Literals::kept);
  std::string outside;
  for (const auto& [file, count] : sites)
    if (!listed.contains(file)) outside += file + " (" + std::to_string(count) + ")\n";
  EXPECT_TRUE(outside.empty())
      << "stage files through core::temp_area (or list the file with its reason):\n"
      << outside;
  // A listed file that no longer writes there leaves the list.
  for (const auto& [file, reason] : listed)
    EXPECT_TRUE(sites.contains(file)) << file << " is listed but names no temporary folder";
}

}  // namespace
}  // namespace vorrel
