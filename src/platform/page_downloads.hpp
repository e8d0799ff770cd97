#pragma once
// One-time downloads of files the host produced for a page served over HTTP, which has no save
// dialog of its own: the host takes the file over and hands the page a random address under the
// download prefix; the page server (behind its launch secret) serves it once, as an attachment.
// An address is good for one fetch and for `kLifetime`; its file is removed when it is fetched,
// when it expires, or when newer offers push it out.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/net/server.hpp"

namespace vorrel::platform::page_downloads {

inline constexpr std::string_view kPrefix = "/__vorrel/download/";
inline constexpr std::chrono::minutes kLifetime{10};
inline constexpr std::size_t kMaxOffers = 16;
inline constexpr std::size_t kMaxBytes = 512u * 1024 * 1024;

struct Offered {
  std::string url;  // kPrefix + the handle
  std::string name;
};
// Takes `file` over and answers its one-time address; `name` is the name the browser proposes
// (reduced to letters, digits, ".", "-" and "_").
std::expected<Offered, std::string> offer(const std::filesystem::path& file, std::string_view name,
                                          std::string content_type);

struct Download {
  std::string name;
  std::string content_type;
  std::string bytes;
};
// The file behind `handle`, once; a used, expired or unknown handle answers nothing.
std::optional<Download> take(std::string_view handle);

// GET under the prefix: the file as an attachment, or 404; other methods 405. Nothing for any
// other path. The caller has checked the page's secret.
std::optional<core::net::Outcome> route(const core::net::HttpRequest& req);

// Drops every offer and its file.
void clear();

}  // namespace vorrel::platform::page_downloads
