#pragma once
// The application's own files: the store files and folders of the data root, and the files of
// the agent homes that hold keys or are written under a lock (config.toml, auth.json,
// mcp_credentials.json, secrets.json, with their backups and temporary siblings). They are never
// files of the file commands or the search, whatever path names them: a path inside the data root
// is judged by its name, any other by its identity (device and inode), so a hard link elsewhere is
// caught too.
#include <sys/stat.h>

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

namespace vorrel::store {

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
  const std::filesystem::path& data_root() const { return data_root_; }

 private:
  bool names_store_entry(const std::filesystem::path& canonical) const;
  bool names_home_secret(const std::filesystem::path& canonical) const;

  std::filesystem::path data_root_;
  std::vector<std::filesystem::path> agent_homes_;  // canonical
  std::vector<std::pair<dev_t, ino_t>> identities_;
};

}  // namespace vorrel::store
