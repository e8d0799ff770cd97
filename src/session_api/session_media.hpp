#pragma once
// Media named by a session's messages and the files the chat view reads: the agent CLI's folder
// of the session's conversation, relative references resolved inside that folder or the
// project's (and granted to the path scope), the loopback media server's address, and size,
// type and byte ranges of allowed files.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "core/command_types.hpp"
#include "core/results/desktop.hpp"
#include "core/results/session.hpp"

namespace vorrel {
class App;
}

namespace vorrel::session_media {

using commands::arg;
using commands::Json;
using commands::Result;

inline constexpr std::uintmax_t kMaxMediaBytes = 209715200;
inline constexpr std::uint32_t kMaxChunkBytes = 8388608;

// The loopback media server's address and token; registered as a managed state by the start-up
// once the server listens.
using core::records::MediaServerEndpoint;

struct SessionMediaRoots {
  std::optional<std::filesystem::path> cli_session_dir;
  std::optional<std::string> project_dir;
};
SessionMediaRoots session_media_roots(std::string_view session_id);

// The file `reference` names inside `base` (never outside it, links included); nothing for an
// absolute reference, one that climbs with "..", or one that is not a regular file.
std::optional<std::filesystem::path> resolve_relative_media_path(const std::filesystem::path& base,
                                                                 std::string_view reference);

// The media type of a path by its extension ("application/octet-stream" when unknown).
std::string_view media_mime_for_path(std::string_view path);

struct SessionIdArgs {
  std::string id;
  static constexpr auto fields() { return std::tuple{arg("id", &SessionIdArgs::id)}; }
};
struct ResolveRelativeMediaArgs {
  std::string id;
  std::vector<std::string> relatives;
  static constexpr auto fields() {
    return std::tuple{arg("id", &ResolveRelativeMediaArgs::id),
                      arg("relatives", &ResolveRelativeMediaArgs::relatives)};
  }
};
struct MediaPathArgs {
  std::string path;
  static constexpr auto fields() { return std::tuple{arg("path", &MediaPathArgs::path)}; }
};
struct MediaChunkArgs {
  std::string path;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  static constexpr auto fields() {
    return std::tuple{arg("path", &MediaChunkArgs::path), arg("offset", &MediaChunkArgs::offset),
                      arg("length", &MediaChunkArgs::length)};
  }
};

commands::Answer<std::optional<std::string>> session_media_root_command(SessionIdArgs args);
commands::Answer<std::vector<core::records::MessageAttachment>>
session_resolve_relative_media_command(ResolveRelativeMediaArgs args);
commands::Answer<MediaServerEndpoint> media_server_endpoint_command(App& app);
commands::Answer<core::records::MediaFileInfo> media_file_info_command(MediaPathArgs args);
// Answers the bytes as a binary value (raw bytes to the front end).
Result media_read_file_chunk_command(MediaChunkArgs args);

}  // namespace vorrel::session_media
