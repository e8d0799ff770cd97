#pragma once
// A skin import waiting for the front end: from a link, a skin-pack file, or the official
// catalogue.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/results/desktop.hpp"

namespace vorrel::skin_deeplink {

struct UrlImport {
  std::string href;
};
struct FileImport {
  std::string path;
};
struct OfficialImport {
  std::string id;
};
using PendingSkinImport = std::variant<UrlImport, FileImport, OfficialImport>;

// A parsed skin link: a pack on the web (its normalised `href`) or an official catalogue entry.
using SkinLink = std::variant<UrlImport, OfficialImport>;

// "vorrel:" or "vorrel-app:" + "skin/import" with `url=`, or `repo=official&id=`; else the reason
// ("too_long", "scheme", "path", "blocked_host", ...).
std::expected<SkinLink, std::string> parse_skin_link(std::string_view link);
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> parse_query(
    std::string_view query);
std::expected<std::string, std::string> validate_import_url(std::string_view text);
bool is_blocked_host(std::string_view host);
// Loopback, private, link-local (cloud metadata), documentation and unspecified addresses.
bool is_blocked_ip(std::string_view address);
bool has_non_slug_char(std::string_view text);
bool is_skin_pack_path(std::string_view path);

// "scheme://host:port" with the default port written out; empty when the text is no URL.
std::string origin_of(std::string_view url);
// `VORREL_APP_SKIN_TEST_ORIGINS`: exact loopback origins ("http://127.0.0.1:8123", comma
// separated) that tests may reach over http; anything else in it is ignored.
std::vector<std::string> test_origins();
bool is_test_origin(std::string_view url);

// The official catalogue's address, a build setting (VORREL_OFFICIAL_CATALOG_URL); empty by
// default, and official links are then dropped.
inline std::string_view official_catalog_url() {
#ifdef VORREL_OFFICIAL_CATALOG_URL
  return VORREL_OFFICIAL_CATALOG_URL;
#else
  return "";
#endif
}

// The waiting import as the page reads it: {"kind", then "href", "path" or "id"}.
core::records::SkinImportPending pending_record(const PendingSkinImport& import);
std::string pending_to_json(const PendingSkinImport& import);

class PendingSlot {
 public:
  void put(PendingSkinImport import) {
    std::lock_guard lock(mutex_);
    pending_ = std::move(import);
  }
  std::optional<PendingSkinImport> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<PendingSkinImport> pending_;
};

}  // namespace vorrel::skin_deeplink

namespace vorrel {
using skin_deeplink::PendingSlot;
}
