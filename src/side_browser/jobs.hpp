#pragma once
// Inside the side browser: the download jobs the page's signals start, and the name helpers the
// sanitisers share.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app.hpp"

namespace vorrel::side_browser_blob {

// Every reserved or control character as "_".
std::string replace_reserved(std::string_view s);
// Trimmed, dots at either end removed, at most 200 characters; `fallback` when nothing is left.
std::string finish_name(std::string_view name, std::string_view fallback);

// The page script that forgets a blob's stored text.
std::string blob_delete_script(const std::string& id);

inline constexpr std::uint64_t kMaxBlobB64 = 2'097'152'064;
inline constexpr std::uint64_t kMaxFileBytes = 1'572'864'000;

// The jobs run on threads of their own and hold the application's link: once it is cut they
// end as cancelled, leave no part file and report nothing.
// A blob the page holds as Base64 text, read out in slices and saved.
void start_blob_pull(const std::shared_ptr<AppLink>& link, const std::string& label,
                     const std::string& id, std::uint64_t b64_len, const std::string& name);
struct HttpJob {
  std::string label, url, file_name;
  std::optional<std::string> cookie;
};
// The transfer: redirects followed by hand (http and https only, at most 8 requests), the cookie
// only to the first host and never to cloud storage, a page on a public address never aimed at
// this machine or its network; the saved path or the error.
std::expected<std::string, std::string> http_download(AppLink& link, const HttpJob& job);
bool is_cloud_storage_host(std::string_view host);

// A URL the host downloads itself (with the view's cookies for it) and saves.
void start_http_download(const std::shared_ptr<AppLink>& link, const std::string& label,
                         const std::string& url, const std::string& name);

}  // namespace vorrel::side_browser_blob
