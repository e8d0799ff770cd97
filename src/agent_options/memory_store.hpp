#pragma once
// The read side of the agent's memory store (`memory` in the agent home): which workspace folders
// belong to a working directory, the files they hold with a short masked preview, and the
// deletion of one memory file. The application never creates or changes these files; every
// file it reads or deletes lies inside the store once links are resolved.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/command_types.hpp"
#include "core/results/agent_setup.hpp"

namespace vorrel::agent_memory {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::agent_memory";

using MemoryEntry = core::records::MemoryEntry;
using MemoryListing = core::records::MemoryListing;

// Whether the entries carry their previews (a search reads the files itself).
enum class Previews { read, skipped };

// Never fails: unreadable folders and files and a failing `git` are passed over.
MemoryListing list_entries(const std::optional<std::string>& cwd, std::string_view mode,
                           Previews previews = Previews::read);

// Appends the file's entry, or nothing when it is not a regular file inside the store
// (`canonical_root` is the canonical form of `root`).
void push_file_entry(std::vector<MemoryEntry>& entries, const std::filesystem::path& root,
                     const std::filesystem::path& canonical_root, const std::filesystem::path& file,
                     bool matched, Previews previews);

// The store's file name rules. An index database: "index.sqlite…" or a SQLite file ending.
bool is_index_name(std::string_view name);
// A lowered name whose bytes are never shown: databases and binary blobs.
bool is_binary_name(std::string_view lowered);

// "global", "workspace", "session", "index" or "other", with the workspace folder when there is
// one.
std::pair<std::string, std::optional<std::string>> classify_relative_path(std::string_view rel);

// The remainder of `path` below `base` (whole components), else the whole path; "/" separators.
std::string relative_slash_path(const std::filesystem::path& base,
                                const std::filesystem::path& path);

// Trimmed, "\" as "/", trailing "/" removed (one character kept), ASCII letters lowered.
std::string normalize_path_key(std::string_view path);

// The workspace slug candidates of a working directory: its name, then its `origin` remote.
std::vector<std::string> slug_candidates(const std::filesystem::path& cwd);
// owner-repo, repo and owner/repo (lower case) of a remote address; empty when it names none.
std::vector<std::string> remote_candidates(std::string_view remote);

// The deleted file's canonical path, or the refusal.
std::expected<std::string, std::string> delete_memory_file(std::string_view mode,
                                                           std::string_view path);

// One read of at most `limit` bytes (a single read, which may return fewer); nothing when the
// file cannot be opened or read. Never blocks on a pipe.
std::optional<std::string> read_file_start(const std::filesystem::path& path, std::size_t limit);

// The words of a text (between runs of Unicode white space, line breaks included) joined by
// single spaces.
std::string join_words(std::string_view text);

// Secret-looking values and known token formats masked, line by line.
std::string redact_memory_text(std::string_view text);
std::string redact_line(std::string_view line);

}  // namespace vorrel::agent_memory
