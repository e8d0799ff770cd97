#pragma once
// The encodings of the sign-in: Base64 (standard with padding, URL-safe without), SHA-256 and
// bytes from the operating system's secure random source.
#include <string>
#include <string_view>

namespace vorrel::mcp_oauth {

std::string base64_standard(std::string_view bytes);
std::string base64_url(std::string_view bytes);
std::string sha256(std::string_view bytes);
std::string random_bytes(std::size_t count);

}  // namespace vorrel::mcp_oauth
