/*
 * Decides whether a file named by a client may be served, and gives back its canonical path. The
 * path is resolved first, then the store's own files and secret names are refused, and the
 * location picks the rule that is left: media in a trusted project or the attachments folder
 * passes as it is, while elsewhere a chat must refer to the file. Those references come from the
 * session journals through a cache shared by all callers under one mutex.
 */
#include "mirror/media_gate.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "session_api/session_media.hpp"
#include "settings/path_scope.hpp"
#include "store/journal.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"
#include "store/store_files.hpp"

namespace vorrel::mirror::media_gate {

namespace {

namespace fs = std::filesystem;

// The attachments of one session's journal, canonical, as of the journal's size and time.
struct JournalRefs {
  std::uintmax_t size = 0;
  std::int64_t mtime_ns = 0;
  std::vector<fs::path> paths;
};

std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Journals are read again only when they changed; the cache holds paths, never messages.
bool referenced_by_a_chat(const fs::path& canonical) {
  static std::mutex mutex;
  static std::map<std::string, JournalRefs> cache;
  // Takes the place of cache at the end, so sessions that left the index or whose journal is gone
  // drop out.
  std::map<std::string, JournalRefs> kept;
  bool found = false;
  std::lock_guard lock(mutex);
  for (const auto& row : store::load_sessions_index()) {
    const auto journal = store::journal_path(row.id);
    struct stat st {};
    if (!journal || ::stat(journal->c_str(), &st) != 0) continue;
    auto it = cache.find(row.id);
    JournalRefs refs;
    if (it != cache.end() && it->second.size == static_cast<std::uintmax_t>(st.st_size) &&
        it->second.mtime_ns == mtime_ns(st)) {
      refs = std::move(it->second);
    } else {
      refs.size = static_cast<std::uintmax_t>(st.st_size);
      refs.mtime_ns = mtime_ns(st);
      for (const auto& message : store::read_messages_file(*journal))
        for (const auto& a :
             message.attachments.value_or(std::vector<store::MessageAttachmentStored>{}))
          if (auto c = path_scope::canonical_form(a.path)) refs.paths.push_back(std::move(*c));
    }
    // No early return on a match: the loop has to carry the remaining sessions into kept, or their
    // journals would be read again next time.
    found = found || std::find(refs.paths.begin(), refs.paths.end(), canonical) != refs.paths.end();
    kept.emplace(row.id, std::move(refs));
  }
  cache = std::move(kept);
  return found;
}

bool in_trusted_project(const fs::path& canonical) {
  for (const auto& project : store::load_projects()) {
    if (!project.trusted) continue;
    const auto root = path_scope::canonical_form(project.path);
    if (root && path_scope::contains(*root, canonical)) return true;
  }
  return false;
}

}  // namespace

bool is_media_type(std::string_view path) {
  const std::string_view type = session_media::media_mime_for_path(path);
  return type.starts_with("image/") || type.starts_with("video/") || type.starts_with("audio/") ||
         type == "application/pdf";
}

std::optional<fs::path> admit(std::string_view path) {
  const fs::path requested{std::string(path)};
  if (!requested.is_absolute()) return std::nullopt;
  std::error_code ec;
  // Links and dot segments are resolved before the checks, so they judge the real file; a path
  // that does not exist ends as an error.
  const fs::path canonical = fs::canonical(requested, ec);
  struct stat st {};
  if (ec || ::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto store_files = store::StoreFiles::current();
  // Comes before the rules that admit, so a chat's reference to a store file or secret name does
  // not let it out.
  if (store_files.covers(canonical, &st) ||
      store::is_secret_file_name(canonical.filename().native()))
    return std::nullopt;
  const bool media = is_media_type(canonical.native());
  const auto admitted_if = [&](bool yes) { return yes ? std::optional(canonical) : std::nullopt; };
  // The agent homes hold the CLI's history and transcripts: of them only the media of a chat.
  if (store_files.in_agent_home(canonical))
    return admitted_if(media && referenced_by_a_chat(canonical));
  const auto& data_root = store_files.data_root();
  if (media &&
      (in_trusted_project(canonical) || path_scope::contains(data_root / "attachments", canonical)))
    return canonical;
  // The rest of the data root is the store's and the logs': only the media of a chat.
  if (path_scope::contains(data_root, canonical))
    return admitted_if(media && referenced_by_a_chat(canonical));
  // Outside the agent homes and the data root, a chat's reference admits a file of whatever type.
  return admitted_if(referenced_by_a_chat(canonical));
}

}  // namespace vorrel::mirror::media_gate
