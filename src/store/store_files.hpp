#pragma once
// The application's own files: the store files and folders of the data root, and the files of
// the agent homes that hold keys or are written under a lock (config.toml, auth.json,
// mcp_credentials.json, secrets.json, with their backups and temporary siblings). They are never
// files of the file commands, the media routes or the search, whatever path names them: a path
// inside the data root is judged by its name, any other by its identity (device and inode), so a
// hard link elsewhere is caught too.
#include <sys/stat.h>

#include <filesystem>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace vorrel::store {

// One file or folder the store writes in the data root, at the place its writer puts it.
struct StoreEntry {
  std::string_view path;  // relative to the data root, '/'-separated
  bool folder = false;    // everything below it is the store's
  bool secret = false;    // holds keys, tokens or passwords: written owner-only
};

// The one table of the store's entries; every file command and route refuses what it names.
std::span<const StoreEntry> store_entries();

// The files of an agent home that hold keys or tokens, or that are written only under a lock.
std::span<const std::string_view> agent_home_secret_files();

// The agent homes: `agent-home` and `agent-home-official` under the data root, and the CLI's own
// `.vorrel` in the home folder (as named, not resolved).
std::vector<std::filesystem::path> agent_home_dirs();

// Names that hold credentials wherever they lie: "auth.json", "secrets.json",
// "channel-secrets.json", ".env" and ".env.<anything>".
bool is_secret_file_name(std::string_view name);

// The store's locations and the identities of its files, taken once for one command or search.
class StoreFiles {
 public:
  static StoreFiles current();

  // `canonical`: an absolute canonical path; `st`: its status when it exists (nullptr else).
  bool covers(const std::filesystem::path& canonical, const struct stat* st) const;
  // True for the data root itself, a store folder or anything in one, and the agent homes: a
  // folder that is never searched or listed as a whole.
  bool is_store_folder(const std::filesystem::path& canonical) const;
  // Whether the canonical path lies in one of the agent homes (or is one).
  bool in_agent_home(const std::filesystem::path& canonical) const;
  const std::filesystem::path& data_root() const { return data_root_; }

 private:
  bool names_store_entry(const std::filesystem::path& canonical) const;
  bool names_home_secret(const std::filesystem::path& canonical) const;

  std::filesystem::path data_root_;
  std::vector<std::filesystem::path> agent_homes_;  // canonical
  std::vector<std::pair<dev_t, ino_t>> identities_;
};

}  // namespace vorrel::store
