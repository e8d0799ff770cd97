#pragma once
// Attachments of the next prompt: pasted or dropped content the page holds only in memory
// becomes a file in the attachments folder ("attachments/paste" under the data root), named by
// a time stamp and a cleaned stem, and answered as a classified path the page puts into the
// message's attachments. Every write goes to a temporary file beside the target and is renamed
// into place, so a failed write leaves nothing, and never onto an attachment already there.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_types.hpp"
#include "core/results/desktop.hpp"

namespace vorrel::media_attachments {

inline constexpr std::size_t kMaxAttachmentBytes = 41943040;  // 40 MiB

using ClassifiedPath = core::records::ClassifiedPath;
commands::Json to_json(const ClassifiedPath& p);

// The attachments folder, created (with its parents) when missing; a failure to create it shows
// in the write that follows.
std::filesystem::path paste_dir();

// "%Y%m%d-%H%M%S-%3f" of the local time now.
std::string time_stamp();

// The file name part after the time stamp: the cleaned stem (A-Z a-z 0-9 - _ ., at most 64,
// "paste" when nothing is left), '.', the extension (from the MIME type, else the suggested
// name, else "bin"; only the stem's characters kept).
std::string attachment_name(std::optional<std::string_view> suggested_name,
                            std::optional<std::string_view> mime);

// Decodes the (data URL or plain) Base64 payload and writes it; the errors are the command's.
std::expected<ClassifiedPath, std::string> save_temp_attachment(
    std::string_view bytes_base64, std::optional<std::string_view> suggested_name,
    std::optional<std::string_view> mime);

// Writes encoded PNG bytes as "<time stamp>-paste.png".
std::expected<ClassifiedPath, std::string> write_paste_png(std::string_view png);

struct SaveTempAttachmentArgs {
  std::string bytes_base64;
  std::optional<std::string> suggested_name;
  std::optional<std::string> mime;
  static constexpr auto fields() {
    return std::tuple{commands::arg("bytesBase64", &SaveTempAttachmentArgs::bytes_base64),
                      commands::arg("suggestedName", &SaveTempAttachmentArgs::suggested_name),
                      commands::arg("mime", &SaveTempAttachmentArgs::mime)};
  }
};
commands::Answer<ClassifiedPath> save_temp_attachment_command(SaveTempAttachmentArgs args);

}  // namespace vorrel::media_attachments
