#pragma once
// What lets an open page find the headless host again after the host restarts: the port the page
// server last listened on, and the digests of the reconnect credentials handed to the pages of the
// last launches. The credential itself travels only in an HttpOnly cookie named after the port;
// the record keeps SHA-256 digests, in a 0600 file of the data root.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorrel::platform::page_resume {

// How many launches' credentials stay good: a page that slept through a few restarts still
// comes back.
inline constexpr std::size_t kKeptCredentials = 4;
inline constexpr std::string_view kFileName = "headless-page.json";

struct Record {
  std::uint16_t port = 0;            // 0: none yet
  std::vector<std::string> digests;  // lower-case hex SHA-256, newest first
};

// A missing, unreadable or damaged file is an empty record.
Record read(const std::filesystem::path& file);
// Replaces the file atomically, created 0600 before any byte is written.
bool write(const std::filesystem::path& file, const Record& record);

std::string digest(std::string_view credential);
// Whether `credential` is one of the record's; every digest is compared, in constant time.
bool accepts(const Record& record, std::string_view credential);
// The record of a launch on `port` that hands out `credential`: its digest first, the oldest
// beyond the kept number dropped.
Record issue(Record previous, std::uint16_t port, std::string_view credential);

// The cookie's name: cookies are shared by every port of a host, the credential belongs to one.
std::string cookie_name(std::uint16_t port);

}  // namespace vorrel::platform::page_resume
