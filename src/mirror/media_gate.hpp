#pragma once
// What the mirror's media route may give a client: the files its chats show and the pictures,
// videos and sounds of the trusted projects, never the application's own files. A file is served
// when a chat of the sessions index references it (an attachment, a generated image or video, a
// tool's media), or when it is of a media type and lies in a trusted project or the data root's
// attachments; never a store file, a log, a credential file (".env", "auth.json" and the like),
// anything else of the data root, or anything of an agent home but the media its chats show (the
// CLI's history and transcripts stay). What the gate admits still passes the media scheme's own
// checks (the path scope's roots) when it is served.
#include <filesystem>
#include <optional>
#include <string_view>

namespace vorrel::mirror::media_gate {

// The canonical path to serve for the absolute path a client's URL names, or nothing.
std::optional<std::filesystem::path> admit(std::string_view path);

// Whether the name's type is one a chat shows as media (images, videos, sounds, PDF).
bool is_media_type(std::string_view path);

}  // namespace vorrel::mirror::media_gate
