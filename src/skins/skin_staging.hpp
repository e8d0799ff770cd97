#pragma once
// Upload staging: the page hands over one file (a wallpaper to pack) as base64 chunks before the
// operation that uses it. At most one upload is in progress; its bytes live in
// `.staging/upload/<id>/blob.bin`.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorrel::skin_staging {

inline constexpr std::uint64_t kMaxUploadBytes = 209'715'200ULL;

// The 36-character lowercase hyphenated form every host-made id has.
bool is_uuid_form(std::string_view id);

// Strict base64 (RFC 4648, canonical padding) after trimming white space at both ends.
std::optional<std::string> decode_chunk(std::string_view text);

std::expected<std::string, std::string> begin();
std::expected<std::uint64_t, std::string> append(std::string_view id,
                                                 std::string_view chunk_base64);
// Ends the upload; null for an id that names none.
std::expected<void, std::string> discard(std::string_view id);
// Claims the upload for a consumer: its folder, or an error; the upload is over either way.
std::expected<std::filesystem::path, std::string> take(std::string_view id);

// Appends decoded bytes to `file`, keeping it within `limit` (the too-large text is the caller's).
enum class AppendFailure { Limit, Budget, Open, Write };
struct AppendError {
  AppendFailure kind;
  std::string detail;
};
std::expected<std::uint64_t, AppendError> append_bytes(const std::filesystem::path& file,
                                                       std::string_view bytes, std::uint64_t limit);

// The extension an uploaded wallpaper is stored under: the text after the last "." of the
// manifest's `wallpaper.file` (all of it without a "."), else "bin".
std::string wallpaper_file_ext(const nlohmann::json& manifest);

void reset_for_tests();

}  // namespace vorrel::skin_staging
