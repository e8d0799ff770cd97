#include "store/store_files.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "store/data_root.hpp"

namespace vorrel::store {
namespace {

namespace fs = std::filesystem;

// Where the store's writers put their files. Secret entries are the ones written owner-only;
// a folder entry takes everything below it, whatever its writer names it.
constexpr std::array<StoreEntry, 20> kEntries = {{
    {"settings.json", false, true},  // the proxy address with its user and password
    {"projects.json"},
    {"sessions_index.json"},
    {"sessions_index.tail.jsonl"},
    {"secrets.json", false, true},
    {"session-api.json", false, true},  // the session API's token
    {"session-api-idempotency.json"},
    {"session-api-idempotency.tail.jsonl"},
    {"session-api-queue.json"},
    {"session-api-queue.tail.jsonl"},
    {"store-commit.log"},      // the bytes last appended to the tails above and the journals'
    {"accounts", true, true},  // the saved sign-ins
    {"sessions", true},
    {"audit", true, true},  // the tool ledger: the agents' tool calls with their arguments
    // The chat platforms' instances, their signing secrets and bot tokens, the bridges'
    // webhooks and context tokens, and their logs.
    {"remote", true, true},
    {"remote/channels.json", false, true},
    {"remote/channel-secrets.json", false, true},
    {"agent-serve", true, true},          // the secret the agent server is started with
    {"headless-page.json", false, true},  // digests of the page's resume tokens
    {"ssh-imported-sessions.json", false, true},
}};

// The agent homes inside the data root (the shared one is the CLI's own, in the home folder).
constexpr std::array<std::string_view, 2> kDataRootHomes = {"agent-home", "agent-home-official"};

constexpr std::array<std::string_view, 4> kHomeSecretFiles = {
    "config.toml", "auth.json", "mcp_credentials.json", "secrets.json"};

fs::path canonical_or_self(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : out.lexically_normal();
}

bool within(const fs::path& root, const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

// `file` itself, a sibling named after it ("config.toml.bak-heal-1", "auth.json.lock") or a
// temporary file of its atomic replacement (".config.toml.tmp-12-3").
bool is_named_after(std::string_view name, std::string_view file) {
  if (name.starts_with('.')) name.remove_prefix(1);
  return name == file ||
         (name.size() > file.size() && name.starts_with(file) && name[file.size()] == '.');
}

bool is_home_secret_name(std::string_view name) {
  return std::any_of(kHomeSecretFiles.begin(), kHomeSecretFiles.end(),
                     [&](std::string_view file) { return is_named_after(name, file); });
}

// A store file's own name, its temporary sibling or a copy set aside as damaged.
bool is_store_file_name(std::string_view name, std::string_view file) {
  if (is_named_after(name, file)) return true;
  const std::string_view stem = file.substr(0, file.rfind('.'));
  if (!name.starts_with(stem)) return false;
  const std::string_view rest = name.substr(stem.size());
  return rest == ".json.tmp" || (rest.starts_with(".corrupt-") && rest.ends_with(".json"));
}

// Whether the relative path (within the data root) is a store entry or lies in a store folder.
bool names_entry(const fs::path& relative) {
  for (const StoreEntry& entry : kEntries) {
    const fs::path where(entry.path);
    if (entry.folder) {
      if (within(where, relative)) return true;
      continue;
    }
    if (relative.parent_path() == where.parent_path() &&
        is_store_file_name(relative.filename().native(), where.filename().native()))
      return true;
  }
  return false;
}

void add_identity(std::vector<std::pair<dev_t, ino_t>>& out, const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.emplace_back(st.st_dev, st.st_ino);
}

// Every regular file at most three levels below `dir` (accounts/<id>/auth.json,
// remote/weixin/<id>/tokens.json).
void add_identities_below(std::vector<std::pair<dev_t, ino_t>>& out, const fs::path& dir) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it.depth() >= 2) it.disable_recursion_pending();
    add_identity(out, it->path());
  }
}

}  // namespace

bool is_secret_file_name(std::string_view name) {
  return name == "auth.json" || name == "secrets.json" || name == "channel-secrets.json" ||
         name == ".env" || name.starts_with(".env.");
}

std::span<const StoreEntry> store_entries() {
  return kEntries;
}

std::span<const std::string_view> agent_home_secret_files() {
  return kHomeSecretFiles;
}

std::vector<fs::path> agent_home_dirs() {
  std::vector<fs::path> out;
  const fs::path root = app_data_root();
  for (std::string_view home : kDataRootHomes) out.push_back(root / home);
  out.push_back(agent_home_dir("shared"));
  return out;
}

StoreFiles StoreFiles::current() {
  StoreFiles out;
  out.data_root_ = canonical_or_self(app_data_root());
  for (const auto& home : agent_home_dirs()) out.agent_homes_.push_back(canonical_or_self(home));
  // Each secret file of a home with its backups and temporary siblings: a copy holds its keys.
  for (const auto& home : out.agent_homes_) {
    std::error_code ec;
    for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec))
      if (is_home_secret_name(it->path().filename().native()))
        add_identity(out.identities_, it->path());
  }
  for (const StoreEntry& entry : kEntries) {
    const fs::path path = out.data_root_ / entry.path;
    if (!entry.folder)
      add_identity(out.identities_, path);
    else if (entry.secret)
      add_identities_below(out.identities_, path);
  }
  return out;
}

bool StoreFiles::names_home_secret(const fs::path& canonical) const {
  const fs::path parent = canonical.parent_path();
  return std::find(agent_homes_.begin(), agent_homes_.end(), parent) != agent_homes_.end() &&
         is_home_secret_name(canonical.filename().native());
}

bool StoreFiles::names_store_entry(const fs::path& canonical) const {
  if (!within(data_root_, canonical) || canonical == data_root_) return false;
  const fs::path relative = canonical.lexically_relative(data_root_);
  if (relative.empty() || relative.begin() == relative.end()) return false;
  return names_entry(relative);
}

bool StoreFiles::covers(const fs::path& canonical, const struct stat* st) const {
  if (names_store_entry(canonical) || names_home_secret(canonical)) return true;
  if (st == nullptr || !S_ISREG(st->st_mode)) return false;
  const std::pair<dev_t, ino_t> id{st->st_dev, st->st_ino};
  return std::find(identities_.begin(), identities_.end(), id) != identities_.end();
}

bool StoreFiles::is_store_folder(const fs::path& canonical) const {
  return canonical == data_root_ || names_store_entry(canonical) || in_agent_home(canonical);
}

bool StoreFiles::in_agent_home(const fs::path& canonical) const {
  return std::any_of(agent_homes_.begin(), agent_homes_.end(),
                     [&](const fs::path& home) { return within(home, canonical); });
}

}  // namespace vorrel::store
